#include "documents/ui/dialogs/FileCommandDlgs.h"

#include "app/Settings.h"
#include "documents/ui/dialogs/FileDialogPanels.h"
#include "imagedata/Paths.h"
#include "imagefiles/FITSParms.h"
#include "imagefiles/ui/RawSuffixesDlg.h"

#include <wx/filedlg.h>

void RunFileOpenCommand(wxWindow* pParent, tFileOpenCommand command)
{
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
        for (const std::string& strPath : result->paths)
            command.openFile(strPath);
    }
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

std::optional<std::string> ChooseScriptFile(wxWindow* pParent, const std::string& strScriptDir)
{
    const tScriptFileChoice choice = ScriptFileChoice(strScriptDir);
    wxFileDialog dlg(pParent, wxString::FromUTF8(choice.strTitle), wxString::FromUTF8(choice.strStartDir), wxString(),
                     wxString::FromUTF8(choice.strWildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK)
        return std::nullopt;
    return dlg.GetPath().utf8_string();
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
