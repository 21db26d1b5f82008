#pragma once

#include "platform/OpnTypes.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

// Worker messages. Workers never touch a window or a document's view: they
// post typed messages, addressed by the stable id of the view they are for,
// to the sink they were given. The application's sink hands each message to
// the GUI thread, where the router delivers it to the view with that id, or
// drops it when the view has gone.

// Message codes, for logs and recorders that look at a message as its code
// and two words.
inline constexpr unsigned kWmUser = 0x0400;

enum : unsigned {
    WM_STARS_PROGRESS = kWmUser + 1,
    WM_STARS_DONE = kWmUser + 2,
    WM_MAP_DONE = kWmUser + 3,
    WM_ROWS_PROGRESS = kWmUser + 4,
    WM_OPN_DONE = kWmUser + 5,
    WM_STEP_PROGRESS = kWmUser + 6,
    WM_CALIBRATE_DONE = kWmUser + 7,
    WM_RUN_COMMANDS = kWmUser + 8,
};

// The stable id of a view (or of a document's first view) that receives a
// worker's messages; ids are never reused within a run. 0 addresses no view.
using tTargetId = std::uint64_t;
inline constexpr tTargetId kNoTarget = 0;
// A new id, unique for the program's run; any thread.
tTargetId NewTargetId();

// The command sequence a group or directory worker builds; defined by the
// script library.
class CScriptProcessor;

// Locate Stars is scanning: the last row scanned and the stars found so far.
struct tStarsProgressMsg {
    int nLastRow = 0;
    std::int64_t nStars = 0;
};
// Locate Stars has ended.
struct tStarsDoneMsg {
    tOpnResult result = OpnOk;
};
// The registration map has ended; the reference group's index (-1 none).
struct tMapDoneMsg {
    tOpnResult result = OpnOk;
    int nRefGroup = -1;
};
// Rows of a result are ready up to nLastRow (-1 none yet); bStatus: the view
// also shows the status text and moves the progress bar.
struct tRowsProgressMsg {
    int nLastRow = -1;
    bool bStatus = true;
};
// A row-based operation has ended; bCompletesQueue: this message completes
// the queued operation (a split sends one per result view, the last with it).
struct tOpnDoneMsg {
    tOpnResult result = OpnOk;
    bool bCompletesQueue = true;
};
// A registration worker reached a step of nSteps.
struct tStepProgressMsg {
    std::int64_t nStep = 0;
    std::int64_t nSteps = 0;
};
// Calibrate has ended.
struct tCalibrateDoneMsg {
    tOpnResult result = OpnOk;
};
// A group or directory worker has built its command sequence (null when it
// built none); bCancelled when it was stopped or the user declined.
struct tRunCommandsMsg {
    bool bCancelled = false;
    std::shared_ptr<CScriptProcessor> pCommands;
};

using tWorkerPayload = std::variant<tStarsProgressMsg, tStarsDoneMsg, tMapDoneMsg, tRowsProgressMsg, tOpnDoneMsg,
                                    tStepProgressMsg, tCalibrateDoneMsg, tRunCommandsMsg>;

struct tWorkerMsg {
    tTargetId nTarget = kNoTarget;
    tWorkerPayload payload;
};

// Where workers post. PostMsg queues the message and returns at once; it is
// called from any thread.
class IWorkerMsgSink {
public:
    virtual ~IWorkerMsgSink() = default;
    virtual void PostMsg(tWorkerMsg msg) = 0;
};

// What receives the messages of one view on the GUI thread.
class IWorkerMsgHandler {
public:
    virtual ~IWorkerMsgHandler() = default;
    virtual void OnWorkerMessage(const tWorkerPayload& payload) = 0;
};

// The views that receive worker messages, by id. Used on the GUI thread
// only: a view registers itself when it is made and removes itself before it
// goes; a message for an id that is not registered (the view has closed
// since the worker was started) is dropped.
class CWorkerMsgRouter {
public:
    void Add(tTargetId nId, IWorkerMsgHandler& handler);
    void Remove(tTargetId nId);
    bool Has(tTargetId nId) const { return m_Handlers.count(nId) != 0; }
    // Hands the message to its view; false when it was dropped.
    bool Deliver(const tWorkerMsg& msg);

private:
    std::unordered_map<tTargetId, IWorkerMsgHandler*> m_Handlers;
};
