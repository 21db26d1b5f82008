/*
 * Takes blocks of 1 MiB or more from the system's page allocator and smaller ones from the heap,
 * each wrapped in a shared_ptr whose deleter matches its source.
 */
#include "platform/ZeroedMemory.h"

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

}  // namespace

std::shared_ptr<void> AllocateZeroedBlock(std::size_t nBytes)
{
    // calloc may return null for zero bytes, which would look like a failure below.
    if (nBytes == 0)
        nBytes = 1;
    if (nBytes >= kMappedBytes) {
#ifdef _WIN32
        void* p = VirtualAlloc(nullptr, nBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p)
            throw std::bad_alloc();
        // The unique_ptr frees the block if the shared_ptr cannot allocate its control block.
        std::unique_ptr<void, void (*)(void*)> owner(p, [](void* q) { VirtualFree(q, 0, MEM_RELEASE); });
        return std::shared_ptr<void>(std::move(owner));
#else
        void* p = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        // munmap needs the length again, so the deleter carries it.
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
