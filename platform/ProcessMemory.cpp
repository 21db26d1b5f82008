#include "platform/ProcessMemory.h"

// A header of the C library first: it is what tells which library this is
// (__GLIBC__), and without it the tests below would always fail and leave
// the allocator to itself.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>

#include <algorithm>
#include <barrier>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace {

#if defined(__GLIBC__)
// What a pool keeps above its last block in use: while an operation runs,
// the memory its threads free stays in their pools for the next band or
// phase (given back and touched again, each page would cost a fault and
// stop the other threads' faults meanwhile).
constexpr int kPoolPad = 32 << 20;
// The C library's own pad and trimming threshold: the pad for the moment
// the pools are emptied; the threshold is set again because freeing a
// block mapped on its own before the set-up raises it.
constexpr int kLibraryPad = 128 << 10;
constexpr int kTrimThreshold = 128 << 10;
// A block that makes a pool look at what it keeps above its top.
constexpr std::size_t kTrimBlock = std::size_t{256} << 10;
#endif

}  // namespace

void SetUpProcessMemory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_TOP_PAD, kPoolPad);
#endif
}

void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    // The main pool and the free blocks inside every pool.
    malloc_trim(0);
    // What each thread's pool keeps above its top goes back only when a
    // block of that pool is freed: threads started together each take a
    // pool whose threads have ended, and free a block there with the
    // library's own pad in force.
    mallopt(M_TOP_PAD, kLibraryPad);
    const unsigned nThreads = std::max(1u, std::thread::hardware_concurrency());
    {
        std::barrier together(static_cast<std::ptrdiff_t>(nThreads) + 1);
        std::vector<std::thread> threads;
        threads.reserve(nThreads);
        auto trim = [&together] {
            together.arrive_and_wait();  // every thread alive: each has a pool of its own
            void* volatile p = std::malloc(kTrimBlock);
            std::free(p);
            together.arrive_and_wait();
        };
        for (unsigned i = 0; i < nThreads; ++i) {
            try {
                threads.emplace_back(trim);
            } catch (const std::system_error&) {
                // Out of threads: those that started do what they can.
                for (unsigned k = i; k < nThreads; ++k)
                    together.arrive_and_drop();
                break;
            }
        }
        together.arrive_and_wait();
        together.arrive_and_wait();
        for (std::thread& t : threads)
            t.join();
    }
    // This thread's own pool too.
    void* volatile p = std::malloc(kTrimBlock);
    std::free(p);
    mallopt(M_TOP_PAD, kPoolPad);
#endif
}
