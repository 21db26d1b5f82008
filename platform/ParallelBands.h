#pragma once

#include <functional>

// The program's one way of running work on several threads. Every caller
// follows the same rules:
// - the work runs on the threads that started: a thread that cannot be
//   started (the system is out of threads) is left out, and the runner says
//   how many did start;
// - every thread started is joined before the call returns, whichever way
//   it returns;
// - an exception from any thread (or from the caller's own part) is kept,
//   the first one only, and rethrown on the calling thread once every thread
//   has ended.
// Tests simulate a thread that cannot be started through nFailThreadStart:
// the index of the helper thread whose start fails (-1 none).

// Starts helper(t) on threads t = 0 .. nHelpers - 1 and runs caller(nStarted)
// on the calling thread meanwhile, nStarted being the number of helpers
// that started (the first nStarted indices). Returns nStarted. When caller
// throws, the helpers are still joined before the exception goes on; helpers
// that wait for the caller must therefore also be stopped by the caller's
// failure (stop flags set in a handler or a guard).
int RunOnThreads(int nHelpers, const std::function<void(int)>& helper, const std::function<void(int)>& caller,
                 int nFailThreadStart = -1);

// Runs band(i, t) for every i in 0 .. nBands - 1, on the calling thread and
// up to nThreads - 1 helper threads started for the call; each band runs
// once, on one thread, bands being taken in order as threads come free. t is
// the index of the thread running the band (0 the caller, below nThreads),
// for scratch storage of each thread's own. After
// each band it ran itself, the calling thread calls afterBand (when given)
// with the number of bands finished so far, so that progress is reported
// from the caller's thread only.
//
// A band that throws stops the taking of further bands; the first exception
// is rethrown on the calling thread once every helper has ended. When a
// helper thread cannot be started the bands run on the threads there are.
void RunParallelBands(int nBands, int nThreads, const std::function<void(int, int)>& band,
                      const std::function<void(int)>& afterBand = {}, int nFailThreadStart = -1);

// How many threads a job of nBytes bytes is worth: one per nBytesPerThread
// started, at least 1, at most nMax and at most the number of processors.
int ThreadsForBytes(unsigned long long nBytes, unsigned long long nBytesPerThread, int nMax);
