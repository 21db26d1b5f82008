#pragma once

#include "app/FileCommands.h"
#include "documents/DocServices.h"
#include "documents/dialogs/FileMenuModels.h"
#include "documents/ui/dialogs/FileMenuDlgs.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxWindow;
struct CSettingsRec;
class IProfileStore;

// The application's file commands with their dialogs: each shows its
// dialog and hands the answer to the display-free command. The main frame
// calls these from its File menu handlers.

// File > Open: the open request starts from the settings, the dialog's
// panel edits it while it shows, and each chosen file is opened with the
// request as the dialog left it (with the chosen image type and display
// cache); afterwards the request is left without raw choice and image type.
struct tFileOpenCommand {
    tCoreSettings settings;
    std::function<tCoreSettings()> reloadSettings;  // after the suffixes changed
    tOpenRequest* pCurrent = nullptr;
    std::string strWorkingDir;
    std::function<bool(wxWindow*)> editSuffixes;
    std::function<void(const std::string& strPath, const tOpenRequest& request)> openFile;
};
void RunFileOpenCommand(wxWindow* pParent, tFileOpenCommand command);

// File > Set Camera Raw file suffixes: true when the list was stored.
bool RunSetRawSuffixesCommand(wxWindow* pParent, CSettingsRec& settings, IProfileStore& store);

// File > Execute Script's file choice, with a Help button: the chosen
// script, none on Cancel.
std::optional<std::string> ChooseScriptFile(wxWindow* pParent, const std::string& strScriptDir,
                                            const std::function<void()>& help = {});
// File > Import Metrics's file choice (a .qmx file), with a Help button.
std::optional<std::filesystem::path> ChooseMetricsFile(wxWindow* pParent, const std::string& strStartDir,
                                                       const std::function<void()>& help = {});

// File > Close All, for the active document's group (-1 none).
void RunCloseAllCommand(wxWindow* pParent, IFileCmdApp& app, int nActiveGroup, const std::string& strGroupName);

// File > Open Group: the groups (with whether they hold images), the
// active document's group, the images array and the lookup of a group by
// name at OK.
struct tOpenGroupCommand {
    std::vector<COpenGroupModel::tGroup> groups;
    bool bHaveDocument = false;
    int nDocGroup = -1;
    std::vector<tGroupImage> images;
    std::function<int(const std::string&)> findGroup;
};
void RunOpenGroupCommand(wxWindow* pParent, IFileCmdApp& app, const tOpenGroupCommand& command);

// File > Save All: the dialog, then the directory checked again ("Directory
// does not exist") and SaveImagesToDirectory.
void RunSaveAllCommand(wxWindow* pParent, IFileCmdApp& app, const CSaveAllModel::tInit& init,
                       std::function<CSaveAllModel::tScopeDocs(int)> scopeDocs, const std::string& strRawSuffixes,
                       tDialogAsk ask);
