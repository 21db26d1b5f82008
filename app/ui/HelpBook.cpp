#include "app/ui/HelpBook.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace {

constexpr std::pair<const char*, const char*> kCommandPages[] = {
    {"wxID_OPEN", "file_open"},
    {"ID_FILE_OPEN_GROUP", "file_open_group"},
    {"wxID_CLOSE", "file_close"},
    {"ID_FILE_CLOSE_ALL", "file_close_all"},
    {"wxID_SAVE", "file_save"},
    {"wxID_SAVEAS", "file_save_as"},
    {"ID_FILE_SAVE_ALL", "file_save_all"},
    {"ID_FILE_EXECUTE_SCRIPT", "file_execute_script"},
    {"IDM_FILE_RECENT", "file_recent"},
    {"wxID_EXIT", "file_exit"},
    {"ID_VIEW_STATUS_BARS", "view_status_bars"},
    {"ID_VIEW_GROUP_COORDS", "view_group_coords"},
    {"ID_VIEW_ZOOM_IN_CURSOR", "view_zoom_in_cursor"},
    {"ID_VIEW_ZOOM_OUT_CURSOR", "view_zoom_out_cursor"},
    {"ID_VIEW_CROP_CURSOR", "view_crop_cursor"},
    {"ID_VIEW_GROUPS_MANAGER", "view_groups_manager"},
    {"ID_OPN_LOCATE_STARS", "opn_locate_stars"},
    {"ID_OPN_STOP", "opn_stop"},
    {"ID_OPN_PAUSE", "opn_pause"},
    {"ID_OPN_RESUME", "opn_resume"},
    {"wxID_PREFERENCES", "opn_preferences"},
    {"ID_HELP_CHECK_UPDATES", "help_check_updates"},
    {"wxID_HELP", "help_topics"},
    {"ID_HELP_CREDITS", "help_credits"},
    {"wxID_ABOUT", "help_about"},
};

bool HasBook(const std::filesystem::path& dir)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "quenmark.hhp", ec);
}

}  // namespace

std::optional<std::filesystem::path> FindHelpBook(const std::filesystem::path& installDir)
{
    if (const char* pszDir = std::getenv("QUENMARK_HELP_DIR"); pszDir != nullptr && HasBook(pszDir))
        return std::filesystem::path(pszDir) / "quenmark.hhp";
    if (!installDir.empty() && HasBook(installDir / "share/quenmark/help"))
        return installDir / "share/quenmark/help/quenmark.hhp";
#ifdef QM_HELP_SOURCE_DIR
    if (HasBook(QM_HELP_SOURCE_DIR))
        return std::filesystem::path(QM_HELP_SOURCE_DIR) / "quenmark.hhp";
#endif
    return std::nullopt;
}

std::string HelpPageOfCommand(const std::string& strName)
{
    for (const auto& [pszName, pszPage] : kCommandPages)
        if (strName == pszName)
            return pszPage;
    return {};
}
