#include "app/ui/QuenMarkApp.h"

#include "app/CommandLine.h"
#include "app/FileCommandsScript.h"
#include "app/GroupsFile.h"
#include "app/MessageBoxModel.h"
#include "app/ui/AboutDlgs.h"
#include "app/ui/AppBulkHost.h"
#include "app/ui/AppCommandBinder.h"
#include "app/ui/AppFileCmds.h"
#include "app/ui/AppLaunch.h"
#include "app/ui/AppMenus.h"
#include "app/ui/AppRegisterDlg.h"
#include "app/ui/AppViews.h"
#include "documents/dialogs/FileDialogModels.h"
#include "app/ui/GtkKeys.h"
#include "app/ui/HelpBook.h"
#include "app/ui/HelpViewer.h"
#include "app/ui/PreferencesDlg.h"
#include "app/ui/ScriptRequests.h"
#include "app/ui/UpdateDlgs.h"
#include "imagedata/BayerPatterns.h"
#include "view/ui/ImageView.h"
#include "view/ui/ViewHost.h"
#include "app/ui/GroupsMgrFrame.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "operations/OpnWorkerTable.h"
#include "operations/ui/LaunchDialogsWx.h"
#include "view/DisplayCache.h"
#include "registration/workers/RegWorkerTable.h"
#include "scripts/bulk/BulkWorkers.h"
#include "resources/Resources.h"

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mdi.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

constexpr char kRecentSection[] = "Recent File List";

// Set by SIGTERM, SIGINT and SIGHUP: the program closes its main frame as
// the user would, and ends in its own order.
std::atomic<bool> g_bQuitRequested{false};

// QUENMARK_TIMING=1: start-up to the first idle and the shut-down are timed
// on standard error (for the start-up measuring tool).
const auto g_tStart = std::chrono::steady_clock::now();
std::chrono::steady_clock::time_point g_tCloseStart{};

double SecondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Signals received; a second one ends the program at once (a shut-down
// that a native dialog holds up still obeys the user).
std::atomic<int> g_nQuitSignals{0};

extern "C" void OnQuitSignal(int nSignal)
{
    if (g_nQuitSignals.fetch_add(1) > 0)
        ::_exit(128 + nSignal);
    g_bQuitRequested.store(true);
}

// Ends the modal dialogs that stand open (each as its Cancel would); true
// when there were any, whose loops must unwind before the main frame closes.
bool EndModalDialogs()
{
    bool bAny = false;
    for (wxWindow* pWindow : wxTopLevelWindows) {
        auto* pDialog = dynamic_cast<wxDialog*>(pWindow);
        if (pDialog != nullptr && pDialog->IsModal()) {
            pDialog->EndModal(wxID_CANCEL);
            bAny = true;
        }
    }
    return bAny;
}

bool EnvSet(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && pszValue[0] != '\0' && std::string(pszValue) != "0";
}

// Unattended, wx's own assertion and log dialogs would wait for a user who
// is not there: both go to standard error instead.
void OnUnattendedAssert(const wxString& strFile, int nLine, const wxString& strFunc, const wxString& strCond,
                        const wxString& strMsg)
{
    std::fprintf(stderr, "quenmark: wx assertion failed: %s:%d %s: %s%s%s\n", strFile.utf8_string().c_str(), nLine,
                 strFunc.utf8_string().c_str(), strCond.utf8_string().c_str(), strMsg.empty() ? "" : ": ",
                 strMsg.utf8_string().c_str());
}

void ReportToStandardErrorWhenUnattended()
{
    if (!EnvSet("QUENMARK_UNATTENDED"))
        return;
    wxSetAssertHandler(OnUnattendedAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr(stderr));
}

// The installation folder: the parent of the folder that holds the program.
std::filesystem::path InstallDir()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path().parent_path();
}

}  // namespace

// The operation queue's view of the program.
class CQuenMarkApp::CQueueSeams : public IOpnDocManager, public IOpnShell {
public:
    explicit CQueueSeams(CQuenMarkApp& app) : m_App(app) {}

    // IOpnDocManager
    std::vector<IOpnDoc*> LoadedDocs() override
    {
        std::vector<IOpnDoc*> docs;
        if (m_App.m_pDocManager)
            for (CQuenMarkDoc* pDoc : m_App.m_pDocManager->Documents())
                if (pDoc->Model().m_bImageLoaded)
                    docs.push_back(pDoc);
        return docs;
    }
    void NewDocument() override
    {
        if (!m_App.m_pDocManager)
            return;
        m_App.m_NewDocType = ResultDocType();
        m_App.m_pDocManager->NewResultDocument(*m_App.m_NewDocType);
        m_App.m_NewDocType.reset();
    }
    // The kind of document a result is: a colour image made from raw data
    // takes the "Raw to RGB file type" (0 TIFF, else FITS); any other the
    // kind of its source; a result without a source is FITS.
    tImageFileType ResultDocType() const
    {
        const CNewImageRec* pRec = m_App.m_pQueue ? m_App.m_pQueue->PendingNewImageRec() : nullptr;
        const CQuenMarkDocModel* pSource = pRec ? m_App.DocRegistry().ModelOf(pRec->m_pSource) : nullptr;
        if (pSource == nullptr)
            return ImageFileFITS;
        const bool bSourceBayer = pSource->m_pImageData && IsBayerImage(*pSource->m_pImageData);
        if (bSourceBayer && !IsBayerImage(pRec->m_Desc))
            return m_App.m_Model.m_Settings.nRawToRGBFileType == 0 ? ImageFileTIFF : ImageFileFITS;
        return pSource->m_bCameraRaw ? ImageFileFITS : pSource->m_nFileType;
    }

    // IOpnShell
    void ShowBusyCursor() override
    {
        if (m_App.m_pMainFrame)
            m_App.m_pMainFrame->UpdateBusyCursor();
    }
    void EndProgress() override
    {
        if (m_App.m_pMainFrame)
            m_App.m_pMainFrame->EndProgress();
    }
    void StopDisplayCachePass() override { m_App.StopDisplayCachePass(false); }
    // The question answers the user's own Stop (or close): it is shown
    // while a script or a program-built sequence runs too.
    bool AskYesNo(const std::string& strText) override
    {
        if (m_App.m_bQuitBySignal)
            return true;  // "Terminate operation in progress?": the signal said so
        return m_App.m_pServices->AppMessageBox(strText, "QuenMark",
                                                MbYesNo | MbIconQuestion | MbNextAnswer | AMB_SHOW_SEQUENCE |
                                                    AMB_SHOW_SCRIPT) == MbIdYes;
    }
    void ShowError(const std::string& strText) override
    {
        m_App.m_pServices->AppMessageBox(strText, "QuenMark", MbOk | MbIconExclamation);
    }
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        return m_App.m_pServices->AppMessageBox(strText, strCaption, nFlags);
    }
    void ClearToolCursors() override { m_App.ResetMouseTools(); }

private:
    CQuenMarkApp& m_App;
};

// Operations > Preferences around the application.
class CQuenMarkApp::CPrefsHost : public IPrefsCommandHost, public IPrefsImages {
public:
    explicit CPrefsHost(CQuenMarkApp& app) : m_App(app) {}

    bool IsOperationRunning() const override { return m_App.m_pQueue && m_App.m_pQueue->State() == OpnRunning; }
    void PauseOperation() override { m_App.m_pQueue->PauseOperation(); }
    void ResumeOperation() override { m_App.m_pQueue->ResumeOperation(); }
    void SetDisplayDialogOpen(bool bOpen) override { m_App.m_Model.m_bDisplayDialogOpen = bOpen; }
    void StopDisplayCachePass(bool bWait) override { m_App.StopDisplayCachePass(bWait); }
    bool RunPreferencesDialog(CPreferencesModel& model) override
    {
        CPreferencesDlg dlg(m_App.m_pMainFrame, model.Working(), this);
        dlg.SetHelpHandler([this](unsigned nContext) { m_App.ShowHelp(HelpPageOfContext(nContext)); });
        if (dlg.ShowModal() != wxID_OK)
            return false;
        model = dlg.Model();
        return true;
    }

    // IPrefsImages: every open image takes the new display settings.
    void StopDisplayCachePassAndWait() override { m_App.StopDisplayCachePass(true); }
    void ApplyDisplaySettings(const CSettingsRec& settings) override
    {
        if (m_App.m_pDocManager)
            ApplyDisplayPreferences(m_App.m_pDocManager->Documents(), settings);
    }

private:
    CQuenMarkApp& m_App;
};

// The image views' side of the application.
class CQuenMarkApp::CViewHost : public IViewHost {
public:
    explicit CViewHost(CQuenMarkApp& app) : m_App(app) {}

    CAppModel& Model() override { return m_App.m_Model; }
    CDisplayCacheThread* CacheThread() override { return m_App.m_pCacheThread.get(); }
    std::optional<tDisplayDefaults> DisplayDefaults(const CQuenMarkDocData& doc) override
    {
        const CQuenMarkDocModel* pModel = m_App.DocRegistry().ModelOf(&doc);
        if (pModel == nullptr)
            return std::nullopt;
        const tCoreSettings& settings = m_App.m_Model.m_Settings;
        return tDisplayDefaults{pModel->IsAutoScaled(settings), pModel->IsGammaAdjusted(settings), &settings};
    }
    bool IsOpnRunning() const override { return m_App.m_pQueue && m_App.m_pQueue->State() == OpnRunning; }
    void PauseOpn() override
    {
        if (IsOpnRunning())
            m_App.m_pQueue->PauseOperation();
    }
    void ResumeOpn() override
    {
        if (m_App.m_pQueue && m_App.m_pQueue->State() == OpnPaused)
            m_App.m_pQueue->ResumeOperation();
    }
    std::vector<CQuenMarkDocData*> PartnerCandidates(CQuenMarkDocData& doc, bool bOverlapOnly,
                                                     bool bDataPresent) override
    {
        return ViewPartnerCandidates(Docs(), *m_App.m_pImagesAdapter, doc, bOverlapOnly, bDataPresent);
    }
    std::vector<CQuenMarkDocData*> OtherRawDocuments(CQuenMarkDocData& doc) override
    {
        std::vector<CQuenMarkDocData*> docs;
        for (CQuenMarkDoc* pDoc : Docs())
            if (&pDoc->Model() != &doc && pDoc->BayerPattern() >= 0)
                docs.push_back(&pDoc->Model());
        return docs;
    }
    void UpdatePartnerViews(CQuenMarkDocData&) override
    {
        for (CQuenMarkDoc* pDoc : Docs())
            pDoc->UpdateAllViews();
    }
    void SetStatusText(const std::string& strText) override
    {
        if (m_App.m_pMainFrame)
            m_App.m_pMainFrame->SetStatusMessage(strText);
    }
    void SetProgress(int nPos, int nTotal) override { m_App.m_pServices->SetProgress(nPos, nTotal, false); }
    void ViewActivated(CQuenMarkDocData& doc) override { m_App.SelectInGroupsManager(doc.m_nImageIndex); }
    void ShowHelp(const std::string& strPage) override { m_App.ShowHelp(strPage); }
    std::vector<CQuenMarkDocData*> GroupDocuments(CQuenMarkDocData& doc) override
    {
        return ViewGroupDocuments(Docs(), *m_App.m_pImagesAdapter, doc);
    }
    bool IsAppCommandEnabled(CQuenMarkDocData& doc, int nCommand) override
    {
        CQuenMarkDoc* pDoc = DocOf(doc);
        if (pDoc == nullptr)
            return false;
        if (nCommand == CmdImageProperties)
            return pDoc->Model().m_pImageData != nullptr;
        if (nCommand == CmdFITSHeader)
            return HasFITSHeaderCommand(*pDoc);
        return OpnCommandMenuId(static_cast<tOpnCommand>(nCommand)) != wxID_NONE && m_App.m_pLaunch &&
               m_App.m_pLaunch->CanRun(pDoc, static_cast<tOpnCommand>(nCommand));
    }
    // The view's menu offers the header of a FITS image not opened as raw,
    // while the File menu's command may show it.
    static bool HasFITSHeaderCommand(const CQuenMarkDoc& doc)
    {
        tAppUiState state;
        state.doc = CQuenMarkApp::DocState(&doc);
        return AppCommandState(tAppCmd::FitsHeader, state).bEnable && !state.doc.bBayer;
    }
    std::string AppCommandText(CQuenMarkDocData& doc, int nCommand) override
    {
        CQuenMarkDoc* pDoc = DocOf(doc);
        if (pDoc == nullptr)
            return {};
        if (nCommand == CmdFITSHeader)
            return HasFITSHeaderCommand(*pDoc) ? "&FITS Header\tCtrl+F" : "";
        if (!m_App.m_pLaunch || nCommand != CmdApplyMaskToDirectory)
            return {};
        return MaskCommandText(m_App.m_pLaunch->CommandState(*pDoc).bMaskWhole);
    }
    bool RunAppCommand(CQuenMarkDocData& doc, int nCommand) override
    {
        CQuenMarkDoc* pDoc = DocOf(doc);
        if (pDoc == nullptr || !m_App.m_pMainFrame)
            return false;
        if (nCommand == CmdImageProperties || nCommand == CmdRawParameters || nCommand == CmdFITSHeader) {
            // The main menu's command on this image: it becomes the active one.
            if (wxView* pView = pDoc->GetFirstView())
                pView->Activate(true);
            const int nId = nCommand == CmdImageProperties ? ImagePropertiesMenuId()
                            : nCommand == CmdRawParameters ? RawParametersMenuId()
                                                           : AppCommandId(tAppCmd::FitsHeader);
            wxCommandEvent event(wxEVT_MENU, nId);
            event.SetEventObject(m_App.m_pMainFrame);
            return m_App.m_pMainFrame->ProcessWindowEvent(event);
        }
        const auto cmd = static_cast<tOpnCommand>(nCommand);
        if (!IsAppCommandEnabled(doc, nCommand))
            return false;
        m_App.m_pLaunch->KeepOnly(Docs());
        m_App.m_pLaunch->RunCommand(*pDoc, cmd);
        return true;
    }
    void SetTitle(CQuenMarkDocData& doc, const std::string& strSuffix) override
    {
        CQuenMarkDoc* pDoc = m_App.DocRegistry().DocOf(&doc);
        if (pDoc == nullptr)
            return;
        if (wxView* pView = pDoc->GetFirstView(); pView && pView->GetFrame()) {
            const wxString strTitle = wxString::FromUTF8(TabLabel(*pDoc, Docs()) + strSuffix);
            if (auto* pFrame = wxDynamicCast(pView->GetFrame(), wxMDIChildFrame);
                pFrame && pFrame->GetTitle() != strTitle)
                pFrame->SetTitle(strTitle);
        }
    }
    void MoveGroupCursor(CQuenMarkDocData& from, int nGroupRow, int nGroupCol) override
    {
        m_App.m_Model.m_nCursorGroup = MoveGroupCursors(Docs(), *m_App.m_pImagesAdapter, from, nGroupRow, nGroupCol);
    }

private:
    std::vector<CQuenMarkDoc*> Docs() const { return m_App.AllDocs(); }
    CQuenMarkDoc* DocOf(const CQuenMarkDocData& doc) const { return m_App.DocRegistry().DocOf(&doc); }
    CQuenMarkApp& m_App;
};

// The main menu's Operations and Image commands around the application.
class CQuenMarkApp::CMenuHost : public IAppMenuHost {
public:
    explicit CMenuHost(CQuenMarkApp& app) : m_App(app) {}

    CQuenMarkDoc* ActiveDocument() override
    {
        return m_App.m_pDocManager ? dynamic_cast<CQuenMarkDoc*>(m_App.m_pDocManager->GetCurrentDocument()) : nullptr;
    }
    CAppLaunch* Launch() override { return m_App.m_pLaunch.get(); }
    std::vector<CQuenMarkDoc*> OpenDocuments() override { return m_App.AllDocs(); }
    const tCoreSettings& Settings() override { return m_App.m_Model.m_Settings; }
    void SetDisplayDialogOpen(bool bOpen) override { m_App.m_Model.m_bDisplayDialogOpen = bOpen; }
    void StopDisplayCachePass(bool bWait) override { m_App.StopDisplayCachePass(bWait); }
    wxWindow* DialogParent() override { return m_App.m_pMainFrame; }
    void ShowHelp(const std::string& strPage) override { m_App.ShowHelp(strPage); }
    std::string GroupName(CQuenMarkDoc& doc) override
    {
        const std::optional<int> group = doc.Model().Group();
        return group ? m_App.m_pImagesAdapter->GroupName(*group).value_or(std::string()) : std::string();
    }
    std::vector<tLineageRec> Lineage(CQuenMarkDoc& doc) override
    {
        return m_App.m_History.Lineage(doc.Model(), *m_App.m_pImagesAdapter);
    }

private:
    CQuenMarkApp& m_App;
};

// SetPreference 0 names the settings' own categories.
static_assert(ScriptSettingsImageIO == SettingsImageIO && ScriptSettingsDisplayControl == SettingsDisplay &&
              ScriptSettingsRawImages == SettingsRaw && ScriptSettingsInterpolation == SettingsInterpolation);

// The script thread's application: the requests and calls it hands to the
// GUI thread are served here, over the document manager, the images array
// and the model.
class CQuenMarkApp::CScriptSide : public IScriptHost, public IScriptGuiEvents, public IScriptRequestSink {
public:
    explicit CScriptSide(CQuenMarkApp& app) : m_App(app), m_Requests(*app.m_pDocManager, app.m_Model, *this) {}

    // ---- IScriptHost (GUI thread) ----
    void PostRequest(tScriptRequest, CQuenMarkDocData*, int, const std::string&) override
    {
        // Posted requests reach the GUI through StartRequest.
    }
    int SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pData, int nArg, const std::string& strText) override
    {
        m_App.m_bScriptOpsTaken = false;
        if (eRequest == tScriptRequest::SaveAll)
            return SaveAll(nArg, strText);
        CQuenMarkDoc* pDoc = DocOf(pData);
        if (pDoc == nullptr)
            return GuiResultNoImage;  // the document has gone meanwhile
        switch (eRequest) {
        case tScriptRequest::Close:
            m_Requests.Close(*pDoc);
            return GuiResultOk;
        case tScriptRequest::Release:
            m_Requests.Release(*pDoc);
            return GuiResultOk;
        case tScriptRequest::Reload:
            return m_Requests.Reload(*pDoc);
        case tScriptRequest::Save:
            return m_Requests.Save(*pDoc);
        case tScriptRequest::SaveAs:
            return m_Requests.SaveAs(*pDoc, strText);
        default:
            return GuiResultNoImage;
        }
    }
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        return m_App.m_pServices->AppMessageBox(strText, strCaption, nFlags);
    }
    std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData* pExclude, int nGroup) override
    {
        std::vector<CQuenMarkDocData*> docs;
        for (CQuenMarkDoc* pDoc : Docs()) {
            CQuenMarkDocModel& m = pDoc->Model();
            if (&m == pExclude || !m.m_bImageLoaded)
                continue;
            if (nGroup >= 0 && m.Group() != nGroup)
                continue;
            docs.push_back(&m);
        }
        return docs;
    }
    int GetGroupId(const CQuenMarkDocData& doc) override
    {
        const CQuenMarkDocModel* pModel = m_App.DocRegistry().ModelOf(&doc);
        return pModel ? pModel->Group().value_or(-1) : -1;
    }
    int FindGroup(const std::string& strName) override { return m_App.m_Images.FindGroup(strName); }
    int FindOrAddGroup(const std::string& strName) override { return m_App.m_Images.FindOrAddGroup(strName); }
    std::string GetGroupName(int nGroup) override
    {
        if (nGroup < 0 || nGroup >= m_App.m_Images.GroupCount())
            return {};
        return m_App.m_Images.Group(nGroup).strName;
    }
    void SetImageGroup(CQuenMarkDocData& doc, int nGroup) override
    {
        if (doc.m_nImageIndex >= 0)
            m_App.m_pImagesAdapter->SetImageGroup(doc.m_nImageIndex, nGroup);
    }
    int DarkFramesGroup() override { return CImagesAry::kDarkFrameGroup; }
    int FlatFieldsGroup() override { return CImagesAry::kFlatFieldGroup; }
    std::string DocFileExt(const CQuenMarkDocData& doc) override
    {
        const CQuenMarkDocModel* pModel = m_App.DocRegistry().ModelOf(&doc);
        if (pModel == nullptr)
            return "fit";
        if (pModel->m_bCameraRaw || pModel->m_nFileType == ImageFileTIFF)
            return "tif";
        return pModel->m_nFileType == ImageFileJPEG ? "jpg" : "fit";
    }
    bool EnsureImageData(CQuenMarkDocData& doc) override
    {
        CQuenMarkDocModel* pModel = m_App.DocRegistry().ModelOf(&doc);
        return pModel != nullptr && pModel->EnsureImageData();
    }
    bool IsDisplayAdjusted(const CQuenMarkDocData& doc) override
    {
        const CImageData* pImage = doc.m_pImageData.get();
        return pImage != nullptr && IsDisplayTransformed(*pImage);
    }
    const tCoreSettings& Settings() override { return m_App.m_Model.m_Settings; }
    void ChangeSettings(const tCoreSettings& settings) override
    {
        static_cast<tCoreSettings&>(m_App.m_Model.m_Settings) = settings;
    }
    void RestoreDefaultSettings(unsigned nCategories) override
    {
        SetDefaultSettings(&m_App.m_Model.m_Settings, &m_App.m_Model.m_DefaultOpnParms, nCategories);
    }
    // The queue holds the one flag that its Stop and Pause read.
    void SetBulkNoInterrupt(bool bOn) override
    {
        if (m_App.m_pQueue)
            m_App.m_pQueue->m_bBulkNoInterrupt = bOn;
    }
    void SetBoxPolicy(unsigned nPolicy) override { m_App.m_Model.m_nBoxPolicy = static_cast<int>(nPolicy); }
    int NextScriptIdNumber() override { return m_App.m_Model.m_nScriptIDCounter++; }

    // ---- IScriptGuiEvents ----
    bool StartRequest(const tScriptPostedRequest& request) override
    {
        m_nRequestResult = GuiResultOk;
        m_App.m_bScriptOpsTaken = false;
        switch (request.eRequest) {
        case tScriptRequest::Open:
            m_Requests.Open(request.nArg, request.strText, CommandOperands());
            return true;
        case tScriptRequest::OpenDir:
            OpenDirectory(request.strText);
            return true;
        case tScriptRequest::OpenGroup:
            OpenGroupImages(request.nArg);
            return true;
        case tScriptRequest::Operation: {
            CQuenMarkDoc* pDoc = DocOf(request.pDoc);
            if (pDoc == nullptr || !m_App.m_pLaunch) {
                SetRequestResult(GuiResultNoImage);
                return false;
            }
            // The script goes on once the queue has run empty, or at once
            // when the launch refuses.
            m_App.m_pLaunch->KeepOnly(Docs());
            CScriptProcessor* pProcessor = m_App.m_pScript ? m_App.m_pScript->RunningProcessor() : nullptr;
            if (!m_App.m_pLaunch->RunScriptOpn(*pDoc, request.nArg,
                                               pProcessor ? pProcessor->CurrentCommand() : nullptr)) {
                SetRequestResult(GuiResultNoImage);
                return false;
            }
            return true;
        }
        default:
            SetRequestResult(GuiResultNoImage);
            return false;
        }
    }
    void ScriptRunEnded(int nExitCode, bool bFromCommandLine) override
    {
        // The script of the command line decides the program's exit code
        // however it ended: done, failed, or stopped by a close, a signal
        // or the Stop command (the program then goes on until closed).
        if (m_App.m_bCommandLineRunOpen) {
            m_App.m_bCommandLineRunOpen = false;
            m_App.m_Model.m_nExitCode = nExitCode;
        }
        const bool bIdle = m_App.IsOperationIdle();
        for (CQuenMarkDoc* pDoc : Docs()) {
            CQuenMarkDocModel& m = pDoc->Model();
            m.m_bRequired = false;
            if (bIdle)
                m.m_bInOperation = false;
            // A script run from the command line decided what to save: the
            // close that ends the program asks nothing.
            if (bFromCommandLine)
                m.m_bModified = m.m_bImageModified = m.m_bMetricsModified = false;
        }
        if (bFromCommandLine)
            m_App.OnScriptExit(nExitCode);
    }
    void ShowStartError(const std::string& strText) override
    {
        m_App.m_pServices->AppMessageBox(strText, "QuenMark", MbOk | MbIconExclamation);
    }
    void OperationFinished() override
    {
        if (m_App.m_pQueue)
            m_App.m_pQueue->OperationFinished();
    }

    // ---- IScriptRequestSink ----
    int RequestResult() const override { return m_nRequestResult; }
    void SetRequestResult(int nResult) override
    {
        m_nRequestResult = nResult;
        if (m_App.m_pScript)
            m_App.m_pScript->SetLastGuiResult(nResult);
    }
    void AddScriptDoc(CQuenMarkDoc& doc) override
    {
        if (m_App.m_pScript)
            m_App.m_pScript->AddScriptDoc(&doc.Model());
    }
    void ContinueScript() override
    {
        if (m_App.m_pScript)
            m_App.m_pScript->ContinueScript();
    }

private:
    std::vector<CQuenMarkDoc*> Docs() const { return m_App.AllDocs(); }
    CQuenMarkDoc* DocOf(const CQuenMarkDocData* pData) const { return m_App.DocRegistry().DocOf(pData); }
    // The operands of the script's current command, for the Open it asked
    // for (none when no command runs).
    std::optional<tScriptOperands> CommandOperands()
    {
        const tScriptOperands* pOps = m_App.ScriptOperands();
        return pOps ? std::optional<tScriptOperands>(*pOps) : std::nullopt;
    }

    // The script's Open of a directory and its OpenGroup: a sequence of one
    // generated Open per image runs right after the script's command, so
    // that each image is bound to an identifier of its own and the next
    // identifier the script gives binds to the image it names.
    void OpenDirectory(const std::string& strDir)
    {
        CScriptProcessor* pRunning = m_App.m_pScript ? m_App.m_pScript->RunningProcessor() : nullptr;
        const CScriptCmd* pCmd = pRunning ? pRunning->CurrentCommand() : nullptr;
        tOpenDirCommand cmd;
        if (pCmd != nullptr) {
            cmd.parms = pCmd->m_Parms;
            cmd.numOperands = pCmd->m_NumOperands;
        }
        CAppFileCmds files(m_App.FileCmdHooks());
        const std::vector<IFileCmdDoc*> open = files.CollectDocuments(-1);
        auto findOpenDoc = [&open](const std::filesystem::path& path) -> IFileCmdDoc* {
            std::error_code ec;
            for (IFileCmdDoc* pDoc : open)
                if (!pDoc->PathName().empty() && std::filesystem::equivalent(pDoc->PathName(), path, ec))
                    return pDoc;
            return nullptr;
        };
        RunOpenSteps(files, BuildDirectoryOpen(std::filesystem::path(strDir), cmd, m_App.m_Model.m_Settings,
                                               MakeId(files, pRunning), findOpenDoc));
    }
    void OpenGroupImages(int nGroup)
    {
        CScriptProcessor* pRunning = m_App.m_pScript ? m_App.m_pScript->RunningProcessor() : nullptr;
        CAppFileCmds files(m_App.FileCmdHooks());
        files.CollectDocuments(-1);
        std::vector<tGroupImage> images;
        for (const CImageInfo& info : m_App.m_Images.Images()) {
            tGroupImage image;
            image.nGroup = info.nGroup;
            image.bLocated = info.nLocated != 0;
            image.strPath = info.strPath;
            if (info.pDoc != nullptr)
                if (CQuenMarkDoc* pDoc = m_App.DocOfGrouped(*info.pDoc))
                    image.pOpenDoc = &files.Adapter(*pDoc);
            images.push_back(std::move(image));
        }
        RunOpenSteps(files, BuildGroupOpen(images, nGroup, MakeId(files, pRunning)));
    }
    tMakeId MakeId(CAppFileCmds& files, CScriptProcessor* pRunning)
    {
        return [this, &files, pRunning](const std::string& strPrefix, IFileCmdDoc* pDoc) {
            CQuenMarkDoc* pOpen = files.DocOf(pDoc);
            return CScriptProcessor::MakeScriptID(*this, pRunning, strPrefix, pOpen ? &pOpen->Model() : nullptr);
        };
    }
    // Hands the steps to the waiting script as commands of its own, or lets
    // it go on when there is nothing to open.
    void RunOpenSteps(CAppFileCmds& files, const tOpenSteps& steps)
    {
        CScriptProcessor* pRunning = m_App.m_pScript ? m_App.m_pScript->RunningProcessor() : nullptr;
        // The script thread waits for this request: its log is free.
        if (pRunning != nullptr)
            for (const std::string& strNote : steps.notes)
                pRunning->Note(strNote);
        auto pCommands = std::make_unique<CScriptProcessor>(m_App.m_pScript->ThreadHost());
        const bool bAny = AppendOpenSteps(*pCommands, steps, [&files](IFileCmdDoc* p) -> CQuenMarkDocData* {
            CQuenMarkDoc* pDoc = files.DocOf(p);
            return pDoc ? &pDoc->Model() : nullptr;
        });
        if (!bAny || !m_App.m_pScript->RunCommandSequence(std::move(pCommands), false))
            ContinueScript();
    }

    // The script's SaveAll: the images the script opened, made or named are
    // saved into the directory as File > Save All saves them; the command's
    // copy and keep-existing flags decide which, and what was reloaded and
    // saved goes to the script's log.
    int SaveAll(int nGroup, const std::string& strDir)
    {
        CScriptProcessor* pProcessor = m_App.m_pScript ? m_App.m_pScript->RunningProcessor() : nullptr;
        CScriptCmd* pCmd = pProcessor ? pProcessor->CurrentCommand() : nullptr;
        std::vector<std::string> echo;
        tSaveAllScript script;
        script.pParms = pCmd ? &pCmd->m_Parms : nullptr;
        script.pEcho = &echo;
        tSaveAllRequest request;
        request.strDirectory = strDir;
        request.bCopyElsewhere = true;
        CAppFileCmds files(m_App.FileCmdHooks());
        SaveImagesToDirectory(files, nGroup, request, m_App.m_Model.m_Settings.strCameraRawSuffixes, &script);
        // The script thread waits in this request: its log is free.
        if (pProcessor != nullptr)
            for (const std::string& strLine : echo)
                pProcessor->EchoLine(strLine);
        // A save that failed has shown its reason; the script learns of it.
        return files.FailedSaves() > 0 ? GuiResultNoImage : GuiResultOk;
    }

    CQuenMarkApp& m_App;
    CScriptRequests m_Requests;
    int m_nRequestResult = GuiResultOk;
};

CQuenMarkApp::CQuenMarkApp(std::vector<std::string> params)
    : m_Params(std::move(params)), m_Images([this](const std::string& strText) { ShowMessage(strText); })
{
    SetAppName("QuenMark");
    SetVendorName("QuenMark");
}

CQuenMarkApp::~CQuenMarkApp() = default;

bool CQuenMarkApp::OnInit()
{
    // wx's own command-line parsing is not used: the program has its own.
    wxLog::SetLogLevel(wxLOG_Info);
    ReleaseMenuBarKey();
    m_pHandOver = std::make_unique<CGuiHandOver>();
    m_pHandOver->SetWakeUp([this] { CallAfter([this] { m_pHandOver->Serve(); }); });
    CGuiAppServices::tHooks hooks;
    hooks.settings = [this]() -> const tCoreSettings& { return m_Model.m_Settings; };
    hooks.frame = [this] { return m_pMainFrame; };
    hooks.scriptState = [this] {
        tBoxScriptState state;
        state.bScriptThreadAlive = m_pScript && m_pScript->PeekScriptRunning();
        state.bCmdSequence = m_Model.m_bCmdSequence || (m_pScript && m_pScript->IsCmdSequence());
        state.nBoxPolicy = static_cast<unsigned>(m_Model.m_nBoxPolicy);
        return state;
    };
    hooks.operationIdle = [this] { return IsOperationIdle(); };
    hooks.help = [this](unsigned nContext) { ShowHelp(HelpPageOfContext(nContext)); };
    // No to all in the save question of one of several closing images: the
    // others close without asking.
    hooks.noToAll = [this] {
        if (m_Model.m_bClosing)
            m_Model.m_bNoToAll = true;
    };
    hooks.stopCachePass = [this](bool bWait) { StopDisplayCachePass(bWait); };
    hooks.failure = [this](const std::string&, const std::string& strText) {
        if (m_pScript)
            m_pScript->NoteGuiFailure(strText);
    };
    m_pServices = std::make_unique<CGuiAppServices>(*m_pHandOver, std::move(hooks));
    m_pHelpRouter = std::make_unique<CHelpButtonRouter>([this](const std::string& strPage) { ShowHelp(strPage); });
    m_pBoxesInstall = std::make_unique<CMessageBoxesInstall>(*m_pServices);
    m_pImagesAdapter = std::make_unique<CDocImagesArray>(m_Images);
    m_pStore = std::make_unique<CFileProfileStore>(CFileProfileStore::DefaultFile());
    // A settings file that could not be read whole is said once: it has been
    // kept aside and is written anew.
    if (const std::string& strProblem = m_pStore->Problem(); !strProblem.empty())
        m_pServices->AppMessageBox(strProblem, "QuenMark", MbOk | MbIconExclamation);
    m_pLifecycle = std::make_unique<CAppLifecycle>(m_Model, *this, *m_pStore, InstallDir());
    LoadProgramResources();

    Bind(wxEVT_IDLE, &CQuenMarkApp::OnIdleWork, this);
    m_bStarted = true;
    return m_pLifecycle->InitInstance(m_Params);
}

int CQuenMarkApp::Finish()
{
    if (!m_bStarted)
        return 1;
    // Boxes asked for from now on answer their default.
    m_pHandOver->ShutDown();
    m_LinkTimer.Stop();
    m_SinkTimer.Stop();
    if (m_pMainFrame) {
        // A start-up that failed after the frame was made leaves it open.
        m_pMainFrame->Destroy();
    }
    const int nCode = m_pLifecycle->ExitInstance();
    // The frames go first (their pending deletion), then the documents.
    DeletePendingObjects();
    if (m_pDocManager) {
        m_pDocManager->Clear(true);
        m_pDocManager.reset();
    }
    m_pHelpRouter.reset();
    m_pHelp.reset();
    // Abandons a request still running and joins its thread.
    m_pUpdateCheck.reset();
    return nCode;
}

// ---- Start-up and shut-down ----

bool CQuenMarkApp::CheckFirstInstance()
{
    if (!m_Link.Claim())
        return false;
    m_LinkTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (g_bQuitRequested.load() && m_pMainFrame) {
            // A signal ends the program as closing its window would; modal
            // dialogs are answered first, and the close follows once their
            // loops have returned.
            if (EndModalDialogs()) {
                // A native dialog that ignores its end would hold the
                // close for ever: after ten seconds the program ends at once.
                if (++m_nQuitTicks > 50) {
                    std::fprintf(stderr, "quenmark: a dialog did not close; ending at once\n");
                    std::fflush(stderr);
                    ::_exit(128 + SIGTERM);
                }
                return;
            }
            g_bQuitRequested.store(false);
            // Nobody is asked anything from now on: boxes answer their
            // defaults, a running operation is terminated and modified
            // images are not saved.
            m_bQuitBySignal = true;
            m_pServices->SetUnattended(true);
            m_pMainFrame->Close(true);
            return;
        }
        if (m_Link.PollRaise() && m_pMainFrame) {
            if (m_pServices->Unattended())
                std::fprintf(stderr, "quenmark: brought forward by another start\n");
            if (m_pMainFrame->IsIconized())
                m_pMainFrame->Iconize(false);
            m_pMainFrame->Raise();
            m_pMainFrame->RequestUserAttention();
        }
    });
    m_LinkTimer.Start(200);
    return true;
}

int CQuenMarkApp::ProcessorCount()
{
    return static_cast<int>(std::thread::hardware_concurrency());
}

void CQuenMarkApp::LoadRecentFiles()
{
    m_RecentFiles.clear();
    for (int i = 1; i <= CQuenMarkDocManager::kRecentFiles; ++i)
        if (auto strFile = m_pStore->ReadString(kRecentSection, "File" + std::to_string(i));
            strFile && !strFile->empty())
            m_RecentFiles.push_back(*strFile);
}

void CQuenMarkApp::SaveRecentFiles()
{
    if (!m_pDocManager)
        return;
    wxFileHistory* pHistory = m_pDocManager->GetFileHistory();
    const std::size_t nCount = pHistory ? pHistory->GetCount() : 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(CQuenMarkDocManager::kRecentFiles); ++i) {
        const std::string strKey = "File" + std::to_string(i + 1);
        m_pStore->WriteString(kRecentSection, strKey,
                              i < nCount ? pHistory->GetHistoryFile(i).utf8_string() : std::string());
    }
    m_pStore->Flush();
}

void CQuenMarkApp::EnableSplash()
{
    m_bSplash = !EnvSet("QUENMARK_NO_SPLASH") && !m_pServices->Unattended();
}

void CQuenMarkApp::ReportUsage(const std::string& strLine)
{
    std::fprintf(stderr, "%s\n", strLine.c_str());
}

void CQuenMarkApp::ReportStartupFailure(const std::string& strWhat)
{
    std::fprintf(stderr, "quenmark: start-up failed: %s\n", strWhat.c_str());
}

bool CQuenMarkApp::CreateDocumentManager()
{
    tDocServices services{m_pServices.get(), this, m_pImagesAdapter.get(), &m_History, &m_Memory};
    m_pDocManager =
        std::make_unique<CQuenMarkDocManager>(services, [this] { return m_Model.m_Settings.strCameraRawSuffixes; });
    // Every document is shown by the program's image view.
    m_pViewHost = std::make_unique<CViewHost>(*this);
    m_pDocManager->SetCanvasFactory(
        [this](wxWindow* pFrame, CQuenMarkDoc& doc) { return MakeImageView(pFrame, *m_pViewHost, *this, doc); },
        [this](wxWindow* pCanvas, CQuenMarkDoc& doc, bool bFirst) {
            UpdateImageView(pCanvas, bFirst);
            // A new image may share its name with open ones: their tabs now
            // say which folder each comes from. The other tabs keep theirs.
            if (bFirst)
                for (CQuenMarkDoc* pOther : DocsSharingTabTitle(doc, AllDocs()))
                    if (CQuenMarkView* pView = ViewOfDocument(*pOther))
                        pView->UpdateTitle();
        });
    // The list is stored newest first; adding puts each at the top.
    for (auto it = m_RecentFiles.rbegin(); it != m_RecentFiles.rend(); ++it)
        m_pDocManager->AddFileToHistory(wxString::FromUTF8(*it));
    return true;
}

bool CQuenMarkApp::CreateMainFrame()
{
    m_pMainFrame = new CMainFrame(m_pDocManager.get(), *this);
    // The frame is deleted by wx after its close; nothing may use it then.
    m_pMainFrame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() == m_pMainFrame) {
            m_pMainFrame = nullptr;
            m_pGroupsMgr = nullptr;  // its child
        }
    });
    m_pDocManager->SetParentFrame(m_pMainFrame);
    SetTopWindow(m_pMainFrame);
    BindCommands();
    return true;
}

void CQuenMarkApp::AcceptDroppedFiles()
{
    // Dropped files open like files of the Open dialog, not while a script runs.
    m_pMainFrame->AcceptDroppedFiles([this] { return AppCommandState(tAppCmd::Open, UiState()).bEnable; },
                                     [this](const std::vector<std::string>& paths) {
                                         if (m_pDocManager)
                                             m_pDocManager->OpenFiles(paths);
                                     });
}

std::string CQuenMarkApp::CurrentDirectory()
{
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

void CQuenMarkApp::SetCurrentDirectory(const std::string& strDir)
{
    std::error_code ec;
    std::filesystem::current_path(strDir, ec);
}

std::string CQuenMarkApp::GroupsFilePath()
{
    return ::GroupsFilePath();
}

void CQuenMarkApp::LoadGroupsFile()
{
    if (!m_Model.m_strGroupsFile.empty())
        m_Images.ReadGroupsFile(m_Model.m_strGroupsFile);
}

void CQuenMarkApp::WriteGroupsFile()
{
    if (!m_Model.m_strGroupsFile.empty())
        m_Images.WriteGroupsFile(m_Model.m_strGroupsFile);
}

void CQuenMarkApp::CreateGroupsManager()
{
    m_pGroupsMgr = new CGroupsMgrFrame(m_pMainFrame, m_Images, *this, *this,
                                       [this](bool bShown) { m_Model.m_bGroupsMgrShown = bShown; });
    // Its placement is kept for the next run, like the main frame's.
    auto keep = [this](wxEvent& event) {
        event.Skip();
        if (m_pGroupsMgr && !m_pGroupsMgr->IsIconized()) {
            const wxRect rc = m_pGroupsMgr->GetRect();
            m_Model.m_GroupsMgrPlacement.rcNormal = {rc.x, rc.y, rc.x + rc.width, rc.y + rc.height};
        }
    };
    m_pGroupsMgr->Bind(wxEVT_MOVE, keep);
    m_pGroupsMgr->Bind(wxEVT_SIZE, keep);
}

void CQuenMarkApp::DestroyGroupsManager()
{
    // The Groups Manager is a child of the main frame and goes with it.
    m_pGroupsMgr = nullptr;
}

void CQuenMarkApp::ApplyPlacements(const tLoadedSettings& loaded)
{
    if (loaded.rcMainFrame)
        m_pMainFrame->ApplyPlacement(tWindowPlacement{*loaded.rcMainFrame, loaded.nMainShowCmd});
    if (loaded.rcGroupsMgr && m_pGroupsMgr) {
        // The Groups Manager comes back where it was left, as long as that
        // is on a display.
        const tWindowRect& r = *loaded.rcGroupsMgr;
        const wxRect rc = OnADisplay(wxRect(r.nLeft, r.nTop, r.nRight - r.nLeft, r.nBottom - r.nTop));
        if (!rc.IsEmpty()) {
            m_pGroupsMgr->SetSize(rc);
            m_Model.m_GroupsMgrPlacement.rcNormal = {rc.x, rc.y, rc.x + rc.width, rc.y + rc.height};
        }
    }
}

void CQuenMarkApp::CreateWorkerControl()
{
    tOpnThreadProcTable procs{};
    AddRegistrationWorkers(procs);
    AddImageOperationWorkers(procs);
    m_pSink = std::make_unique<CGuiMsgSink>(*m_pHandOver, m_Router);
    m_pQueueSeams = std::make_unique<CQueueSeams>(*this);
    // The queue sees the script thread from its start, so the script's
    // control is made here, before the queue.
    m_pScriptSide = std::make_unique<CScriptSide>(*this);
    m_pScript = std::make_unique<CScriptControl>(*m_pScriptSide, *m_pScriptSide, *m_pHandOver,
                                                 tScriptBoxPolicy{m_pServices->Unattended()});
    m_pScriptBridge = std::make_unique<CScriptOpnBridge>(*m_pScript);
    // The group and folder operations build command sequences from the
    // program's documents, which they ask about through the GUI thread.
    tAppBulkServices bulk;
    bulk.runningProcessor = [this] { return m_pScript ? m_pScript->RunningProcessor() : nullptr; };
    bulk.findCalibration = [this](CQuenMarkDocData& source, CQuenMarkDocData& ref, bool bLinear) {
        return m_pLaunch ? m_pLaunch->FindCalibration(source, ref, bLinear) : nullptr;
    };
    m_pBulkHost = std::make_unique<CAppBulkHost>(*m_pScriptSide, *m_pHandOver, m_Images, std::move(bulk));
    InstallBulkWorkers(procs, *m_pBulkHost);
    m_pQueue = std::make_unique<COpnQueue>(
        procs, tOpnQueueSeams{m_pQueueSeams.get(), m_pScriptBridge.get(), m_pQueueSeams.get(), m_pServices.get()},
        *m_pHandOver, *m_pSink, m_Model.m_nProcessors);
    tAppLaunchServices services;
    services.pScript = this;
    services.isScriptThreadAlive = [this] { return m_pScript && m_pScript->IsScriptThreadAlive(); };
    services.continueScript = [this] {
        if (m_pScript)
            m_pScript->ContinueScript();
    };
    services.setLastGuiResult = [this](int n) {
        if (m_pScript)
            m_pScript->SetLastGuiResult(n);
    };
    services.messageBox = [this](const std::string& strText, const std::string& strCaption, unsigned nFlags) {
        return m_pServices->AppMessageBox(strText, strCaption, nFlags);
    };
    services.setStatus = [this](const std::string& strText) { m_pServices->SetStatusText(strText); };
    services.setProgress = [this](int nPos, int nTotal) { m_pServices->SetProgress(nPos, nTotal, false); };
    services.isMainFrameClosing = [this] { return IsMainFrameClosing(); };
    services.registerViewSetting = [this] { return m_Model.m_Settings.nRegisterView; };
    services.setBoxPolicy = [this](unsigned n) { m_Model.m_nBoxPolicy = static_cast<int>(n); };
    services.defaultParms = [this]() -> const COpnParms& { return m_Model.m_DefaultOpnParms; };
    services.interpolationSetting = [this] { return m_Model.m_Settings.nInterpolation; };
    services.pHistory = &m_History;
    services.forgetScriptDoc = [this](CQuenMarkDocData& doc) {
        if (m_pScript)
            m_pScript->RemoveDocIDs(&doc);
    };
    services.runCommandSequence = [this](std::unique_ptr<CScriptProcessor> pCommands) {
        if (m_pScript)
            m_pScript->RunCommandSequence(std::move(pCommands), true);
    };
    services.scriptThreadHost = [this]() -> IScriptHost* { return m_pScript ? &m_pScript->ThreadHost() : nullptr; };
    services.pDocs = m_pDocManager.get();
    services.groupOf = [this](int nIndex) { return m_pImagesAdapter ? m_pImagesAdapter->GroupOf(nIndex) : -1; };
    services.overlappingDocs = [this](CQuenMarkDoc& doc) {
        return ViewPartnerCandidates(AllDocs(), *m_pImagesAdapter, doc.Model(), true, false);
    };
    services.groupName = [this](int nGroup) {
        return m_pImagesAdapter ? m_pImagesAdapter->GroupName(nGroup).value_or(std::string()) : std::string();
    };
    services.showImage = [this](CQuenMarkDoc& doc) { ShowImage(doc); };
    services.setResultInMultiple = [this](bool b) { m_Model.m_bResultInMultiple = b; };
    services.starsViewSetting = [this] { return m_Model.m_Settings.nStarsView; };
    services.viewRevertSetting = [this] { return m_Model.m_Settings.bViewRevert; };
    m_pLaunch = std::make_unique<CAppLaunch>(*m_pQueue, m_Router, std::move(services));
    ConnectLaunches();
    m_SinkTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_pSink->Tick(); });
    m_SinkTimer.Start(16);
}

std::vector<CQuenMarkDoc*> CQuenMarkApp::AllDocs() const
{
    return m_pDocManager ? m_pDocManager->Documents() : std::vector<CQuenMarkDoc*>{};
}

const CDocRegistry& CQuenMarkApp::DocRegistry() const
{
    static const CDocRegistry kNone;
    return m_pDocManager ? m_pDocManager->Registry() : kNone;
}

void CQuenMarkApp::ConnectLaunches()
{
    m_pLaunch->SetStateSource(
        [this](CQuenMarkDoc& doc, tViewCmdState& s) { FillViewCmdState(s, doc, AllDocs(), *m_pImagesAdapter); });
    tLaunchDialogServices services;
    // The reference list leaves out the images this one was already
    // calibrated against with the present settings.
    services.calibrationDone = [this](ILaunchDoc& image, ILaunchDoc& reference, bool bLinear) {
        return m_History.FindCalibration(CAppLaunchDoc::ModelOf(image), CAppLaunchDoc::ModelOf(reference), bLinear,
                                         m_Model.m_Settings.nInterpolation) != nullptr;
    };
    services.preprocessCandidates = [this](ILaunchDoc& frame) {
        std::vector<ILaunchDoc*> docs;
        const auto* pFrame = dynamic_cast<CAppLaunchDoc*>(&frame);
        if (pFrame == nullptr || !m_pDocManager || !m_pLaunch)
            return docs;
        for (CQuenMarkDoc* pDoc : m_pDocManager->Documents())
            if (pDoc != &pFrame->Doc() && pDoc->Model().m_bImageLoaded &&
                pFrame->Doc().Model().AreImagesCompatible(pDoc->Model()))
                docs.push_back(&m_pLaunch->LaunchDoc(*pDoc));
        return docs;
    };
    services.workingDir = [this] { return m_Model.m_strWorkingDir; };
    services.setWorkingDir = [this](const std::string& strDir) { m_Model.m_strWorkingDir = strDir; };
    // The registration dialog sees the open documents and the groups.
    if (m_pDocManager) {
        m_pRegisterDlgEnv = std::make_unique<CAppRegisterDlgEnv>(
            *m_pDocManager, m_Images, m_History,
            [this](const std::string& strText, const std::string& strCaption, unsigned nFlags) {
                return m_pServices->AppMessageBox(strText, strCaption, nFlags);
            });
        SetRegisterDialogServices(services, *m_pRegisterDlgEnv, *m_pLaunch);
    }
    m_pLaunchDialogs = std::make_unique<COpnLaunchDialogs>(m_pMainFrame, *m_pLaunch, std::move(services));
    m_pLaunch->SetDialogs(m_pLaunchDialogs.get());
}

bool CQuenMarkApp::StartDisplayCacheThread()
{
    try {
        m_pCacheThread = std::make_unique<CDisplayCacheThread>();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "quenmark: the display-cache thread could not start: %s\n", e.what());
        return false;
    }
    return true;
}

void CQuenMarkApp::StopDisplayCacheThread()
{
    // A running pass ends at its next row; the thread is joined here.
    if (m_pCacheThread)
        m_pCacheThread->Quit();
    m_pCacheThread.reset();
}

void CQuenMarkApp::StopDisplayCachePass(bool bWait)
{
    if (m_pCacheThread)
        m_pCacheThread->StopPass(bWait);
}

void CQuenMarkApp::KickDisplayCache()
{
    if (!m_pCacheThread || !m_pDocManager || !m_pCacheThread->IsIdle())
        return;
    std::vector<tCacheCandidate> candidates;
    for (CQuenMarkDoc* pDoc : m_pDocManager->Documents()) {
        CImageData* pImage = pDoc->Model().m_pImageData.get();
        const CQuenMarkView* pView = ViewOfDocument(*pDoc);
        if (pImage != nullptr && pView != nullptr)
            candidates.push_back({pImage, pView->RawAsRGB()});
    }
    std::vector<CImageData*> images = CachePassImages(candidates);
    // Nothing to fill: the thread is not woken.
    if (!images.empty())
        KickDisplayCachePass(*m_pCacheThread, !IsOperationIdle(), m_Model.m_bDisplayDialogOpen, std::move(images));
}

void CQuenMarkApp::StopOperationWorker()
{
    if (m_pQueue)
        m_pQueue->ShutDown();
}

void CQuenMarkApp::ReleaseThreadResources()
{
    m_SinkTimer.Stop();
    if (m_pLaunch)
        m_pLaunch->SetDialogs(nullptr);
    m_pLaunchDialogs.reset();
    m_pRegisterDlgEnv.reset();
    m_pLaunch.reset();
    m_pQueue.reset();
    m_pQueueSeams.reset();
    m_pSink.reset();
    m_pBulkHost.reset();
    // The script thread was joined before: its control goes after the queue
    // that held the bridge.
    m_pScriptBridge.reset();
    m_pScript.reset();
    m_pScriptSide.reset();
}

void CQuenMarkApp::CreateScriptControl()
{
    // Relative script paths start from the folder the program started in.
    if (m_pScript)
        m_pScript->SetStartDirectory(std::filesystem::path(CurrentDirectory()));
}

std::optional<int> CQuenMarkApp::JoinScriptThread()
{
    if (!m_pScript)
        return std::nullopt;
    const bool bAlive = m_pScript->IsScriptThreadAlive();
    // Stops a script still running (the user closed the program), serving
    // its requests while it ends.
    m_pScript->ShutDown();
    if (bAlive && m_bScriptFromCommandLine)
        return m_pScript->ExitCode();
    return std::nullopt;
}

void CQuenMarkApp::StopScript()
{
    if (m_pScript)
        m_pScript->StopScript();
}

void CQuenMarkApp::OpenDocumentFile(const std::string& strPath)
{
    m_pDocManager->OpenFiles({strPath});
}

void CQuenMarkApp::ShowWindows(int nShowCmd)
{
    m_pMainFrame->Show(true);
    if (nShowCmd == ShowMaximized)
        m_pMainFrame->Maximize(true);
    else if (nShowCmd == ShowMinimized)
        m_pMainFrame->Iconize(true);
    m_pMainFrame->SetFocus();
    // The Groups Manager comes up over the main window, not behind it.
    if (m_pGroupsMgr && m_Model.m_bGroupsMgrShown) {
        m_pGroupsMgr->ShowWithoutActivating();
        m_pGroupsMgr->Raise();
    }
    if (m_bSplash)
        ShowSplash();
}

std::optional<int> CQuenMarkApp::RunScriptFile(const std::string& strPath)
{
    if (!m_pScript)
        return ScriptExitNothing;
    m_bScriptFromCommandLine = true;
    m_bCommandLineRunOpen = true;
    if (m_pScript->RunScriptFile(strPath, true))
        return std::nullopt;
    // It could not start, or ended at once (its file or log could not be
    // opened): its code ends the program.
    const int nCode = m_pScript->ExitCode();
    if (nCode == ScriptExitOpenFailed)
        std::fprintf(stderr, "quenmark: unable to open script file %s or associated log file\n", strPath.c_str());
    return nCode;
}

// ---- The main frame's host ----

bool CQuenMarkApp::IsOperationBusy() const
{
    return m_pQueue && !m_pQueue->IsIdle();
}

bool CQuenMarkApp::IsOperationIdle() const
{
    return !IsOperationBusy();
}

bool CQuenMarkApp::TerminateOperation()
{
    // The first step of every close of the main frame.
    g_tCloseStart = std::chrono::steady_clock::now();
    return !m_pQueue || m_pQueue->TerminateOperation();
}

void CQuenMarkApp::SetClosing(bool bClosing)
{
    m_Model.m_bNoToAll = false;
    m_Model.m_bClosing = bClosing;
}

// ---- Documents ----

CAppFileCmds::tHooks CQuenMarkApp::FileCmdHooks()
{
    CAppFileCmds::tHooks hooks;
    hooks.docs = [this] { return AllDocs(); };
    hooks.groupOf = [](CQuenMarkDoc& doc) { return doc.Model().Group().value_or(-1); };
    hooks.openFile = [this](const std::string& strPath) {
        return m_pDocManager && !m_pDocManager->OpenFiles({strPath}).empty();
    };
    hooks.messageBox = [this](const std::string& strText, const std::string& strCaption, unsigned nFlags) {
        return m_pServices->AppMessageBox(strText, strCaption, nFlags);
    };
    hooks.setWorkingDir = [this](const std::string& strDir) { m_Model.m_strWorkingDir = strDir; };
    hooks.setClosingSeveral = [this](bool bOn) { SetClosing(bOn); };
    return hooks;
}

CDocLst CQuenMarkApp::OpenDocuments()
{
    CDocLst docs;
    if (m_pDocManager)
        for (CQuenMarkDoc* pDoc : m_pDocManager->Documents())
            docs.push_back(&pDoc->Model());
    return docs;
}

tScriptOperands* CQuenMarkApp::ScriptOperands()
{
    CScriptProcessor* pProcessor = m_pScript ? m_pScript->RunningProcessor() : nullptr;
    CScriptCmd* pCmd = pProcessor ? pProcessor->CurrentCommand() : nullptr;
    if (pCmd == nullptr)
        return nullptr;
    if (!m_bScriptOpsTaken) {
        m_ScriptOps.ints.assign(pCmd->m_Parms.begin(), pCmd->m_Parms.end());
        m_ScriptOps.doubles.assign(pCmd->m_NumOperands.begin(), pCmd->m_NumOperands.end());
        m_bScriptOpsTaken = true;
    }
    return &m_ScriptOps;
}

void CQuenMarkApp::ClearReportNewImageFailure()
{
    if (m_pQueue)
        m_pQueue->m_bReportNewImageFailure = false;
}

std::unique_ptr<tResultRequest> CQuenMarkApp::TakeResultRequest()
{
    CNewImageRec* pRec = m_pQueue ? m_pQueue->TakeNewImageRec() : nullptr;
    if (pRec == nullptr)
        return nullptr;
    auto modelOf = [this](IOpnDoc* pDoc) { return DocRegistry().ModelOf(pDoc); };
    auto pRequest = std::make_unique<tResultRequest>();
    pRequest->nOpnType = static_cast<int>(pRec->m_nType);
    pRequest->nValue = pRec->m_nValue;
    // A registered image joins the group it was registered onto, and a
    // calibrated one its source's group: a group Calibrate takes its earlier
    // results as references for the next frames, and a Combine of the group
    // finds them there.
    if (pRec->m_nType == OpnRegister || pRec->m_nType == OpnCalibrate)
        pRequest->nGroup = pRec->m_nValue;
    pRequest->nChannel = pRec->m_nChannel < 0 ? 0 : pRec->m_nChannel;
    pRequest->pSourceDoc = modelOf(pRec->m_pSource);
    pRequest->pSecondDoc = modelOf(pRec->m_pSecond);
    pRequest->pImageDesc = std::make_unique<CImageDesc>(pRec->m_Desc);
    pRequest->pOpnParms = std::make_unique<COpnParms>(pRec->m_Parms);
    for (IOpnDoc* pDoc : pRec->m_Sources)
        if (CQuenMarkDocModel* pModel = modelOf(pDoc))
            pRequest->docList.push_back(pModel);
    pRequest->templateType = m_NewDocType;
    return pRequest;
}

std::string CQuenMarkApp::MakeTitle(const tResultRequest& request)
{
    std::string strSource;
    if (const CQuenMarkDocModel* pSource = request.pSourceDoc)
        strSource = pSource->m_PathName.empty() ? pSource->m_strName : pSource->m_PathName.filename().string();
    const bool bSplit = request.nOpnType == OpnSplit || request.nOpnType == OpnSplitRaw;
    const int nVariant = bSplit ? request.nChannel : request.nValue;
    std::string strBase, strSuffix, strNumber;
    if (!m_Titles.MakeTitle(strSource, m_Model.m_Settings.strCameraRawSuffixes, request.nOpnType, nVariant, strBase,
                            strSuffix, strNumber))
        return "Untitled";
    return strBase + strSuffix + strNumber;
}

void CQuenMarkApp::ResetMouseTools()
{
    m_Model.m_bZoomInCursor = m_Model.m_bZoomOutCursor = false;
    m_Model.m_bCropCursor = m_Model.m_bCropCursorState = false;
}

// ---- The Groups Manager's host ----

bool CQuenMarkApp::PathExists(const std::string& strPath) const
{
    std::error_code ec;
    return std::filesystem::is_regular_file(strPath, ec);
}

bool CQuenMarkApp::OpenImageFile(const std::string& strPath)
{
    return m_pDocManager && !m_pDocManager->OpenFiles({strPath}).empty();
}

CQuenMarkDoc* CQuenMarkApp::DocOfGrouped(const IGroupedDocument& doc) const
{
    if (!m_pDocManager)
        return nullptr;
    for (CQuenMarkDoc* pDoc : m_pDocManager->Documents())
        if (&m_pImagesAdapter->Grouped(pDoc->Model()) == &doc)
            return pDoc;
    return nullptr;
}

void CQuenMarkApp::ShowImage(CQuenMarkDoc& doc)
{
    if (wxView* pView = doc.GetFirstView())
        if (auto* pFrame = wxDynamicCast(pView->GetFrame(), wxMDIChildFrame)) {
            pFrame->Show();
            pFrame->Activate();
        }
    SelectInGroupsManager(doc.Model().m_nImageIndex);
}

void CQuenMarkApp::SelectInGroupsManager(int nImageIndex)
{
    if (m_pGroupsMgr && nImageIndex >= 0)
        m_pGroupsMgr->SelectImage(nImageIndex);
}

void CQuenMarkApp::ShowMultiple(IGroupedDocument& doc, IGroupedDocument* pPartner)
{
    CQuenMarkDoc* pDoc = DocOfGrouped(doc);
    CQuenMarkView* pView = pDoc ? ViewOfDocument(*pDoc) : nullptr;
    if (pView == nullptr)
        return;
    CQuenMarkDoc* pPartnerDoc = pPartner ? DocOfGrouped(*pPartner) : nullptr;
    pView->ShowMultipleFromGroups(pPartnerDoc ? &pPartnerDoc->Model() : nullptr);
}

bool CQuenMarkApp::IsUsedByScript(const IGroupedDocument& doc) const
{
    // The used-by-script mark: a document the running script or command
    // sequence names is not to be moved or closed from the tree.
    const CQuenMarkDoc* pDoc = DocOfGrouped(doc);
    return pDoc != nullptr && pDoc->Model().m_bRequired;
}

void CQuenMarkApp::BringToFront(IGroupedDocument& doc)
{
    if (CQuenMarkDoc* pDoc = DocOfGrouped(doc))
        if (wxView* pView = pDoc->GetFirstView())
            if (auto* pFrame = wxDynamicCast(pView->GetFrame(), wxMDIChildFrame))
                pFrame->Activate();
}

std::optional<std::string> CQuenMarkApp::FindFile(const std::string& strName)
{
    // One filter: every kind of image the program opens.
    const std::vector<tFileFilter> filters = OpenFileFilters(m_Model.m_Settings.strCameraRawSuffixes);
    wxFileDialog dlg(m_pMainFrame, "Find File", wxEmptyString, wxString::FromUTF8(strName),
                     wxString::FromUTF8(FilterWildcard({filters.front()})), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK)
        return std::nullopt;
    return dlg.GetPath().utf8_string();
}

void CQuenMarkApp::ShowMessage(const std::string& strText)
{
    m_pServices->AppMessageBox(strText, "QuenMark", MbOk | MbIconExclamation);
}

void CQuenMarkApp::AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags)
{
    m_pServices->AppMessageBox(strText, strCaption, nFlags);
}

void CQuenMarkApp::RenameDocument(IGroupedDocument& doc, const std::string& strName)
{
    if (CQuenMarkDoc* pDoc = DocOfGrouped(doc)) {
        pDoc->Model().m_strName = strName;
        pDoc->SyncTitle();
    }
}

IGroupedDocument* CQuenMarkApp::OtherOpenDocOfGroup(const IGroupedDocument& doc, int nGroup)
{
    if (!m_pDocManager)
        return nullptr;
    for (CQuenMarkDoc* pDoc : m_pDocManager->Documents()) {
        IGroupedDocument& grouped = m_pImagesAdapter->Grouped(pDoc->Model());
        if (&grouped != &doc && pDoc->Model().Group() == nGroup)
            return &grouped;
    }
    return nullptr;
}

// ---- Script requests ----

void CQuenMarkApp::OnScriptExit(int nExitCode)
{
    if (m_pMainFrame)
        m_pMainFrame->Close(true);
    m_Model.m_nExitCode = nExitCode;
}

// ---- Commands, states and idle work ----

tAppUiState CQuenMarkApp::UiState() const
{
    tAppUiState s;
    s.nOpnState = m_pQueue ? static_cast<int>(m_pQueue->State()) : 0;
    s.bCmdSequence = m_Model.m_bCmdSequence;
    if (m_pScript) {
        const CScriptControl::tUiState script = m_pScript->UiState();
        s.bScriptThreadAlive = script.bAlive;
        s.bScriptPaused = script.bPaused;
        s.bScriptOpnWait = script.bOpnWait;
        s.strScriptPath = script.strPath;
        s.bCmdSequence = s.bCmdSequence || m_pScript->IsCmdSequence();
    }
    if (m_pDocManager) {
        for (CQuenMarkDoc* pDoc : m_pDocManager->Documents()) {
            ++s.nOpenImages;
            const CQuenMarkDocModel& m = pDoc->Model();
            const tImageType type = m.m_pImageData ? m.m_pImageData->m_nImageType : ImgNormal;
            if (type != ImgDarkFrame && type != ImgFlatField)
                ++s.nSavableImages;
        }
        if (auto* pDoc = dynamic_cast<CQuenMarkDoc*>(m_pDocManager->GetCurrentDocument()))
            s.bActiveDocHasData = pDoc->Model().HasImageData();
    }
    s.doc = ActiveDocState();
    s.bCropCursor = m_Model.m_bCropCursor;
    s.bZoomInCursor = m_Model.m_bZoomInCursor;
    s.bZoomOutCursor = m_Model.m_bZoomOutCursor;
    s.bGroupCoords = m_Model.m_bGroupCoords;
    s.bGroupsMgrShown = m_Model.m_bGroupsMgrShown;
    s.strPixelReadout = m_Model.m_strPixelReadout;
    return s;
}

void CQuenMarkApp::BindCommands()
{
    CMainFrame& f = *m_pMainFrame;
    // The document manager sees the frame's commands first (and would
    // answer Open by itself), so the states are answered there.
    BindAppCommandStates(*m_pDocManager, [this] { return UiState(); });
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ToggleGroupsManager(); }, XRCID("ID_VIEW_GROUPS_MANAGER"));
    // The tools and group coordinates: the active view switches them (and
    // updates its cursors); with none the application's state alone.
    m_pMenuHost = std::make_unique<CMenuHost>(*this);
    f.Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (!RunToolInActiveView(*m_pMenuHost, CmdGroupCoordinates))
                m_Model.m_bGroupCoords = !m_Model.m_bGroupCoords;
        },
        XRCID("ID_VIEW_GROUP_COORDS"));
    // The zoom-in, zoom-out and crop cursors exclude each other: where no
    // view takes the command, choosing one toggles it and drops the others.
    struct tCursorCommand {
        const char* szId;
        tViewCommand cmd;
        bool CAppModel::*pFlag;
    };
    static constexpr tCursorCommand kCursors[] = {
        {"ID_VIEW_ZOOM_IN_CURSOR", CmdZoomInCursor, &CAppModel::m_bZoomInCursor},
        {"ID_VIEW_ZOOM_OUT_CURSOR", CmdZoomOutCursor, &CAppModel::m_bZoomOutCursor},
        {"ID_VIEW_CROP_CURSOR", CmdCropMaskCursor, &CAppModel::m_bCropCursor},
    };
    for (const tCursorCommand& chosen : kCursors)
        f.Bind(
            wxEVT_MENU,
            [this, &chosen](wxCommandEvent&) {
                if (RunToolInActiveView(*m_pMenuHost, chosen.cmd))
                    return;
                const bool bOn = !(m_Model.*chosen.pFlag);
                for (const tCursorCommand& cursor : kCursors)
                    m_Model.*cursor.pFlag = false;
                m_Model.*chosen.pFlag = bOn;
            },
            XRCID(chosen.szId));
    BindFileCommands();
    // The Operations commands on the active image, and the Image menu's
    // commands in its view.
    BindOperationCommands(f, *m_pMenuHost);
    BindViewCommands(f, *m_pMenuHost);
    f.Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (m_pQueue)
                m_pQueue->OnStop();
        },
        XRCID("ID_OPN_STOP"));
    f.Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (m_pQueue)
                m_pQueue->PauseOperation();
        },
        XRCID("ID_OPN_PAUSE"));
    f.Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (m_pQueue)
                m_pQueue->ResumeOperation();
        },
        XRCID("ID_OPN_RESUME"));
    f.Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_pQueue && m_pQueue->CanStop()); },
        XRCID("ID_OPN_STOP"));
    f.Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_pQueue && m_pQueue->CanPause()); },
        XRCID("ID_OPN_PAUSE"));
    f.Bind(
        wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_pQueue && m_pQueue->CanResume()); },
        XRCID("ID_OPN_RESUME"));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, wxID_ABOUT);
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShowPreferences(); }, wxID_PREFERENCES);
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { UpdateCheck().CheckForUpdates(); }, XRCID("ID_HELP_CHECK_UPDATES"));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShowCredits(); }, XRCID("ID_HELP_CREDITS"));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShowHelp(kHelpPageContents); }, wxID_HELP);
}

void CQuenMarkApp::ToggleGroupsManager()
{
    m_Model.m_bGroupsMgrShown = !m_Model.m_bGroupsMgrShown;
    if (!m_pGroupsMgr)
        return;
    if (m_Model.m_bGroupsMgrShown)
        m_pGroupsMgr->ShowWithoutActivating();
    else
        m_pGroupsMgr->Hide();
}

void CQuenMarkApp::OnIdleWork(wxIdleEvent& event)
{
    event.Skip();
    if (!m_pMainFrame)
        return;
    if (!m_bFirstIdleSeen) {
        m_bFirstIdleSeen = true;
        if (EnvSet("QUENMARK_TIMING"))
            std::fprintf(stderr, "quenmark: first idle after %.4f s\n", SecondsSince(g_tStart));
    }
    // The application's pane texts, with the active view's own.
    std::optional<tPaneTexts> viewPanes;
    if (m_pMenuHost)
        if (CQuenMarkDoc* pActive = m_pMenuHost->ActiveDocument())
            if (const CQuenMarkView* pView = ViewOfDocument(*pActive))
                viewPanes = pView->Panes();
    ApplyAppPanes(*m_pMainFrame, UiState(), viewPanes ? &*viewPanes : nullptr);
    KickDisplayCache();
    // The group cursors go once the mouse has left the frames of their group.
    if (m_Model.m_bGroupCoords && m_pDocManager) {
        const std::vector<CQuenMarkDoc*> docs = m_pDocManager->Documents();
        const wxPoint pt = wxGetMousePosition();
        if (!GroupFramesContain(docs, *m_pImagesAdapter, m_Model.m_nCursorGroup, pt.x, pt.y)) {
            ClearGroupCursors(docs, *m_pImagesAdapter, m_Model.m_nCursorGroup);
            m_Model.m_strPixelReadout.clear();
        }
    }
}

// ---- About, Credits, splash, help ----

void CQuenMarkApp::ShowPreferences()
{
    if (!m_pPrefsHost)
        m_pPrefsHost = std::make_unique<CPrefsHost>(*this);
    RunPreferencesCommand(*m_pPrefsHost, m_Model.m_Settings, *m_pStore);
}

CUpdateCheck& CQuenMarkApp::UpdateCheck()
{
    if (!m_pUpdateCheck) {
        m_pLinks = std::make_unique<CBrowserLinkOpener>();
        m_pPoster = std::make_unique<CWxGuiPoster>();
        m_pUpdateUi = std::make_unique<CWxUpdateUi>(m_pMainFrame, *m_pLinks);
        m_pUpdateCheck =
            std::make_unique<CUpdateCheck>(LoadUpdateSettings(*m_pStore), *m_pUpdateUi, *m_pPoster, GetBuildNumber());
    }
    return *m_pUpdateCheck;
}

void CQuenMarkApp::CheckUpdatesAtStartup()
{
    UpdateCheck().CheckAtStartup();
}

void CQuenMarkApp::ShowAbout()
{
    CAboutDlg dlg(m_pMainFrame);
    dlg.ShowModal();
}

void CQuenMarkApp::ShowCredits()
{
    CCreditsDlg dlg(m_pMainFrame);
    dlg.ShowModal();
}

void CQuenMarkApp::ShowSplash()
{
    ShowSplashWindow(m_pMainFrame);
}

void CQuenMarkApp::ShowHelp(const std::string& strPage)
{
    if (!m_pHelp) {
        const std::optional<std::filesystem::path> book = FindHelpBook(InstallDir());
        auto pHelp = std::make_unique<CHelpViewer>(m_pMainFrame);
        if (!book || !pHelp->AddBook(wxFileName(wxString::FromUTF8(book->string())), false)) {
            m_pServices->AppMessageBox("The help book could not be found.", "Help", MbOk | MbIconExclamation);
            return;
        }
        m_pHelp = std::move(pHelp);
    }
    // A section of a page follows its file name.
    const std::size_t nHash = strPage.find('#');
    const std::string strFile =
        nHash == std::string::npos ? strPage + ".html" : strPage.substr(0, nHash) + ".html" + strPage.substr(nHash);
    m_pHelp->Display(wxString::FromUTF8(strFile));
}

int RunQuenMark(int argc, char** argv)
{
    std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
    // A refused command line ends before any window, lock or file is touched.
    const CQMCommandLineInfo info = ParseCommandLine(params);
    if (!info.m_bParseOK) {
        std::fprintf(stderr, "%s\n", CommandLineUsage(info.m_strError).c_str());
        return kExitUsage;
    }
    struct sigaction quit {};
    quit.sa_handler = OnQuitSignal;
    sigemptyset(&quit.sa_mask);
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(nSignal, &quit, nullptr);
    ReportToStandardErrorWhenUnattended();
    wxApp::SetInstance(new CQuenMarkApp(params));
    int nArgc = argc;
    if (!wxEntryStart(nArgc, argv)) {
        std::fprintf(stderr, "quenmark: the display could not be opened\n");
        return 1;
    }
    auto* pApp = static_cast<CQuenMarkApp*>(wxApp::GetInstance());
    if (pApp->CallOnInit())
        pApp->OnRun();
    const int nCode = pApp->Finish();
    wxEntryCleanup();
    if (EnvSet("QUENMARK_TIMING") && g_tCloseStart != std::chrono::steady_clock::time_point{})
        std::fprintf(stderr, "quenmark: shut-down took %.4f s\n", SecondsSince(g_tCloseStart));
    return nCode;
}
