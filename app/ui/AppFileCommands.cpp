// The File menu: the commands on many images or on none (Open, Open Group,
// Close All, Save All, Execute Script, the camera-raw suffixes) and the
// active image's own commands that need the application (Save As with its
// options, Import and Clear Metrics, Release and Reload Image Data, the FITS
// header), with the states that enable them.

#include "app/FileCommands.h"
#include "app/ui/AppCommandBinder.h"
#include "app/ui/AppFileCmds.h"
#include "app/ui/HelpBook.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/dialogs/FileDialogModels.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "documents/ui/dialogs/FileCommandDlgs.h"
#include "documents/ui/dialogs/FileDialogPanels.h"
#include "documents/ui/dialogs/FileMenuDlgs.h"
#include "imagedata/FileTypes.h"
#include "imagefiles/FITSParms.h"
#include "imagefiles/ui/FITSHeaderDlg.h"

#include <wx/filedlg.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Two paths name the same file when their full forms agree without regard
// to case (a name differing only in case would still be confused by the
// user, and by file systems that ignore case).
bool SamePathIgnoringCase(const fs::path& a, const fs::path& b)
{
    // weakly_canonical resolves links and dots yet accepts a path whose last parts do not exist,
    // as with a new file name. If it fails, the path is only tidied as text. "/data/x/../M31.fit"
    // and "/data/m31.FIT" both become "/data/m31.fit" when no links are involved.
    auto key = [](const fs::path& path) {
        std::error_code ec;
        fs::path full = fs::weakly_canonical(path, ec);
        if (ec)
            full = path.lexically_normal();
        std::string str = full.generic_string();
        // The unsigned char parameter keeps bytes above 127 within the range tolower accepts.
        std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
        return str;
    };
    return key(a) == key(b);
}

}  // namespace

CQuenMarkDoc* CQuenMarkApp::ActiveDoc() const
{
    // Null without a document manager, without a current document, or when the current one is of
    // another class; callers must test for it.
    return m_pDocManager ? dynamic_cast<CQuenMarkDoc*>(m_pDocManager->GetCurrentDocument()) : nullptr;
}

tActiveDocState CQuenMarkApp::ActiveDocState() const
{
    return DocState(ActiveDoc());
}

tActiveDocState CQuenMarkApp::DocState(const CQuenMarkDoc* pDoc)
{
    // Without a document every flag stays false, which disables the File commands of the active
    // image.
    tActiveDocState s;
    if (pDoc == nullptr)
        return s;
    const CQuenMarkDocModel& m = pDoc->Model();
    s.bPresent = true;
    s.bDataPresent = m.HasImageData();
    s.bImageModified = m.m_bImageModified;
    s.bRequired = m.m_bRequired;
    s.bInOperation = m.m_bInOperation;
    // An image without image data counts as normal; otherwise its type would keep Reload Image
    // Data disabled.
    s.bNormalType = !m.m_pImageData || m.m_pImageData->m_nImageType == ImgNormal;
    s.bHasMetrics = m.HasMetrics();
    s.bStarsLocated = m.m_bStarsLocated;
    s.bBayer = m.m_pImageData && IsBayerImage(*m.m_pImageData);
    // The type value alone is not enough: it counts only when the document is marked as having a
    // file type.
    s.bFITSHandler = m.m_nFileType == ImageFileFITS && m.m_bHasFileType;
    s.bCameraRaw = m.m_bCameraRaw;
    return s;
}

void CQuenMarkApp::BindFileCommands()
{
    // The document manager sees the frame's commands first, so the File
    // commands it would answer itself are bound there.
    wxEvtHandler& manager = *m_pDocManager;
    manager.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnFileOpen(); }, AppCommandId(tAppCmd::Open));
    // The remaining commands are bound on the frame itself. The handlers capture this and look up
    // the active document when the command arrives, not when it is bound.
    CMainFrame& f = *m_pMainFrame;
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnFileOpenGroup(); }, AppCommandId(tAppCmd::OpenGroup));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnFileCloseAll(); }, AppCommandId(tAppCmd::CloseAll));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnFileSaveAll(); }, AppCommandId(tAppCmd::SaveAll));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnExecuteScript(); }, AppCommandId(tAppCmd::ExecuteScript));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnSetRawSuffixes(); }, AppCommandId(tAppCmd::RawSuffixes));
    f.Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (CQuenMarkDoc* pDoc = ActiveDoc())
                pDoc->Model().OnFileImportMetrics();
        },
        AppCommandId(tAppCmd::Metrics));
    f.Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (CQuenMarkDoc* pDoc = ActiveDoc()) {
                pDoc->Model().OnFileReleaseImageData();
                // The views have to redraw because the pixels have just gone or come back.
                pDoc->UpdateAllViews();
            }
        },
        AppCommandId(tAppCmd::ReleaseData));
    f.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnFileFitsHeader(); }, AppCommandId(tAppCmd::FitsHeader));
}

void CQuenMarkApp::OnFileOpen()
{
    // The state is worked out again here, as the handlers below do too: it may have changed since
    // the menu item was last updated, for instance by a script that has started.
    if (!AppCommandState(tAppCmd::Open, UiState()).bEnable)
        return;
    // The open request starts from the settings; the dialog's panel edits it
    // while it is shown, and each chosen file is opened with it.
    tOpenRequest current;
    tFileOpenCommand command;
    command.settings = m_Model.m_Settings;
    // command.settings holds the values from before the dialog opens. editSuffixes below can
    // change the settings while it is shown, so the dialog gets the current ones through this
    // call.
    command.reloadSettings = [this]() -> tCoreSettings { return m_Model.m_Settings; };
    // Points at a local of this method, so the command must not keep it after RunFileOpenCommand
    // returns.
    command.pCurrent = &current;
    command.strWorkingDir = m_Model.m_strWorkingDir;
    command.editSuffixes = [this](wxWindow* pParent) {
        return RunSetRawSuffixesCommand(pParent, m_Model.m_Settings, *m_pStore);
    };
    command.openFile = [this](const std::string& strPath, const tOpenRequest& request) {
        // Set for each chosen file before it is opened, so the folder is remembered even if the
        // opening fails.
        m_Model.m_strWorkingDir = fs::path(strPath).parent_path().string();
        m_pDocManager->OpenFile(strPath, request);
    };
    RunFileOpenCommand(m_pMainFrame, command);
}

void CQuenMarkApp::OnFileOpenGroup()
{
    if (!AppCommandState(tAppCmd::OpenGroup, UiState()).bEnable)
        return;
    tOpenGroupCommand command;
    const std::vector<CImageInfo> images = m_Images.Images();
    // Groups without images are listed too, marked by bHasImages; the loop position is the group
    // index that the images refer to.
    for (int n = 0; n < m_Images.GroupCount(); ++n) {
        COpenGroupModel::tGroup group;
        group.nIndex = n;
        group.strName = m_Images.Group(n).strName;
        group.bHasImages =
            std::any_of(images.begin(), images.end(), [n](const CImageInfo& i) { return i.nGroup == n; });
        command.groups.push_back(group);
    }
    CQuenMarkDoc* pActive = ActiveDoc();
    command.bHaveDocument = pActive != nullptr;
    // Must live until RunOpenGroupCommand returns: the pOpenDoc pointers set below lead to
    // adapters this object owns.
    CAppFileCmds files(FileCmdHooks());
    command.nDocGroup = pActive ? files.GroupOf(*pActive) : -1;
    for (const CImageInfo& info : images) {
        tGroupImage image;
        image.nGroup = info.nGroup;
        image.bLocated = info.nLocated != 0;
        image.strPath = info.strPath;
        // An entry without an open document keeps its path and group, but gets no adapter.
        if (info.pDoc != nullptr)
            if (CQuenMarkDoc* pDoc = DocOfGrouped(*info.pDoc))
                image.pOpenDoc = &files.Adapter(*pDoc);
        command.images.push_back(image);
    }
    command.findGroup = [this](const std::string& strName) { return m_Images.FindGroup(strName); };
    RunOpenGroupCommand(m_pMainFrame, files, command);
}

void CQuenMarkApp::OnFileCloseAll()
{
    if (!AppCommandState(tAppCmd::CloseAll, UiState()).bEnable)
        return;
    CQuenMarkDoc* pActive = ActiveDoc();
    CAppFileCmds files(FileCmdHooks());
    // Without an active image the group is -1 and the name passed on is empty when the adapter has
    // none for it.
    const int nGroup = pActive ? files.GroupOf(*pActive) : -1;
    RunCloseAllCommand(m_pMainFrame, files, nGroup, m_pImagesAdapter->GroupName(nGroup).value_or(std::string()));
    // Cleared whichever way the command ended, so a cancelled Close All does not leave the mark
    // set for later closes.
    SetClosing(false);
    m_Model.m_strWorkingDir = CurrentDirectory();
}

void CQuenMarkApp::OnFileSaveAll()
{
    if (!AppCommandState(tAppCmd::SaveAll, UiState()).bEnable)
        return;
    CQuenMarkDoc* pActive = ActiveDoc();
    CSaveAllModel::tInit init;
    init.strWorkingDir = m_Model.m_strWorkingDir;
    CAppFileCmds files(FileCmdHooks());
    // The active image decides which group the dialog can offer; -1 means there is none.
    init.nGroup = pActive ? files.GroupOf(*pActive) : -1;
    init.strGroupName = m_pImagesAdapter->GroupName(init.nGroup).value_or(std::string());
    init.nAxisOrigin = m_Model.m_Settings.nFITSAxisOrigin;
    init.nColourLayout = m_Model.m_Settings.nFITSColourScheme;
    init.nJPEGQuality = m_Model.m_Settings.nJPEGQuality;
    // Tells the dialog what a scope contains, looking at the documents afresh on each call. Scope
    // 1 takes just the images of the active image's group, any other value all loaded ones. With a
    // modified FITS image in group 0 and an unmodified JPEG in group 1, scope 1 from group 0
    // reports modified and FITS, while the wider scope adds JPEG. It holds files by reference and
    // so is valid only within this method.
    auto scopeDocs = [this, &files, nGroup = init.nGroup](int nScope) {
        CSaveAllModel::tScopeDocs docs;
        for (CQuenMarkDoc* pDoc : AllDocs()) {
            const CQuenMarkDocModel& m = pDoc->Model();
            if (!m.m_bImageLoaded || (nScope == 1 && files.GroupOf(*pDoc) != nGroup))
                continue;
            docs.bAnyModified = docs.bAnyModified || m.m_bModified;
            docs.bAnyFITS = docs.bAnyFITS || m.m_nFileType == ImageFileFITS;
            docs.bAnyJPEG = docs.bAnyJPEG || m.m_nFileType == ImageFileJPEG;
        }
        return docs;
    };
    tDialogAsk ask;
    ask.message = [this](const std::string& strText) {
        m_pServices->AppMessageBox(strText, "Save all images", MbOk | MbIconExclamation);
    };
    // Any answer but Yes, closing the box included, counts as no.
    ask.question = [this](const std::string& strText) {
        return m_pServices->AppMessageBox(strText, "Save all images", MbYesNo | MbIconQuestion) == MbIdYes;
    };
    RunSaveAllCommand(m_pMainFrame, files, init, scopeDocs, m_Model.m_Settings.strCameraRawSuffixes, ask);
}

void CQuenMarkApp::OnExecuteScript()
{
    // The script runner may not exist, so it is tested before anything is asked of it.
    if (!m_pScript || !AppCommandState(tAppCmd::ExecuteScript, UiState()).bEnable)
        return;
    // A suspended script goes on; nothing else is asked.
    if (m_pScript->IsScriptThreadAlive()) {
        // A live thread can get here only when suspended, since the state test above refuses a
        // script that is still running.
        m_pScript->ResumeScript();
        return;
    }
    // Cleared before the chooser opens, so it stays cleared even if the user cancels.
    m_Model.m_bCmdSequence = false;
    const std::optional<std::string> chosen = ChooseScriptFile(
        m_pMainFrame, m_Model.m_strScriptDir, [this] { ShowHelp(HelpPageOfCommand("ID_FILE_EXECUTE_SCRIPT")); });
    if (!chosen)
        return;
    // Remembered before the script starts, so the next choice begins there however the run ends.
    m_Model.m_strScriptDir = ScriptDirAfterChoice(*chosen, m_Model.m_strScriptDir);
    m_pScript->RunScriptFile(*chosen, false);
}

void CQuenMarkApp::OnSetRawSuffixes()
{
    if (!AppCommandState(tAppCmd::RawSuffixes, UiState()).bEnable)
        return;
    RunSetRawSuffixesCommand(m_pMainFrame, m_Model.m_Settings, *m_pStore);
}

void CQuenMarkApp::OnFileFitsHeader()
{
    CQuenMarkDoc* pDoc = ActiveDoc();
    if (pDoc == nullptr || !AppCommandState(tAppCmd::FitsHeader, UiState()).bEnable)
        return;
    CQuenMarkDocModel& m = pDoc->Model();
    // A document can pass the state test, which looks at its file type, and still hold no header
    // to show.
    if (!m.m_pFITSDesc)
        return;
    // Only shown while a running script needs the image or an operation
    // still owns its pixels.
    const bool bEditable =
        !(m.m_bRequired && IsScriptRunning()) && !(m.m_pImageData && m.m_pImageData->m_nKind.load() == 1);
    const std::string strTitle = m.m_PathName.empty() ? m.m_strName : m.m_PathName.string();
    CFITSHdrDlg dlg(m_pMainFrame, *m.m_pFITSDesc, strTitle, bEditable);
    // bEditable was settled before the dialog opened, so OK on a header shown read-only changes
    // nothing.
    if (dlg.ShowModal() == wxID_OK && bEditable) {
        m.UpdateFitsHeader(dlg.TakeHeader());
        // Passes the model's modified flag on to the document. It must follow UpdateFitsHeader, so
        // that a change the update makes to the flag is included.
        pDoc->Modify(m.m_bModified);
    }
}

std::optional<std::filesystem::path>
CQuenMarkApp::PromptSaveFileName(CQuenMarkDocModel& doc, const std::filesystem::path& proposal, tSaveRequest& request)
{
    // A name that another open image has would write over its file: the
    // dialog comes again until the user picks another name or cancels.
    auto isOtherOpenImage = [this, &doc](const fs::path& path) {
        // The document being saved is left out, so it may be written over its own file. Images
        // without pixels in memory or without a path do not block a name either.
        for (CQuenMarkDoc* pOther : AllDocs()) {
            const CQuenMarkDocModel& m = pOther->Model();
            if (&m != &doc && m.HasImageData() && !m.m_PathName.empty() && SamePathIgnoringCase(m.m_PathName, path))
                return true;
        }
        return false;
    };
    fs::path start = proposal;
    // A proposal without a folder is placed in the working directory: "m31.fit" with "/data"
    // starts the dialog at "/data/m31.fit".
    if (start.parent_path().empty() && !m_Model.m_strWorkingDir.empty())
        start = fs::path(m_Model.m_strWorkingDir) / start;
    for (;;) {
        // Fresh on each round, so options chosen along with a refused name are not carried over.
        tSaveAsChoices choices;
        const std::optional<fs::path> chosen = RunSaveAsDialog(
            m_pMainFrame, doc, start, m_Model.m_Settings.nJPEGQuality, choices, request.bWholeImageOnly);
        // Cancelling returns before the request's data choice or the working directory is touched.
        if (!chosen)
            return std::nullopt;
        if (isOtherOpenImage(*chosen)) {
            m_pServices->AppMessageBox("This file name corresponds to an image which is open in this session. Please "
                                       "choose a different name.",
                                       "QuenMark", MbOk | MbIconExclamation);
            // The refused name becomes the new starting point, so the user can alter it instead of
            // typing it again.
            start = *chosen;
            continue;
        }
        // The options reach the document only once the name is accepted. The caller gets the data
        // choice through the request and the path as the result.
        ApplySaveAsChoices(doc, *chosen, choices);
        request.nDataToSave = choices.nDataToSave;
        m_Model.m_strWorkingDir = chosen->parent_path().string();
        return chosen;
    }
}

std::optional<std::filesystem::path> CQuenMarkApp::PromptImportMetrics(CQuenMarkDocModel& doc)
{
    // Starts in the image's own folder, or in the working directory when the image has no file
    // yet.
    const fs::path start = doc.m_PathName.empty() ? fs::path(m_Model.m_strWorkingDir) : doc.m_PathName.parent_path();
    return ChooseMetricsFile(m_pMainFrame, start.string(), [this] { ShowHelp(HelpPageOfCommand("ID_FILE_METRICS")); });
}

bool CQuenMarkApp::ConfirmClearMetrics(CQuenMarkDocModel&)
{
    CClearMetricsDlg dlg(m_pMainFrame);
    // Only OK confirms; closing the dialog in any other way keeps the metrics.
    return dlg.ShowModal() == wxID_OK;
}
