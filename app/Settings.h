#pragma once

#include "app/ProfileStore.h"
#include "platform/AppSeam.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct COpnParms;

// The user's preferences: the settings that the core reads (tCoreSettings)
// and those only the shell reads. Field defaults are the factory values.
struct CSettingsRec : tCoreSettings {
    bool bResizeOnZoom = false;  // "Resize on zoom"
    bool bGroupCoords = true;    // "Group coordinates"
    int nRegisterView = 0;       // "Register view": 0 new and reference image, 1 new image only
    int nStarsView = 1;          // "Stars view": 0 normal, 1 stars only, 2 background only
    bool bViewRevert = true;     // "View revert"
    // The file dialogs' camera-raw patterns (";*.nef;*.cr2"), built from
    // the suffixes; not stored.
    std::string strRawFilePatterns;
};

// Categories of SetDefaultSettings and SaveSettings. The first three reach
// the program's default operation parameters, never stored; the others
// are groups of stored preferences.
enum : unsigned {
    SettingsStarLocation = 0x1,
    SettingsMatching = 0x2,
    SettingsRegister = 0x4,
    SettingsRawSuffixes = 0x8,
    SettingsGeneral = 0x10,
    SettingsNewImages = 0x20,
    SettingsStars = 0x40,
    SettingsImageIO = 0x80,
    SettingsDisplay = 0x100,
    SettingsRaw = 0x200,
    SettingsInterpolation = 0x400,
    SettingsAll = 0x7FF,          // what start-up applies before reading
    SettingsPreferences = 0x7F0,  // what Save Preferences writes
};

inline constexpr const char* kSettingsSection = "Settings";
// The version that the stored settings were last brought to ("First use").
inline constexpr const char* kSettingsVersion = "1.0.10";

// Sets the fields of the asked categories to their factory values: those of
// the settings (pSettings may be null when only the first three categories
// are asked for) and those of the default operation parameters (may be
// null when none of the first three is asked for). The raw file patterns
// belong to no category.
void SetDefaultSettings(CSettingsRec* pSettings, COpnParms* pDefaultOpnParms, unsigned nCategories);

// Writes the keys of the asked categories. The first three categories
// write nothing. Doubles are written as 8-byte blocks.
void SaveSettings(IProfileStore& store, const CSettingsRec& settings, unsigned nCategories);

// The keys that SaveSettings writes for one category, in writing order.
std::vector<std::string> SettingsKeys(unsigned nCategory);

// ";*" followed by each suffix of a ";"-separated list, empty pieces skipped:
// ";.nef;;.cr2" gives ";*.nef;*.cr2".
std::string MakeRawFilePatterns(const std::string& strSuffixes);

// A window's normal-position rectangle, in screen pixels (ends exclusive).
struct tWindowRect {
    int nLeft = 0;
    int nTop = 0;
    int nRight = 0;
    int nBottom = 0;
    friend bool operator==(const tWindowRect&, const tWindowRect&) = default;
};

// How a window is shown; the stored numbers.
enum tShowCmd : int {
    ShowNormal = 1,
    ShowMinimized = 2,
    ShowMaximized = 3,
    ShowRestore = 9,
};

struct tWindowPlacement {
    tWindowRect rcNormal;
    int nShowCmd = ShowNormal;
};

// What LoadSettings found beside the preferences.
struct tLoadedSettings {
    // The main frame's rectangle and show command, when all five values are
    // stored; the show command is the one to open the frame with.
    std::optional<tWindowRect> rcMainFrame;
    int nMainShowCmd = ShowNormal;
    // The Groups Manager's rectangle, when all four values are stored.
    std::optional<tWindowRect> rcGroupsMgr;
    std::string strWorkingDir;  // "Working Directory"
    std::string strScriptDir;   // "Script Directory"
    // The stored settings were of another version and have been converted.
    bool bConverted = false;
};

// Start-up: every factory value, then the stored values. The default
// directories are the "Images" and "Scripts" folders of the installation
// folder, empty when that is not known. Stored values of another program
// version are converted once ("Size to ask" 150 becomes 500, a "Scale
// percentile" other than 99.0 becomes 99.9; both written back), and "First
// use" is then written. Stored values out of range keep the factory value.
tLoadedSettings LoadSettings(IProfileStore& store, CSettingsRec& settings, COpnParms& defaultOpnParms,
                             const std::filesystem::path& installDir);

// Shut-down: both windows' rectangles and the main frame's show command.
void SaveWindowPlacements(IProfileStore& store, const tWindowPlacement& mainFrame, const tWindowPlacement& groupsMgr);
// Shut-down: the working and script directories, each only when not empty.
void SaveDirectories(IProfileStore& store, const std::string& strWorkingDir, const std::string& strScriptDir);
