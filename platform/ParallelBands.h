#pragma once

#include <functional>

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
                      const std::function<void(int)>& afterBand = {});

// How many threads a job of nBytes bytes is worth: one per nBytesPerThread
// started, at least 1, at most nMax and at most the number of processors.
int ThreadsForBytes(unsigned long long nBytes, unsigned long long nBytesPerThread, int nMax);
