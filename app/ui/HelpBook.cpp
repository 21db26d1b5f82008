/*
 * Finds the help book on disk and maps commands, dialogs and numeric help contexts to the names of
 * its pages. The maps are constant tables searched from front to back, so a lookup changes no
 * state. A command or dialog without an entry gives an empty or null result, while an unknown
 * context falls back to the message box page. Page names carry no file ending, and some name a
 * section after '#'.
 */
#include "app/ui/HelpBook.h"

#include <cstdlib>
#include <system_error>
#include <utility>

namespace {

// Several commands may share one page, as the zoom commands share img_zoom. Names are compared as
// exact text, so a command renamed in the menu resource must be renamed here too, or its lookup
// comes back empty.
constexpr std::pair<const char*, const char*> kCommandPages[] = {
    {"wxID_OPEN", "file_open"},
    {"ID_FILE_OPEN_GROUP", "file_open_group"},
    {"wxID_CLOSE", "file_close"},
    {"ID_FILE_CLOSE_ALL", "file_close_all"},
    {"wxID_SAVE", "file_save"},
    {"wxID_SAVEAS", "file_save_as"},
    {"ID_FILE_SAVE_ALL", "file_save_all"},
    {"ID_FILE_EXECUTE_SCRIPT", "file_execute_script"},
    {"ID_FILE_METRICS", "file_metrics"},
    {"ID_FILE_RELEASE_DATA", "file_release_data"},
    {"ID_FILE_FITS_HEADER", "file_fits_header"},
    {"ID_FILE_RAW_SUFFIXES", "file_raw_suffixes"},
    {"IDM_FILE_RECENT", "file_recent"},
    {"wxID_EXIT", "file_exit"},
    {"ID_VIEW_STATUS_BARS", "view_status_bars"},
    {"ID_VIEW_GROUP_COORDS", "view_group_coords"},
    {"ID_VIEW_ZOOM_IN_CURSOR", "view_zoom_in_cursor"},
    {"ID_VIEW_ZOOM_OUT_CURSOR", "view_zoom_out_cursor"},
    {"ID_VIEW_CROP_CURSOR", "view_crop_cursor"},
    {"ID_VIEW_GROUPS_MANAGER", "view_groups_manager"},
    {"ID_IMG_NORMAL", "img_modes"},
    {"ID_IMG_STARS_ONLY", "img_modes"},
    {"ID_IMG_BACKGROUND_ONLY", "img_modes"},
    {"ID_IMG_MULTIPLE", "img_modes"},
    {"ID_IMG_DIFFERENCE", "img_modes"},
    {"ID_IMG_CYCLE_FORWARD", "img_modes"},
    {"ID_IMG_CYCLE_BACKWARD", "img_modes"},
    {"ID_IMG_CHANNELS_ALL", "img_channels"},
    {"ID_IMG_CHANNELS_RED", "img_channels"},
    {"ID_IMG_CHANNELS_GREEN", "img_channels"},
    {"ID_IMG_CHANNELS_BLUE", "img_channels"},
    {"ID_IMG_CHANNELS_RED_GREEN", "img_channels"},
    {"ID_IMG_CHANNELS_RED_BLUE", "img_channels"},
    {"ID_IMG_CHANNELS_GREEN_BLUE", "img_channels"},
    {"ID_IMG_ZOOM_IN", "img_zoom"},
    {"ID_IMG_ZOOM_OUT", "img_zoom"},
    {"ID_IMG_ZOOM_DOUBLE", "img_zoom"},
    {"ID_IMG_ZOOM_HALF", "img_zoom"},
    {"ID_IMG_ZOOM_FACTOR", "img_zoom"},
    {"ID_IMG_RESIZE_TO_FIT", "img_zoom"},
    {"ID_IMG_CANCEL_MASK", "img_cancel_mask"},
    {"ID_IMG_DISPLAY_CONTROL", "img_display_control"},
    {"ID_IMG_DISPLAY_DETAILS", "img_display_details"},
    {"ID_IMG_PROPERTIES", "img_properties"},
    {"ID_IMG_RAW_AS_RGB", "img_raw_display"},
    {"ID_IMG_USE_DISPLAY_CACHE", "img_raw_display"},
    {"ID_IMG_RAW_PARAMETERS", "img_raw_display"},
    {"ID_OPN_LOCATE_STARS", "opn_locate_stars"},
    {"ID_OPN_REGISTER", "opn_register"},
    {"ID_OPN_COMBINE", "opn_combine"},
    {"ID_OPN_MERGE_RGB", "opn_merge_rgb"},
    {"ID_OPN_SPLIT_COLOR", "opn_split_color"},
    {"ID_OPN_CALIBRATE", "opn_calibrate"},
    {"ID_OPN_CROP_PAD", "opn_crop_pad"},
    {"ID_OPN_PREPROCESS", "opn_preprocess"},
    {"ID_OPN_CAPTURE_DISPLAY", "opn_capture_display"},
    {"ID_OPN_ROTATE_FLIP", "opn_rotate_flip"},
    {"ID_OPN_MASK_DIRECTORY", "opn_mask_directory"},
    {"ID_OPN_STOP", "opn_stop"},
    {"ID_OPN_PAUSE", "opn_pause"},
    {"ID_OPN_RESUME", "opn_resume"},
    {"wxID_PREFERENCES", "opn_preferences"},
    {"ID_HELP_CHECK_UPDATES", "help_check_updates"},
    {"wxID_HELP", "help_topics"},
    {"ID_HELP_CREDITS", "help_credits"},
    {"wxID_ABOUT", "help_about"},
};

// The last field is bOwnHandler. CHelpButtonRouter opens the page itself where it is false and
// lets the event pass on to the dialog where it is true, so a dialog that has no Help handler
// needs false here.
constexpr tDialogHelp kDialogPages[] = {
    {"CClearMetricsDlg", "file_metrics", false},
    {"CFileCloseAllDlg", "file_close_all", false},
    {"CFileOpenGroupDlg", "file_open_group", false},
    {"CFileSaveAllDlg", "file_save_all", false},
    {"CFITSHdrDlg", "file_fits_header", false},
    {"CSetRAWSfxDlg", "file_raw_suffixes", false},
    {"CRAWParmsDlg", "img_raw_display", false},
    {"CDisableDisplayCacheDlg", "img_raw_display", true},
    {"CMultipleImagesDlg", "img_modes", true},
    {"CAbsDiffImagesDlg", "img_modes", true},
    {"CZoomFactorDlg", "img_zoom", true},
    {"CDisplayControlDlg", "img_display_control", true},
    {"CDisplayPropertiesDlg", "img_display_details", true},
    {"CPropertiesDlg", "img_properties", true},
    {"CPreferencesDlg", "opn_preferences", true},
    {"CQMMessageBoxDlg", kHelpPageMessageBox, true},
};

// A folder counts as the book only when the project file is in it; the pages themselves are not
// looked for.
bool HasBook(const std::filesystem::path& dir)
{
    // With an error code given, a folder that is missing or cannot be read counts as having no
    // book instead of throwing an exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "quenmark.hhp", ec);
}

}  // namespace

std::optional<std::filesystem::path> FindHelpBook(const std::filesystem::path& installDir)
{
    // A variable that names a folder without the project file does not end the search: the next
    // places are still tried.
    if (const char* pszDir = std::getenv("QUENMARK_HELP_DIR"); pszDir != nullptr && HasBook(pszDir))
        return std::filesystem::path(pszDir) / "quenmark.hhp";
    // An empty folder is passed over, because the joined path would then be relative and be looked
    // up from the current working directory.
    if (!installDir.empty() && HasBook(installDir / "share/quenmark/help"))
        return installDir / "share/quenmark/help/quenmark.hhp";
#ifdef QM_HELP_SOURCE_DIR
    // This place is tried only in builds that define QM_HELP_SOURCE_DIR; in others the search ends
    // with no book.
    if (HasBook(QM_HELP_SOURCE_DIR))
        return std::filesystem::path(QM_HELP_SOURCE_DIR) / "quenmark.hhp";
#endif
    return std::nullopt;
}

std::string HelpPageOfCommand(const std::string& strName)
{
    // The left side is a std::string, so the comparison is of the characters and not of the
    // pointers.
    for (const auto& [pszName, pszPage] : kCommandPages)
        if (strName == pszName)
            return pszPage;
    return {};
}

const tDialogHelp* DialogHelp(const std::string& strDialog)
{
    // The pointer handed out leads into the constant table, so it stays valid for the whole run
    // and the caller must not free it.
    for (const tDialogHelp& help : kDialogPages)
        if (strDialog == help.pszDialog)
            return &help;
    return nullptr;
}

// Undoes the offset, then looks the id up. Context 131242 is 0x20000 + 170 and gives id 170, the
// general preferences; context 123137 is 0x10000 + 57601 and gives id 57601, file_open. The two
// ranges do not meet for 16-bit command ids, since the largest, 0xFFFF, becomes 0x1FFFF. A context
// below 0x10000 is taken as the id itself.
std::string HelpPageOfContext(unsigned nContext)
{
    // The help id back from its context: ids below 32000 (the program's
    // dialogs) were offset by 0x20000, command ids by 0x10000.
    const unsigned nId = nContext >= 0x20000u && nContext < 0x20000u + 32000u ? nContext - 0x20000u
                         : nContext >= 0x10000u                               ? nContext - 0x10000u
                                                                              : nContext;
    // Commands by their numbers, the preference pages and the topics that
    // messages point to.
    static constexpr std::pair<unsigned, const char*> kIdPages[] = {
        {57601, "file_open"},
        {57602, "file_close"},
        {57603, "file_save"},
        {57604, "file_save_as"},
        {32854, "file_open_group"},
        {32851, "file_close_all"},
        {32853, "file_save_all"},
        {32839, "file_execute_script"},
        {32824, "file_metrics"},
        {32825, "file_fits_header"},
        {32838, "file_release_data"},
        {32857, "file_raw_suffixes"},
        {32771, "opn_calibrate"},
        {32772, "opn_locate_stars"},
        {32773, "opn_combine"},
        {32774, "opn_split_color"},
        {32775, "opn_merge_rgb"},
        {32783, "opn_register"},
        {32786, "opn_capture_display"},
        {32811, "opn_crop_pad"},
        {32843, "opn_mask_directory"},
        {32861, "opn_preprocess"},
        {32869, "opn_rotate_flip"},
        // Opening a dark frame or flat field that its metrics make a normal image.
        {32868, "file_open"},
        {170, "opn_preferences#general"},
        {171, "opn_preferences#new_images"},
        {172, "opn_preferences#stars"},
        {174, "opn_preferences#image_io"},
        {173, "opn_preferences#display"},
        {181, "opn_preferences#raw"},
        {164, "opn_preferences#interpolation"},
    };
    // No id is listed twice, so the order of the entries has no effect on the result.
    for (const auto& [nPageId, pszPage] : kIdPages)
        if (nPageId == nId)
            return pszPage;
    // An id without an entry, 0 among them, ends here, so the caller gets a page name in every
    // case and need not test for an empty one.
    return kHelpPageMessageBox;
}
