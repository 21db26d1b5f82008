/*
 * Hands out view ids and passes messages to handlers the router does not own.
 */
#include "platform/MessageTarget.h"

#include <atomic>

tTargetId NewTargetId()
{
    // Counting from 1 keeps kNoTarget out; only uniqueness matters, so relaxed order is enough.
    static std::atomic<tTargetId> nNext{1};
    return nNext.fetch_add(1, std::memory_order_relaxed);
}

void CWorkerMsgRouter::Add(tTargetId nId, IWorkerMsgHandler& handler)
{
    // A repeated id replaces its handler.
    if (nId != kNoTarget)
        m_Handlers[nId] = &handler;
}

void CWorkerMsgRouter::Remove(tTargetId nId)
{
    m_Handlers.erase(nId);
}

bool CWorkerMsgRouter::Deliver(const tWorkerMsg& msg)
{
    const auto it = m_Handlers.find(msg.nTarget);
    if (it == m_Handlers.end())
        return false;
    it->second->OnWorkerMessage(msg.payload);
    return true;
}
