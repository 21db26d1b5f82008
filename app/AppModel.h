#pragma once

#include "app/OpnArchive.h"
#include "app/Settings.h"
#include "documents/OpnParms.h"
#include "imagefiles/FITSParms.h"

#include <memory>
#include <string>
#include <vector>

// A title from which result images are named, with its running number.
struct CImageTitle {
    std::string strTitle;
    int nCounter = 0;
};

// The application's own state without any window, thread or lock: what
// start-up fills, the idle work, the commands and shut-down read, and what
// tests can look at. The desktop program's application object holds one;
// the operation queue and its worker control are kept beside it.
//
// GUI thread only.
struct CAppModel {
    // Result titles, each with its counter.
    std::vector<CImageTitle> m_ImageTitles{{"Combine", 0}, {"Merge", 0}};
    // What shut-down returns as the process exit code: 0 after a normal end,
    // the script's code after a script run from the command line.
    int m_nExitCode = 0;
    tWindowPlacement m_MainPlacement;
    tWindowPlacement m_GroupsMgrPlacement;
    // The current folder at start-up (relative script paths are taken from
    // it), the file dialogs' folder and the script dialog's folder.
    std::string m_strStartDir;
    std::string m_strWorkingDir;
    std::string m_strScriptDir;

    // The preferences, as the GUI thread edits them.
    CSettingsRec m_Settings;
    // The program's default operation parameters: never stored.
    COpnParms m_DefaultOpnParms;
    // "-noqmx": documents open without their metrics files.
    bool m_bNoMetrics = false;

    // The operation history; made at start-up.
    std::unique_ptr<COpnArchive> m_pOpnArchive;
    // Status text of the running operation.
    std::string m_strOpnStatus;

    // The mouse tools that all views share. The "on" flags are cleared
    // whenever an operation starts.
    bool m_bZoomInCursor = false;
    bool m_bZoomOutCursor = false;
    int m_nZoomDirection = 1;
    int m_nZoomStep = 1;
    bool m_bCropCursor = false;
    bool m_bCropCursorState = false;

    // A result document that failed is still to be reported by the queue.
    bool m_bReportNewImageFailure = false;
    // Group coordinates in effect (View > Group coordinates).
    bool m_bGroupCoords = false;
    // The next result view opens in the Multiple-images mode.
    bool m_bResultInMultiple = false;

    std::string m_strGroupsFile;
    bool m_bGroupsMgrShown = false;
    int m_nDarkFrameGroup = -1;
    int m_nFlatFieldGroup = -1;

    // Closing several documents together, and the "No to all" answer.
    bool m_bNoToAll = false;
    bool m_bClosing = false;

    std::string m_strPixelReadout = " ";
    int m_nCursorGroup = 0;

    // A dialog that changes display or raw settings is open.
    bool m_bDisplayDialogOpen = false;
    // The script thread runs a command sequence built by the program.
    bool m_bCmdSequence = false;
    // Message-box policy for unattended runs.
    int m_nBoxPolicy = 256;
    int m_nScriptIDCounter = 0;
    // Caps the row threads of operations.
    int m_nProcessors = 1;

    // Start-up completed.
    bool m_bInitDone = false;

    CAppModel() { m_Settings.nJPEGQuality = 75; }
};
