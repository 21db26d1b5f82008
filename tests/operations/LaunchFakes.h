/*
 * These types stand in for the interfaces a launcher is built on, so a test can run a launch with
 * no window, image data or worker behind it. A test sets public fields, the launcher reads them
 * through the overrides, and what it does in return lands in vectors, counters, optionals or the
 * shared log. Script operands, parameters and box answers are used up from the front, so a test
 * refills them before a further launch. Queued requests are only kept, not run, and pile up until
 * the test clears them.
 */
#pragma once

#include "operations/launch/Launch.h"
#include "platform/AppSeam.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Fakes of what a launch works with: images with settable state, a host
// that records boxes, status texts and queued requests, a history with
// chosen earlier results, a script command and dialogs that tests answer.

struct FakeLaunchDoc : ILaunchDoc {
    std::string strName;
    int nGroup = 1, nType = LImgNormal, nChannels = 1, nBits = 16;
    bool bBayer = false, bCalibrated = false, bStars = false, bStarsMask = false, bSamples = true;
    // With bDataOk false the reload fails, which is how tests reach the "Unable to reload" paths.
    bool bDataOk = true, bMaskWhole = true;
    // The order is row, column, height, width, so both areas start out 100 high and 120 wide.
    tGroupRect full{0, 0, 100, 120}, data{0, 0, 100, 120};
    tOpnDocMarks marks;
    tRegValues reg;
    std::optional<tGroupRawParms> raw;
    // Not owned. Several images may point to one vector, which then shows the order of calls
    // across images; null records nothing.
    std::vector<std::string>* pLog = nullptr;

    explicit FakeLaunchDoc(std::string name) : strName(std::move(name)) {}
    void Log(const std::string& s) const
    {
        if (pLog)
            pLog->push_back(strName + ":" + s);
    }
    std::string Name() const override { return strName; }
    std::optional<tGroupRawParms> GroupRaw() const override { return raw; }
    std::string PathName() const override { return "/img/" + strName; }
    int GroupId() const override { return nGroup; }
    int ImageType() const override { return nType; }
    bool IsBayer() const override { return bBayer; }
    int Channels() const override { return nChannels; }
    int Bits() const override { return nBits; }
    tGroupRect FullRect() const override { return full; }
    tGroupRect DataRect() const override { return data; }
    bool MaskIsWhole() const override { return bMaskWhole; }
    bool IsCalibrated() const override { return bCalibrated; }
    bool HasStars() const override { return bStars; }
    bool HasStarsMask() const override { return bStarsMask; }
    bool HasSamples() const override { return bSamples; }
    bool SameGeometry(const ILaunchDoc& o) const override
    {
        // Only size, channels, depth and the Bayer flag count; the origin of the area is ignored.
        // An image of width 7 differs from the default 120.
        return o.FullRect().nHeight == full.nHeight && o.FullRect().nWidth == full.nWidth &&
               o.Channels() == nChannels && o.Bits() == nBits && o.IsBayer() == bBayer;
    }
    bool EnsureImageData() override
    {
        // Logged before the answer is given, so a failed reload shows in the log as well.
        Log("data");
        return bDataOk;
    }
    void BringImageToFront() override { Log("front"); }
    void ClearStars() override
    {
        Log("clearstars");
        // Both flags drop together, so a launch that asks for the mask after clearing the stars is
        // told there is none.
        bStars = bStarsMask = false;
    }
    void SaveStarsBackup(bool b) override { Log(b ? "backup1" : "backup0"); }
    void ClearRegistration() override { Log("clearreg"); }
    // Hands out the live field, so marks set by the launcher stay on the image until the test
    // resets them.
    tOpnDocMarks& Marks() override { return marks; }
    tRegValues RegValues() const override { return reg; }
    bool bTransforms = false, bRawAsRGB = false;
    tCaptureParms capture;
    // Empty until something is stored, which tells "not stored" from "stored with default values".
    std::optional<tCaptureParms> stored;
    bool DisplayTransforms() const override { return bTransforms; }
    bool RawAsRGB() const override { return bRawAsRGB; }
    tCaptureParms CaptureParms() const override { return capture; }
    void StoreCaptureParms(const tCaptureParms& p) override { stored = p; }
    void StoreRegValues(const tRegValues& v) override
    {
        // Replaces what RegValues returns, so the values of one launch are the starting values of
        // the next.
        reg = v;
        Log("storereg");
    }
};

struct FakeBox {
    std::string strText, strCaption;
    unsigned nFlags;
    unsigned nHelp;
};

struct FakeLaunchHost : ILaunchHost {
    CSettableScriptState script;  // handed to the launcher beside this host
    std::deque<int> answers;      // box answers in order; OK when none left
    std::vector<FakeBox> boxes;
    std::vector<std::string> status;
    std::vector<tLaunchRec> queued;
    int nContinue = 0, nProcess = 0;
    // Keyed by group number; the images are not owned and must outlive the launches that use them.
    std::map<int, std::vector<ILaunchDoc*>> groups;
    int nInterp = 2, nRegView = 0;
    // Empty means the setter was not called, which a plain false or 0 could not show.
    std::optional<bool> multiple;
    std::optional<unsigned> policy;

    int AppMessageBox(const std::string& t, const std::string& c, unsigned f, unsigned h) override
    {
        boxes.push_back({t, c, f, h});
        // The box is recorded before this point, so it counts even without a prepared answer. A
        // test of a Yes/No question has to supply the answer itself, since the fallback is OK.
        if (answers.empty())
            return MbIdOk;
        const int n = answers.front();
        answers.pop_front();
        return n;
    }
    void ContinueScript() override { ++nContinue; }
    void SetOpnStatus(const std::string& s) override { status.push_back(s); }
    std::vector<ILaunchDoc*> GroupDocs(int g, const ILaunchDoc* pEx) override
    {
        std::vector<ILaunchDoc*> v;
        // Indexing creates an empty entry for an unknown group, so such a group yields an empty
        // list. The order of the images is kept, and pEx is left out by address.
        for (ILaunchDoc* p : groups[g])
            if (p != pEx)
                v.push_back(p);
        return v;
    }
    void QueueOperation(tLaunchRec r) override { queued.push_back(std::move(r)); }
    void ProcessOperationHead() override { ++nProcess; }
    int InterpolationSetting() const override { return nInterp; }
    int RegisterViewSetting() const override { return nRegView; }
    void SetResultInMultiple(bool b) override { multiple = b; }
    void SetBoxPolicy(unsigned n) override { policy = n; }
};

struct FakeLaunchHistory : ILaunchHistory {
    std::vector<ILaunchDoc*> results;  // earlier results of any request
    bool bRegisterDone = false;
    std::vector<ILaunchDoc*> derived;  // images made from the source
    // Counts the result queries and RegisterDone, but not IsDerivedFrom. Zero therefore shows that
    // a launch did not look for earlier results.
    int nCalls = 0;
    std::vector<ILaunchDoc*> CalibrateResults(ILaunchDoc&, ILaunchDoc&, int, bool, const tGroupRect&) override
    {
        ++nCalls;
        return results;
    }
    std::vector<ILaunchDoc*> CombineResults(const std::vector<ILaunchDoc*>&, const tLaunchParms&,
                                            const tGroupRect&) override
    {
        ++nCalls;
        return results;
    }
    std::vector<ILaunchDoc*> MergeResults(const std::vector<ILaunchDoc*>&, const tLaunchParms&,
                                          const tGroupRect&) override
    {
        ++nCalls;
        return results;
    }
    std::vector<ILaunchDoc*> CropPadResults(ILaunchDoc&, const tGroupRect&) override
    {
        ++nCalls;
        return results;
    }
    std::optional<tCaptureParms> askedCapture;
    std::vector<ILaunchDoc*> CaptureResults(ILaunchDoc&, const tCaptureParms& p, const tGroupRect&) override
    {
        ++nCalls;
        // Keeps the last parameters asked for, so a test can see what the launcher compares with
        // history.
        askedCapture = p;
        return results;
    }
    bool RegisterDone(ILaunchDoc&, int) override
    {
        ++nCalls;
        return bRegisterDone;
    }
    bool IsDerivedFrom(ILaunchDoc& image, ILaunchDoc&) override
    {
        // Compares addresses and ignores the source, so an image listed here counts as derived
        // from whichever image is asked about.
        return std::find(derived.begin(), derived.end(), &image) != derived.end();
    }
};

struct FakeScriptCmd : ILaunchScriptCmd {
    bool bResult1 = true, bResult2 = false;
    std::deque<ILaunchDoc*> operands;
    std::vector<std::string> strings;
    std::deque<int> params;
    std::vector<double> numbers;
    std::optional<tGroupRect> target;
    bool HasResult1() const override { return bResult1; }
    bool HasResult2() const override { return bResult2; }
    // The larger of the two lists, so a test may fill only strings: {"/in", "x"} with no operands
    // counts as 2. Popping operands lowers the count when strings is shorter.
    std::size_t OperandCount() const override { return std::max(operands.size(), strings.size()); }
    ILaunchDoc* PopOperandDoc() override
    {
        // Null comes back both for an exhausted queue and for an operand queued as null, which is
        // how a test leaves a slot open.
        if (operands.empty())
            return nullptr;
        ILaunchDoc* p = operands.front();
        operands.pop_front();
        return p;
    }
    std::string OperandString(std::size_t i) const override { return i < strings.size() ? strings[i] : ""; }
    std::optional<int> PopParam() override
    {
        // Nothing left differs from a given 0: {6, 0} yields 6, then 0, then no value, and
        // launches treat a missing parameter and a zero separately.
        if (params.empty())
            return std::nullopt;
        const int n = params.front();
        params.pop_front();
        return n;
    }
    std::vector<double> Numbers() const override { return numbers; }
    // Taking the target empties it, so a second call gets none and a test can check that it was
    // used up.
    std::optional<tGroupRect> TakeTarget() override { return std::exchange(target, std::nullopt); }
};

// Each dialog answers through a function the test sets; unset: Cancel.
struct FakeLaunchDialogs : ILaunchDialogs {
    std::function<bool(tCalibrateAnswer&)> calibrate;
    std::function<bool(tCombineAnswer&)> combine;
    std::function<bool(tMergeAnswer&)> merge;
    std::function<bool(tCropPadAnswer&)> croppad;
    std::function<bool(tPreprocessAnswer&)> preprocess;
    std::function<bool(tRotateFlipAnswer&)> rotate;
    std::function<bool(tMaskDirAnswer&)> maskdir;
    std::function<bool(tRegisterAnswer&)> reg;
    std::vector<ILaunchDoc*> combineCandidates;
    int nMaskMode = -1;
    int nShown = 0;

    // A is deduced from the answer type, so one body serves the dialogs. The count rises before
    // the function is looked at, so a cancelled dialog counts as shown.
    template <class A>
    bool Run(const std::function<bool(A&)>& f, A& a)
    {
        ++nShown;
        return f ? f(a) : false;
    }
    bool Calibrate(ILaunchDoc&, tCalibrateAnswer& a) override { return Run(calibrate, a); }
    bool Combine(ILaunchDoc&, const std::vector<ILaunchDoc*>& c, tCombineAnswer& a) override
    {
        // Copied, so the offered list can still be checked after the launch has ended, even if the
        // dialog was cancelled.
        combineCandidates = c;
        return Run(combine, a);
    }
    bool Merge(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tMergeAnswer& a) override { return Run(merge, a); }
    bool CropPad(ILaunchDoc&, tCropPadAnswer& a) override { return Run(croppad, a); }
    bool Preprocess(ILaunchDoc&, tPreprocessAnswer& a) override { return Run(preprocess, a); }
    bool RotateFlip(tRotateFlipAnswer& a) override { return Run(rotate, a); }
    bool MaskDir(const std::string&, int nMode, tMaskDirAnswer& a) override
    {
        // Recorded before the answer, so the mode is known after a cancel too; -1 means the dialog
        // was not asked for.
        nMaskMode = nMode;
        return Run(maskdir, a);
    }
    bool Register(ILaunchDoc&, tRegisterAnswer& a) override { return Run(reg, a); }
};
