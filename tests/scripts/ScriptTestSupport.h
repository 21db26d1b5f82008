/*
 * Stands in for the application so that a script processor can run without a GUI. The fake host
 * answers from plain public fields: a test sets them beforehand and reads the records afterwards.
 * The run class writes a script to disk, steps the processor until it cannot go on alone, and
 * reads back its log and stored commands. A script that waits for the GUI stays there until the
 * test calls Complete.
 */
#pragma once

#include "documents/DocData.h"
#include "scripts/ScriptHost.h"
#include "scripts/ScriptProcessor.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An application for the script tests: records every request and message
// box, keeps groups by name and documents by group, and answers the sent
// requests with queued results (0 by default).
class CFakeScriptHost : public IScriptHost {
public:
    struct tRequest {
        tScriptRequest eRequest;
        CQuenMarkDocData* pDoc;
        int nArg;
        std::string strText;
        bool bSent;
    };
    struct tBox {
        std::string strText;
        std::string strCaption;
        unsigned nFlags;
    };

    std::vector<tRequest> m_Requests;
    std::vector<tBox> m_Boxes;
    std::vector<std::string> m_Groups{"Dark frames", "Flat fields"};
    std::map<const CQuenMarkDocData*, int> m_DocGroups;  // the open documents
    // Not owned: AddDoc stores the raw pointer, and the caller's unique_ptr must outlive its use
    // here.
    std::vector<CQuenMarkDocData*> m_OpenDocs;
    tCoreSettings m_Settings;
    unsigned m_nRestoredCategories = 0;
    bool m_bBulk = false;
    unsigned m_nBoxPolicy = 0;
    int m_nIdCounter = 0;
    // The same value answers each sent request until the test changes it.
    int m_nSendResult = 0;
    bool m_bDisplayAdjusted = false;

    void PostRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) override
    {
        m_Requests.push_back({eRequest, pDoc, nArg, strText, false});
    }
    int SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) override
    {
        m_Requests.push_back({eRequest, pDoc, nArg, strText, true});
        return m_nSendResult;
    }
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        m_Boxes.push_back({strText, strCaption, nFlags});
        return 1;
    }
    // The reason the GUI gives for the next failed request.
    std::string m_strFailure;
    // The exchange leaves the text empty, so one failure is reported once.
    std::string TakeRequestFailure() override { return std::exchange(m_strFailure, {}); }
    std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData* pExclude, int nGroup) override
    {
        std::vector<CQuenMarkDocData*> docs;
        // A negative nGroup takes documents of any group. The lookup with [] stores group 0 for a
        // document that has no entry, whereas GetGroupId answers -1 for it.
        for (CQuenMarkDocData* pDoc : m_OpenDocs)
            if (pDoc != pExclude && (nGroup < 0 || m_DocGroups[pDoc] == nGroup))
                docs.push_back(pDoc);
        return docs;
    }
    int GetGroupId(const CQuenMarkDocData& doc) override
    {
        const auto it = m_DocGroups.find(&doc);
        return it == m_DocGroups.end() ? -1 : it->second;
    }
    int FindGroup(const std::string& strName) override
    {
        for (std::size_t i = 0; i < m_Groups.size(); ++i)
            if (m_Groups[i] == strName)
                return static_cast<int>(i);
        return -1;
    }
    int FindOrAddGroup(const std::string& strName) override
    {
        const int n = FindGroup(strName);
        if (n >= 0)
            return n;
        // A group's number is its index, so appending keeps the earlier numbers valid: after the
        // two initial groups, a new name gets 2.
        m_Groups.push_back(strName);
        return static_cast<int>(m_Groups.size()) - 1;
    }
    // at() throws for a number outside the list; a -1 from FindGroup turns into a huge index and
    // throws too.
    std::string GetGroupName(int nGroup) override { return m_Groups.at(static_cast<std::size_t>(nGroup)); }
    void SetImageGroup(CQuenMarkDocData& doc, int nGroup) override { m_DocGroups[&doc] = nGroup; }
    int DarkFramesGroup() override { return 0; }
    int FlatFieldsGroup() override { return 1; }
    std::string DocFileExt(const CQuenMarkDocData&) override { return "fit"; }
    bool EnsureImageData(CQuenMarkDocData&) override { return true; }
    bool IsDisplayAdjusted(const CQuenMarkDocData&) override { return m_bDisplayAdjusted; }
    const tCoreSettings& Settings() override { return m_Settings; }
    void ChangeSettings(const tCoreSettings& settings) override { m_Settings = settings; }
    void RestoreDefaultSettings(unsigned nCategories) override
    {
        // The categories of several calls add up here, while the settings are reset as a whole
        // whatever was asked for.
        m_nRestoredCategories |= nCategories;
        m_Settings = tCoreSettings{};
    }
    void SetBulkNoInterrupt(bool bOn) override { m_bBulk = bOn; }
    void SetBoxPolicy(unsigned nPolicy) override { m_nBoxPolicy = nPolicy; }
    // The first number is 0. Tests that compare generated names rely on that.
    int NextScriptIdNumber() override { return m_nIdCounter++; }

    // An open document of the group with the given name (no pixels).
    CQuenMarkDocData& AddDoc(std::unique_ptr<CQuenMarkDocData>& owner, const std::string& strName, int nGroup)
    {
        owner = std::make_unique<CQuenMarkDocData>();
        owner->m_strName = strName;
        m_OpenDocs.push_back(owner.get());
        m_DocGroups[owner.get()] = nGroup;
        return *owner;
    }
};

// A script file in a fresh folder, its processor and its log.
class CScriptRun {
public:
    CTempDir m_Dir;
    CFakeScriptHost m_Host;
    // Declared after the host because its constructor takes the host; as the last member it is
    // also destroyed first.
    std::unique_ptr<CScriptProcessor> m_pProc = std::make_unique<CScriptProcessor>(m_Host);

    std::filesystem::path Write(const std::string& strText, const std::string& strName = "run.txt")
    {
        const auto path = m_Dir / strName;
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the path is returned. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << strText;
        return path;
    }

    // Writes the script, begins it from its folder and steps until it
    // finishes, suspends or waits for the GUI.
    bool Start(const std::string& strText)
    {
        const auto path = Write(strText);
        m_pProc->SetStartDirectory(m_Dir.Path());
        // False means that the script did not begin and no step was taken. True says nothing about
        // how it ended; State tells that.
        if (!m_pProc->BeginScript(path.string()))
            return false;
        Run();
        return true;
    }

    void Run(int nMaxSteps = 1000000)
    {
        // The state is checked before each step, so a script that already waits is not stepped.
        // The limit ends an endless script, and the return gives no sign of it.
        for (int i = 0; i < nMaxSteps; ++i) {
            const tScriptState state = m_pProc->State();
            if (state == ScriptFinished || state == ScriptSuspended || state == ScriptWaitingGUI)
                return;
            m_pProc->Step();
        }
    }

    // Lets a waiting processor go on as the GUI would after its request.
    void Complete(std::vector<CQuenMarkDocData*> produced, int nGuiResult = 0)
    {
        m_pProc->m_ProducedDocs = std::move(produced);
        m_pProc->m_nLastGuiResult = nGuiResult;
        // One step by hand, after both results are in place: while the state is still
        // ScriptWaitingGUI, Run would return at once.
        m_pProc->Step();
        Run();
    }

    std::vector<std::string> Log() const
    {
        std::ifstream in(m_pProc->LogPath(), std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        // getline drops only the '\n', so a '\r' would stay in the line. A log that cannot be
        // opened gives an empty list.
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    // The stored commands in their canonical form.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> out;
        for (const auto& pCmd : m_pProc->m_CmdSeq)
            out.push_back(pCmd->CanonicalForm());
        return out;
    }
};
