#pragma once

#include "control/OpnRunner.h"

#include <optional>

// The outcome of a runner's last worker, for tests: the program learns each
// worker's outcome from its done message and never asks the runner.
struct tOpnRunnerProbe {
    // The outcome of the last worker that ended; nothing before.
    static std::optional<tOpnResult> LastResult(const COpnRunner& runner)
    {
        const int n = runner.m_nLastResult.load(std::memory_order_acquire);
        if (n < 0)
            return std::nullopt;
        return static_cast<tOpnResult>(n);
    }
};
