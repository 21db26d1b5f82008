#pragma once

#include "platform/OpnTypes.h"

// One descriptor per operation: what every layer needs to know about an
// operation apart from its worker, its dialog and its menu entry. Code that
// used to ask "which operation is this" in a switch reads the answer here;
// the layers above that own a menu id, a dialog or a launcher keep their own
// table keyed by the operation's type.

// The codes a script's operation request carries (its argument), one per
// operation a script can run.
enum tScriptOpnCode : int {
    ScriptOpnNone = -1,
    ScriptOpnCalibrate = 0,
    ScriptOpnCaptureDisplay = 1,
    ScriptOpnLocateStars = 2,
    ScriptOpnCombine = 3,
    ScriptOpnCropPad = 4,
    ScriptOpnMerge = 5,
    ScriptOpnPreprocess = 6,
    ScriptOpnRegister = 7,
    ScriptOpnRotateFlip = 8,
    ScriptOpnSplit = 9,
};

// What the operation makes, and so how the operation queue takes a request
// of it.
enum class tOpnQueueKind : int {
    None,          // nothing: the entry only appears in the history (Open)
    Stars,         // the document's own stars
    Registration,  // the document's registration map, then the registered image
    Result,        // a new result document (a split makes three) that its worker fills
    Bulk,          // a command sequence run on a group or a folder of files
};

// The done message a worker of the operation sends, and so the done
// handler that takes it.
enum class tOpnDoneKind : int {
    Result,     // the result document's done handler
    Stars,      // Locate Stars' handler on the document
    Map,        // the registration map's handler on the document
    Calibrate,  // the result's handler, which explains a failed overlap
    Commands,   // the command sequence's end
};

// How a result image's title ends after the source's name.
enum class tOpnTitleKind : int {
    None,         // the operation makes no titled image
    Suffix,       // the source's name and szTitleSuffix
    Fixed,        // szTitleBase alone (numbered by the title list)
    Channel,      // the source's name, szTitleSuffix and "_R", "_G" or "_B"
    FrameKind,    // "_df" for a dark frame (variant 0), else "_ff"
    QuarterTurn,  // "_<degrees>D", with "F" when flipped
};

// Which sources' headers a result's FITS header names.
enum class tOpnHeaderSources : int {
    None,           // none; the source's carried cards only
    SourceSummary,  // a summary of the source's header
    SourceWhole,    // the source's whole header
    EachSource,     // a summary of each source's; no carried cards
};

struct tOpnDesc {
    tOpnType type;
    tScriptOpnCode scriptCode;
    // The caption of its boxes.
    const char* szCaption;
    tOpnQueueKind queue;
    tOpnDoneKind done;
    // The status bar's text while it starts.
    const char* szStartStatus;
    // Its menu command is enabled only on an image of this kind (the rest of
    // the rule reads the group and the view).
    bool bNeedsNormalImage;
    bool bNeedsCalibrationFrame;
    tOpnTitleKind title;
    const char* szTitleBase;
    const char* szTitleSuffix;
    tOpnHeaderSources headerSources;
};

// The descriptor of an operation; the neutral "Operation" entry for a type
// outside the table.
const tOpnDesc& OpnDesc(int nType);
// The operation a script code runs, or nullptr for an unknown code.
const tOpnDesc* OpnByScriptCode(int nCode);
