/*
 * Runs the file commands that need a dialog first: open, raw suffixes, script and metrics
 * choosers, close all, open group and save all. Each shows a modal dialog on the stack, returns
 * early or skips its action when the user cancels, and otherwise hands the answers to a callback,
 * the settings store or the application interface. The dialog objects are still alive when their
 * answers are read, since they go only when the function returns. The two choosers share one
 * helper, which passes the help callback to the panel through a file-level pointer.
 */
#include "documents/ui/dialogs/FileCommandDlgs.h"

#include "app/Settings.h"
#include "documents/ui/dialogs/FileDialogPanels.h"
#include "imagedata/Paths.h"
#include "imagefiles/FITSParms.h"
#include "imagefiles/ui/RawSuffixesDlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

void RunFileOpenCommand(wxWindow* pParent, tFileOpenCommand command)
{
    // A reference to the caller's own request, not a copy: what is set here, and the FITS
    // parameters above all, is still there after the command, even after a cancel.
    tOpenRequest& current = *command.pCurrent;
    current.fitsParms = FITSParmsFromSettings(command.settings);
    current.bRawParmsGiven = false;

    tOpenDialogSetup setup;
    setup.settings = command.settings;
    setup.reloadSettings = command.reloadSettings;
    setup.pCurrent = &current;
    setup.strWorkingDir = command.strWorkingDir;
    setup.editSuffixes = command.editSuffixes;
    const std::optional<tOpenDialogResult> result = RunOpenFileDialog(pParent, setup);
    if (result && command.openFile) {
        current.nImageType = result->nOpenImageType;
        current.fitsParms.m_bUseDisplayCache = result->bDisplayCache;
        // Several chosen files share one request, so the image type and the display cache choice
        // apply to each of them.
        for (const std::string& strPath : result->paths)
            command.openFile(strPath, current);
    }
    // Reached after a cancel as well as after an open, so the image type picked for these files
    // does not carry over to the next use of the request.
    current.bRawParmsGiven = false;
    current.nImageType = -1;
}

bool RunSetRawSuffixesCommand(wxWindow* pParent, CSettingsRec& settings, IProfileStore& store)
{
    CSetRAWSfxDlg dlg(pParent, settings.strCameraRawSuffixes);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    StoreRawSuffixes(settings, store, dlg.Suffixes());
    return true;
}

namespace {

// The Help button below a file chooser: wxFileDialog makes its extra panel
// through a plain function, so the help of the dialog being shown waits here
// (GUI thread only, one dialog at a time).
const std::function<void()>* g_pPendingHelp = nullptr;

wxWindow* MakeHelpPanel(wxWindow* pParent)
{
    auto* pPanel = new wxPanel(pParent);
    auto* pSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* pButton = new wxButton(pPanel, wxID_HELP, "&Help");
    pSizer->AddStretchSpacer();
    pSizer->Add(pButton, 0, wxALL, 4);
    pPanel->SetSizer(pSizer);
    // The function is copied into the handler, because the pointer is cleared once the dialog
    // ends. With an empty function the button stays but does nothing, as calling an empty
    // std::function would throw.
    if (g_pPendingHelp != nullptr && *g_pPendingHelp)
        pButton->Bind(wxEVT_BUTTON, [help = *g_pPendingHelp](wxCommandEvent&) { help(); });
    return pPanel;
}

std::optional<std::string> ChooseFileWithHelp(wxWindow* pParent, const std::string& strTitle,
                                              const std::string& strStartDir, const std::string& strWildcard,
                                              const std::function<void()>& help)
{
    CQMFileDialog dlg(pParent, wxString::FromUTF8(strTitle), wxString::FromUTF8(strStartDir), wxString(),
                      wxString::FromUTF8(strWildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // Filters count from 0, so the first pair of the wildcard is preselected: for metrics that is
    // "*.qmx;*.QMX", not "All Files".
    dlg.SetFilterIndex(0);
    // Set before the creator is handed over, so the help is there whenever the dialog builds its
    // panel.
    g_pPendingHelp = &help;
    dlg.SetExtraControlCreator(MakeHelpPanel);
    const int nAnswer = dlg.ShowModal();
    g_pPendingHelp = nullptr;
    if (nAnswer != wxID_OK)
        return std::nullopt;
    return dlg.GetPath().utf8_string();
}

}  // namespace

std::optional<std::string> ChooseScriptFile(wxWindow* pParent, const std::string& strScriptDir,
                                            const std::function<void()>& help)
{
    const tScriptFileChoice choice = ScriptFileChoice(strScriptDir);
    return ChooseFileWithHelp(pParent, choice.strTitle, choice.strStartDir, choice.strWildcard, help);
}

std::optional<std::filesystem::path> ChooseMetricsFile(wxWindow* pParent, const std::string& strStartDir,
                                                       const std::function<void()>& help)
{
    const std::optional<std::string> chosen = ChooseFileWithHelp(
        pParent, "Import Metrics", strStartDir, "Metrics Files (*.qmx)|*.qmx;*.QMX|All Files (*.*)|*", help);
    if (!chosen)
        return std::nullopt;
    return std::filesystem::path(*chosen);
}

void RunCloseAllCommand(wxWindow* pParent, IFileCmdApp& app, int nActiveGroup, const std::string& strGroupName)
{
    CFileCloseAllDlg dlg(pParent, nActiveGroup, strGroupName);
    if (dlg.ShowModal() != wxID_OK)
        return;
    CloseAllDocuments(app, dlg.Model().GroupToClose());
}

void RunOpenGroupCommand(wxWindow* pParent, IFileCmdApp& app, const tOpenGroupCommand& command)
{
    // Declared before the dialog, so it is destroyed after it.
    const COpenGroupModel model(command.groups, command.bHaveDocument, command.nDocGroup);
    CFileOpenGroupDlg dlg(pParent, model, command.findGroup);
    if (dlg.ShowModal() != wxID_OK)
        return;
    OpenGroup(app, command.images, dlg.ChosenGroup());
}

void RunSaveAllCommand(wxWindow* pParent, IFileCmdApp& app, const CSaveAllModel::tInit& init,
                       std::function<CSaveAllModel::tScopeDocs(int)> scopeDocs, const std::string& strRawSuffixes,
                       tDialogAsk ask)
{
    CFileSaveAllDlg dlg(pParent, init, std::move(scopeDocs), ask);
    if (dlg.ShowModal() != wxID_OK)
        return;
    std::string strDir = dlg.Directory();
    // A directory that fails here ends the command after the message, before any image is saved.
    // The string tested is the one that goes into the request.
    if (!NormalizeDirPath(strDir)) {
        app.MessageBox("Directory does not exist", "Save all images", MbOk);
        return;
    }
    tSaveAllRequest request;
    request.strDirectory = strDir;
    request.bCopyElsewhere = dlg.Model().bCopyElsewhere;
    request.bDontOverwrite = dlg.Model().bDontOverwrite;
    request.nAxisOrigin = dlg.Model().nAxisOrigin;
    request.nColourLayout = dlg.Model().nColourLayout;
    request.nJPEGQuality = dlg.Quality();
    SaveImagesToDirectory(app, dlg.Model().Group(), request, strRawSuffixes, nullptr);
}
