#pragma once

#include "app/GuiHandOver.h"
#include "platform/MessageTarget.h"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

// The sink the application gives its workers: messages are handed to the
// GUI thread and delivered there through the router (a message for a view
// that has gone is dropped).
//
// Progress is coalesced: of the progress messages of one kind for one view
// only the furthest waits for the GUI thread, and the GUI thread is handed
// them at most once per interval (about 60 times a second by default: a
// message that comes sooner waits for the GUI's timer, Tick), so a
// flood of row progress from many threads costs one slot per view and kind
// and a few GUI updates. Every other message goes out at once, after the
// progress of its view that waits, so a view sees its last progress before
// its done message.
class CGuiMsgSink : public IWorkerMsgSink {
public:
    CGuiMsgSink(CGuiHandOver& handOver, CWorkerMsgRouter& router,
                std::chrono::microseconds interval = std::chrono::microseconds(16667))
        : m_HandOver(handOver), m_Router(router), m_Interval(interval)
    {}
    CGuiMsgSink(const CGuiMsgSink&) = delete;
    CGuiMsgSink& operator=(const CGuiMsgSink&) = delete;

    void PostMsg(tWorkerMsg msg) override;

    // GUI thread, from a timer of about the interval: hands over the
    // progress that waits once the interval since the last hand-over has
    // passed.
    void Tick();

private:
    friend struct tQueueProbe;  // tests and benchmarks count what waits

    // The kind of a progress message (its index in the payload), -1 for the
    // other messages.
    static int ProgressKind(const tWorkerPayload& payload);
    // Puts msg in its slot, keeping the furthest; true when it is the first
    // message waiting.
    bool Coalesce(tWorkerMsg msg);
    // GUI thread: delivers the progress waiting (all of it, or only that of
    // one view).
    void DeliverProgress(bool bAll, tTargetId nTarget);

    CGuiHandOver& m_HandOver;
    CWorkerMsgRouter& m_Router;
    const std::chrono::microseconds m_Interval;
    mutable std::mutex m_Mutex;
    std::map<std::pair<tTargetId, int>, tWorkerMsg> m_Progress;
    bool m_bFlushQueued = false;
    std::chrono::steady_clock::time_point m_LastFlush{};
};
