#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The program's help book: HTML pages with a contents file and a project
// file (quenmark.hhp), shown by wx's HTML help viewer.

// Where the book lies: $QUENMARK_HELP_DIR, else share/quenmark/help beside
// the installed program, else the source folder of a build tree.
std::optional<std::filesystem::path> FindHelpBook(const std::filesystem::path& installDir);

// The page (without ".html") of a menu command of the main menu, by its
// resource name ("wxID_OPEN", "ID_FILE_SAVE_ALL"); empty when it has none.
std::string HelpPageOfCommand(const std::string& strName);

// The page (with its section after '#', when it has one) of a help context
// that a message box or dialog gives (its help id offset as the box offsets
// it); the message box's own page when no topic belongs to it.
std::string HelpPageOfContext(unsigned nContext);
// The page of a message box's help context, and of the program's windows.
inline constexpr char kHelpPageMessageBox[] = "dlg_message_box";
inline constexpr char kHelpPageContents[] = "index";
inline constexpr char kHelpPageGroupsManager[] = "dlg_groups_manager";

// The help page of a dialog with a Help button, by the dialog's resource
// name ("CFileCloseAllDlg"). bOwnHandler: the dialog's Help opens its page
// (or a section chosen by what it shows) itself; the others are served by
// the program's help-button router. Null for a dialog without Help.
struct tDialogHelp {
    const char* pszDialog;
    const char* pszPage;
    bool bOwnHandler;
};
const tDialogHelp* DialogHelp(const std::string& strDialog);
