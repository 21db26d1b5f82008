#pragma once

#include <cstdint>

// Worker messages. Workers never touch a window: they post these to the
// message target they were given, which a view implements by queueing a wx
// event to itself and tests implement with a recorder.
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

class IMessageTarget {
public:
    virtual ~IMessageTarget() = default;
    // Queues the message and returns at once; called from any thread.
    virtual void Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t lParam) = 0;
};
