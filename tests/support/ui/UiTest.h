#pragma once

#include <chrono>
#include <functional>

// Helpers of the test programs with windows (their main starts wx, gives the
// process a HOME of its own and fails the run on GTK criticals and wx
// assertions).

// Runs the GUI event loop, pending calls included, until done() holds or
// the time is up; true when done() held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Runs the GUI event loop for a while (events, pending calls, idle).
void PumpFor(std::chrono::milliseconds time);

// The process's own HOME, made for this run and removed at its end.
const char* TestHome();
