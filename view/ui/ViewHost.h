#pragma once

#include "app/AppModel.h"
#include "documents/DocData.h"
#include "platform/ScriptState.h"

#include <optional>
#include <string>
#include <vector>

class CDisplayCacheThread;
class CQuenMarkDocData;
struct tCoreSettings;

// What the preferences say an image opens with: levels by percentile and
// gamma for its kind of file, and the settings that give the percentiles,
// the gamma exponent and reverse video.
struct tDisplayDefaults {
    bool bAutoScale = false;
    bool bGamma = false;
    const tCoreSettings* pSettings = nullptr;
};

// What an image view needs of the program around it: the application's
// shared state (tool cursors, group coordinates, the display-dialog flag),
// the display-cache thread, the operation and script state, the open
// documents its dialogs offer, and where its title and readout go. The
// program's application implements it; tests use the plain host below.
class IViewHost {
public:
    virtual ~IViewHost() = default;
    virtual CAppModel& Model() = 0;
    virtual CDisplayCacheThread* CacheThread() { return nullptr; }
    // The display defaults of a newly opened image; none leaves the image
    // as its reader made it.
    virtual std::optional<tDisplayDefaults> DisplayDefaults(const CQuenMarkDocData&) { return std::nullopt; }
    virtual bool IsOpnRunning() const { return false; }
    // Pauses a running operation around a dialog, and resumes it.
    virtual void PauseOpn() {}
    virtual void ResumeOpn() {}
    // The other open documents a partner or reference may be chosen from;
    // with bOverlapOnly those of the document's group that overlap it.
    virtual std::vector<CQuenMarkDocData*> PartnerCandidates(CQuenMarkDocData&, bool /*bOverlapOnly*/,
                                                             bool /*bDataPresent*/)
    {
        return {};
    }
    // The other open documents with image data of the document's group
    // (the group the cycle commands step through).
    virtual std::vector<CQuenMarkDocData*> GroupDocuments(CQuenMarkDocData&) { return {}; }
    // The program's commands on the image that are not the view's own: the
    // operations, Image Properties, Raw Parameters, FITS Header. The text
    // of a command the view's menu shows ("" when the program has none).
    virtual bool RunAppCommand(CQuenMarkDocData&, int /*nCommand*/) { return false; }
    virtual bool IsAppCommandEnabled(CQuenMarkDocData&, int /*nCommand*/) { return false; }
    virtual std::string AppCommandText(CQuenMarkDocData&, int /*nCommand*/) { return {}; }
    // The other open raw documents (Use Display Cache for all).
    virtual std::vector<CQuenMarkDocData*> OtherRawDocuments(CQuenMarkDocData&) { return {}; }
    // The views that show this document as partner or reference redraw.
    virtual void UpdatePartnerViews(CQuenMarkDocData&) {}
    // The mouse is over a view at a point in group coordinates: the other
    // views of its group show their group cursor there ((-1, -1) none).
    virtual void MoveGroupCursor(CQuenMarkDocData& /*from*/, int /*nGroupRow*/, int /*nGroupCol*/) {}
    // The message pane's text (progress of Locate Stars).
    virtual void SetStatusText(const std::string&) {}
    // The progress bar: nPos of nTotal.
    virtual void SetProgress(int /*nPos*/, int /*nTotal*/) {}
    // The view's title: the image's name followed by strSuffix, the marks
    // of what the view shows (" <No image data>", the partners).
    virtual void SetTitle(CQuenMarkDocData&, const std::string& /*strSuffix*/) {}
    // Opens the help book at a page (the name of its file without ".html").
    virtual void ShowHelp(const std::string& /*strPage*/) {}
    // The view became the active one (its image is selected elsewhere).
    virtual void ViewActivated(CQuenMarkDocData&) {}
    virtual void SetReadout(const std::string& str) { Model().m_strPixelReadout = str; }
};

// Pauses a running operation while a modal window of the view is up, and
// resumes it when the guard goes, on every way out of the scope.
class COpnPauseGuard {
public:
    explicit COpnPauseGuard(IViewHost& host) : m_pHost(host.IsOpnRunning() ? &host : nullptr)
    {
        if (m_pHost)
            m_pHost->PauseOpn();
    }
    ~COpnPauseGuard()
    {
        if (m_pHost)
            m_pHost->ResumeOpn();
    }
    COpnPauseGuard(const COpnPauseGuard&) = delete;
    COpnPauseGuard& operator=(const COpnPauseGuard&) = delete;

private:
    IViewHost* m_pHost;
};

// A host with a model of its own and nothing else: for tests and tools.
class CPlainViewHost : public IViewHost {
public:
    CAppModel m_Model;
    CDisplayCacheThread* m_pCache = nullptr;
    bool m_bOpnRunning = false;
    CSettableScriptState m_Script;  // the state views of this host are made with
    std::vector<CQuenMarkDocData*> m_Candidates;
    std::string m_strTitle;
    int m_nPauses = 0;
    CAppModel& Model() override { return m_Model; }
    CDisplayCacheThread* CacheThread() override { return m_pCache; }
    bool IsOpnRunning() const override { return m_bOpnRunning; }
    void PauseOpn() override { ++m_nPauses; }
    void ResumeOpn() override { --m_nPauses; }
    std::vector<CQuenMarkDocData*> PartnerCandidates(CQuenMarkDocData&, bool, bool) override { return m_Candidates; }
    void SetTitle(CQuenMarkDocData& doc, const std::string& strSuffix) override
    {
        m_strTitle = doc.m_strName + strSuffix;
    }
    std::string m_strStatus;
    void SetStatusText(const std::string& str) override { m_strStatus = str; }
    std::string m_strHelpPage;
    void ShowHelp(const std::string& strPage) override { m_strHelpPage = strPage; }
    int m_nCursorRow = -1, m_nCursorCol = -1;
    void MoveGroupCursor(CQuenMarkDocData&, int nRow, int nCol) override
    {
        m_nCursorRow = nRow;
        m_nCursorCol = nCol;
    }
};
