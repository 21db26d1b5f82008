#pragma once

#include "app/GuiHandOver.h"
#include "app/GuiMsgSink.h"

#include <cstddef>
#include <mutex>

// What tests and benchmarks look at inside the program's queues: the
// program itself never asks, so these live here and read the members
// through the classes' friendship.
struct tQueueProbe {
    // Requests queued on the hand-over and not yet served.
    static std::size_t Pending(const CGuiHandOver& handOver)
    {
        std::lock_guard lock(handOver.m_Mutex);
        return handOver.m_Requests.size();
    }

    // Progress messages the sink holds back for its next hand-over.
    static std::size_t WaitingProgress(const CGuiMsgSink& sink)
    {
        std::lock_guard lock(sink.m_Mutex);
        return sink.m_Progress.size();
    }
};
