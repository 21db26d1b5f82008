/*
 * Passes worker messages to the GUI thread and thins out progress on the way. Progress goes into
 * m_Progress, one slot per target and kind, and waits there for a flush that PostMsg queues or
 * Tick runs; other messages are queued singly. m_bFlushQueued, guarded by m_Mutex like the slots,
 * keeps a second full flush from being queued while one is pending.
 */
#include "app/GuiMsgSink.h"

#include <cstdint>
#include <vector>

int CGuiMsgSink::ProgressKind(const tWorkerPayload& payload)
{
    if (std::holds_alternative<tStarsProgressMsg>(payload) || std::holds_alternative<tRowsProgressMsg>(payload) ||
        std::holds_alternative<tStepProgressMsg>(payload))
        return static_cast<int>(payload.index());
    return -1;
}

namespace {

// The position a progress message reports, to keep the furthest.
std::int64_t Position(const tWorkerPayload& payload)
{
    if (const auto* p = std::get_if<tStarsProgressMsg>(&payload))
        return p->nLastRow;
    if (const auto* p = std::get_if<tRowsProgressMsg>(&payload))
        return p->nLastRow;
    if (const auto* p = std::get_if<tStepProgressMsg>(&payload))
        return p->nStep;
    return 0;
}

}  // namespace

bool CGuiMsgSink::Coalesce(tWorkerMsg msg)
{
    const auto key = std::make_pair(msg.nTarget, ProgressKind(msg.payload));
    std::lock_guard lock(m_Mutex);
    // The position decides, as messages from several threads can arrive out of order: with row 40
    // waiting, row 38 is dropped, while row 40 or 41 replaces it.
    const auto it = m_Progress.find(key);
    if (it == m_Progress.end())
        m_Progress.emplace(key, std::move(msg));
    else if (Position(msg.payload) >= Position(it->second.payload))
        it->second = std::move(msg);
    // A hand-over at most once per interval; one that is not due yet is
    // left to the GUI thread's timer (Tick).
    if (m_bFlushQueued || std::chrono::steady_clock::now() - m_LastFlush < m_Interval)
        return false;
    m_bFlushQueued = true;
    return true;
}

void CGuiMsgSink::PostMsg(tWorkerMsg msg)
{
    if (ProgressKind(msg.payload) >= 0) {
        if (Coalesce(std::move(msg)))
            m_HandOver.Post([this] { DeliverProgress(true, kNoTarget); });
        return;
    }
    const tTargetId nTarget = msg.nTarget;
    m_HandOver.Post([this, nTarget, msg = std::move(msg)] {
        DeliverProgress(false, nTarget);
        m_Router.Deliver(msg);
    });
}

void CGuiMsgSink::Tick()
{
    {
        std::lock_guard lock(m_Mutex);
        if (m_Progress.empty() || m_bFlushQueued || std::chrono::steady_clock::now() - m_LastFlush < m_Interval)
            return;
        m_bFlushQueued = true;
    }
    DeliverProgress(true, kNoTarget);
}

void CGuiMsgSink::DeliverProgress(bool bAll, tTargetId nTarget)
{
    // Moved out under the lock and delivered after it, so a slow view does not hold up workers in
    // Coalesce.
    std::vector<tWorkerMsg> msgs;
    {
        std::lock_guard lock(m_Mutex);
        for (auto it = m_Progress.begin(); it != m_Progress.end();) {
            if (bAll || it->first.first == nTarget) {
                msgs.push_back(std::move(it->second));
                it = m_Progress.erase(it);
            } else {
                ++it;
            }
        }
        // A flush for one target leaves both fields alone: a full flush already queued still has
        // to run, and progress of other targets may be waiting for it.
        if (bAll) {
            m_bFlushQueued = false;
            m_LastFlush = std::chrono::steady_clock::now();
        }
    }
    for (const tWorkerMsg& m : msgs)
        m_Router.Deliver(m);
}
