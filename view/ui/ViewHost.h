#pragma once

#include "app/AppModel.h"

#include <string>
#include <vector>

class CDisplayCacheThread;
class CQuenMarkDocData;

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
    virtual bool IsOpnRunning() const { return false; }
    virtual bool IsScriptRunning() const { return false; }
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
    // The other open raw documents (Use Display Cache for all).
    virtual std::vector<CQuenMarkDocData*> OtherRawDocuments(CQuenMarkDocData&) { return {}; }
    // The views that show this document as partner or reference redraw.
    virtual void UpdatePartnerViews(CQuenMarkDocData&) {}
    // The mouse is over a view at a point in group coordinates: the other
    // views of its group show their group cursor there ((-1, -1) none).
    virtual void MoveGroupCursor(CQuenMarkDocData& /*from*/, int /*nGroupRow*/, int /*nGroupCol*/) {}
    // The message pane's text (progress of Locate Stars).
    virtual void SetStatusText(const std::string&) {}
    virtual void SetTitle(const std::string&) {}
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
    bool m_bScriptRunning = false;
    std::vector<CQuenMarkDocData*> m_Candidates;
    std::string m_strTitle;
    int m_nPauses = 0;
    CAppModel& Model() override { return m_Model; }
    CDisplayCacheThread* CacheThread() override { return m_pCache; }
    bool IsOpnRunning() const override { return m_bOpnRunning; }
    bool IsScriptRunning() const override { return m_bScriptRunning; }
    void PauseOpn() override { ++m_nPauses; }
    void ResumeOpn() override { --m_nPauses; }
    std::vector<CQuenMarkDocData*> PartnerCandidates(CQuenMarkDocData&, bool, bool) override { return m_Candidates; }
    void SetTitle(const std::string& str) override { m_strTitle = str; }
    std::string m_strStatus;
    void SetStatusText(const std::string& str) override { m_strStatus = str; }
    int m_nCursorRow = -1, m_nCursorCol = -1;
    void MoveGroupCursor(CQuenMarkDocData&, int nRow, int nCol) override
    {
        m_nCursorRow = nRow;
        m_nCursorCol = nCol;
    }
};
