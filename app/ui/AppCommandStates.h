#pragma once

#include <optional>
#include <string>

// The application's own command states and status-pane texts, apart from
// any window: what the menus, the toolbar and the panes show is worked out
// here from the program's state, and the frame's update-UI handlers only
// apply it.

// The active image as the File menu's document commands read it.
struct tActiveDocState {
    bool bPresent = false;        // an image window is active
    bool bDataPresent = false;    // its pixels are in memory
    bool bImageModified = false;  // its image differs from its file
    bool bRequired = false;       // a script or operation needs it
    bool bInOperation = false;    // it takes part in a queued or running operation
    bool bNormalType = false;     // neither dark frame, flat field nor bias
    bool bHasMetrics = false;     // stars, masks or offsets of its own
    bool bStarsLocated = false;
    bool bBayer = false;
    bool bFITSHandler = false;  // read from or written to a FITS file
    bool bCameraRaw = false;    // decoded from a camera-raw file
};

// The program's state as the commands and panes read it.
struct tAppUiState {
    bool bScriptThreadAlive = false;  // a script or command sequence has a thread
    bool bScriptPaused = false;       // it is suspended
    bool bScriptOpnWait = false;      // it waits for an operation
    bool bCmdSequence = false;        // the thread runs a sequence the program built
    std::string strScriptPath;        // the script file, when one runs
    int nOpnState = 0;                // tOpnState
    int nOpenImages = 0;              // dark frames and flat fields included
    int nSavableImages = 0;           // dark frames and flat fields excluded
    bool bActiveDocHasData = false;   // the active view's image is in memory
    bool bCropCursor = false;
    bool bZoomInCursor = false;
    bool bZoomOutCursor = false;
    bool bGroupCoords = false;
    bool bGroupsMgrShown = false;
    std::string strPixelReadout;
    tActiveDocState doc;  // the active image, when there is one

    // A script runs: its thread lives and is not suspended (a thread that
    // waits for an operation or a request of its own still runs).
    bool ScriptRunning() const { return bScriptThreadAlive && (!bScriptPaused || bScriptOpnWait); }
};

enum class tAppCmd {
    Open,
    OpenGroup,
    CloseAll,
    SaveAll,
    ExecuteScript,
    CropCursor,
    GroupCoords,
    ZoomInCursor,
    ZoomOutCursor,
    GroupsManager,
    // The active image's File commands.
    Save,
    SaveAs,
    Close,
    Metrics,
    ReleaseData,
    FitsHeader,
    // The program-wide settings.
    RawSuffixes,
    Preferences,
};

struct tCmdState {
    bool bEnable = true;
    std::optional<bool> check;        // none: not a check item
    std::optional<std::string> text;  // none: the label stays
};

tCmdState AppCommandState(tAppCmd cmd, const tAppUiState& state);

// The panes the application fills while no image view answers them.
enum class tAppPane { Coords, Group, View, Zoom, Scaling, Channels, Script, Type, Gamma };

std::string AppPaneText(tAppPane pane, const tAppUiState& state);
