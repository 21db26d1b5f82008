/*
 * Holds the groups, open documents and answers that the registration dialog's tests run against,
 * plus a ready scene of five documents. Add enters a document in both the group map and the open
 * list; the queries then work from these, by document address. Message boxes do not stop a test:
 * their text is recorded and a preset answer returned.
 */
#pragma once

#include "platform/AppSeam.h"
#include "app/dialogs/RegisterParmsModel.h"
#include "tests/app/FakeDocs.h"

#include <map>
#include <string>
#include <vector>

// The program as the registration dialog sees it, for its tests.

// Groups 0 and 1 are the dark-frame and flat-field groups.
class CFakeRegEnv : public IRegisterDlgEnv {
public:
    std::vector<std::string> groups = {"Dark frames", "Flat fields"};
    std::map<const IAppDocument*, int> groupOf;
    std::vector<CFakeDoc*> open;  // open documents with image data, in collection order
    std::map<const IAppDocument*, std::string> names;
    std::vector<tRegEarlierResult> results;
    std::vector<std::string> boxes;
    int nAnswer = MbIdYes;
    std::string strWorkingDir = "/data/images";

    // Returns the new index; with the two fixed groups in place, the first added group is 2.
    int AddGroup(const std::string& strName)
    {
        groups.push_back(strName);
        return static_cast<int>(groups.size()) - 1;
    }
    void Add(CFakeDoc& doc, int nGroup)
    {
        groupOf[&doc] = nGroup;
        open.push_back(&doc);
    }

    int GroupCount() const override { return static_cast<int>(groups.size()); }
    std::string GroupName(int nGroup) const override
    {
        return nGroup >= 0 && nGroup < GroupCount() ? groups[nGroup] : std::string();
    }
    // Reads groupOf, not open, so a document entered only in the map counts too.
    bool GroupHasOpenImages(int nGroup) const override
    {
        for (const auto& [pDoc, n] : groupOf)
            if (n == nGroup)
                return true;
        return false;
    }
    // The first match wins. An empty name finds nothing, so the empty GroupName of a bad index
    // does not lead back to a group.
    int FindGroup(const std::string& strName) const override
    {
        for (int i = 0; i < GroupCount(); ++i)
            if (!strName.empty() && groups[i] == strName)
                return i;
        return -1;
    }
    int GroupOf(const IAppDocument& doc) const override
    {
        const auto it = groupOf.find(&doc);
        return it == groupOf.end() ? -1 : it->second;
    }
    CAppDocLst ImagesOfGroup(int nGroup) const override
    {
        CAppDocLst list;
        for (CFakeDoc* p : open)
            if (GroupOf(*p) == nGroup)
                list.push_back(p);
        return list;
    }
    // Documents in no group compare as -1, so two of them count as being in the same group.
    bool ImagesOutsideGroup(const IAppDocument& doc) const override
    {
        for (CFakeDoc* p : open)
            if (p != &doc && GroupOf(*p) != GroupOf(doc))
                return true;
        return false;
    }
    std::string ImageName(const IAppDocument& doc) const override
    {
        const auto it = names.find(&doc);
        return it != names.end() ? it->second : doc.Title();
    }
    std::vector<tRegEarlierResult> RegisterResults(const IAppDocument&) const override { return results; }
    int MessageBox(const std::string& strText, const std::string&, unsigned) override
    {
        boxes.push_back(strText);
        return nAnswer;
    }
    std::string WorkingDirectory() const override { return strWorkingDir; }
    void SetWorkingDirectory(const std::string& strDir) override { strWorkingDir = strDir; }
};

// A source image in group "M31" and references in "M42" and "Orion".
struct tScene {
    // env holds the addresses of the scene's own documents, so a scene must not be copied or
    // moved: the copy's env would still point into the first one. The groups M31, M42 and Orion
    // get 2, 3 and 4.
    CFakeRegEnv env;
    CFakeDoc source{"m31_a.fit", 0};
    CFakeDoc m31b{"m31_b.fit", 1};
    CFakeDoc ref1{"frame.fit", 2};
    CFakeDoc ref2{"frame.fit", 3};  // the same name as ref1, another document
    CFakeDoc orion{"orion.fit", 4};
    int nM31 = 0, nM42 = 0, nOrion = 0;

    explicit tScene(bool bTwoCandidates = true)
    {
        nM31 = env.AddGroup("M31");
        nM42 = env.AddGroup("M42");
        nOrion = env.AddGroup("Orion");
        env.Add(source, nM31);
        env.Add(m31b, nM31);
        env.Add(ref1, nM42);
        env.Add(ref2, nM42);
        // Without it the Orion group still exists but has no images, and only M42 has references.
        if (bTwoCandidates)
            env.Add(orion, nOrion);
    }
};

inline tRegChoices Choices(int nFn, int nInterp, int nDim, int nNoise = 0)
{
    tRegChoices c;
    c.nDisplaceFn = nFn;
    c.nInterpolation = nInterp;
    c.nDimensionSpec = nDim;
    c.block.m_nNoiseCompensation = nNoise;
    return c;
}
