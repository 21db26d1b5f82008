#include "platform/ZeroedMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Below this a block comes from the heap (calloc), whose small blocks are
// cheaper than a mapping of their own.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// From this size a block is laid on the system's large pages where it
// offers them: an image of 144 MB then costs 72 page faults instead of
// 35,000 when its rows are first written, the system time of opening a
// large frame falling to less than half.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeBytes = 2 * kHugePage;
#endif

}  // namespace

std::shared_ptr<void> AllocateZeroedBlock(std::size_t nBytes)
{
    if (nBytes == 0)
        nBytes = 1;
    if (nBytes >= kMappedBytes) {
#ifdef _WIN32
        void* p = VirtualAlloc(nullptr, nBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p)
            throw std::bad_alloc();
        std::unique_ptr<void, void (*)(void*)> owner(p, [](void* q) { VirtualFree(q, 0, MEM_RELEASE); });
        return std::shared_ptr<void>(std::move(owner));
#else
        void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (nBytes >= kHugeBytes) {
            // Mapped a large page longer and cut to a large-page boundary at
            // both ends, so that every large page of the block can be one.
            const std::size_t nSpan = (nBytes + kHugePage - 1) / kHugePage * kHugePage;
            void* q = mmap(nullptr, nSpan + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (q != MAP_FAILED) {
                const auto a = reinterpret_cast<std::uintptr_t>(q);
                const std::uintptr_t b = (a + kHugePage - 1) / kHugePage * kHugePage;
                if (b > a)
                    munmap(q, b - a);
                if (b + nSpan < a + nSpan + kHugePage)
                    munmap(reinterpret_cast<void*>(b + nSpan), a + nSpan + kHugePage - (b + nSpan));
                p = reinterpret_cast<void*>(b);
                nBytes = nSpan;
                madvise(p, nBytes, MADV_HUGEPAGE);  // only advice: without large pages the block works as well
            }
        }
#endif
        if (!p)
            p = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        struct tUnmap {
            std::size_t nBytes;
            void operator()(void* q) const { munmap(q, nBytes); }
        };
        std::unique_ptr<void, tUnmap> owner(p, tUnmap{nBytes});
        return std::shared_ptr<void>(std::move(owner));
#endif
    }
    void* p = std::calloc(nBytes, 1);
    if (!p)
        throw std::bad_alloc();
    std::unique_ptr<void, void (*)(void*)> owner(p, [](void* q) { std::free(q); });
    return std::shared_ptr<void>(std::move(owner));
}
