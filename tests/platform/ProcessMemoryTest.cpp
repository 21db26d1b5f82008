#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

namespace {

// Under a sanitizer the allocator is the sanitizer's own, which neither
// takes the C library's settings nor reports through it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

#if defined(__GLIBC__)
// Resident bytes of this process.
long long ResidentBytes()
{
    long long nPages = 0, nResident = 0;
    std::ifstream("/proc/self/statm") >> nPages >> nResident;
    return nResident * ::sysconf(_SC_PAGESIZE);
}

// Keeps the compiler from dropping an allocation that is never read.
void* volatile g_pSink = nullptr;
#endif

TEST(ProcessMemory, LargeBlocksAreMappedOnTheirOwnAfterSetUp)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator";
#if defined(__GLIBC__)
    // Freeing a mapped block raises the C library's own threshold past it,
    // after which blocks of that size would come from the pools.
    void* pBig = std::malloc(std::size_t{16} << 20);
    std::memset(pBig, 1, 4096);
    g_pSink = pBig;
    std::free(pBig);
    SetUpProcessMemory();
    const std::size_t nMappedBefore = mallinfo2().hblkhd;
    void* p = std::malloc(std::size_t{2} << 20);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 4096);
    g_pSink = p;
    EXPECT_GE(mallinfo2().hblkhd, nMappedBefore + (std::size_t{2} << 20));
    std::free(p);
    EXPECT_EQ(mallinfo2().hblkhd, nMappedBefore);
#else
    GTEST_SKIP() << "the allocator is tuned with the GNU C library only";
#endif
}

TEST(ProcessMemory, ReturnFreedMemoryGivesBackFreedPoolMemory)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator";
#if defined(__GLIBC__)
    // 64 MiB of small blocks, all freed but a block above them that keeps
    // the pool from shrinking by itself: the memory stays resident until it
    // is handed back.
    constexpr std::size_t kBlock = 4000, kCount = 16384;
    std::vector<void*> blocks(kCount);
    for (void*& p : blocks) {
        p = std::malloc(kBlock);
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, kBlock);
    }
    void* pPin = blocks.back();  // the last made: at the pool's top
    blocks.pop_back();
    for (void* p : blocks)
        std::free(p);
    const long long nBefore = ResidentBytes();
    ReturnFreedMemory();
    const long long nAfter = ResidentBytes();
    std::free(pPin);
    EXPECT_GT(nBefore - nAfter, 32LL << 20) << "resident before " << nBefore << ", after " << nAfter;
#else
    GTEST_SKIP() << "the allocator is tuned with the GNU C library only";
#endif
}

TEST(ProcessMemory, PoolsKeepFreedMemoryForTheNextOperationUntilReturned)
{
    if (kOwnAllocator)
        GTEST_SKIP() << "the sanitizer's allocator";
#if defined(__GLIBC__)
    // 16 MiB of small blocks on a thread of its own (so in a pool of its
    // own), all freed when the thread's work ends: the pool keeps them for
    // the next operation's threads, until the memory is handed back.
    SetUpProcessMemory();
    long long nAllocated = 0, nFreed = 0;
    std::thread([&] {
        constexpr std::size_t kBlock = 4000, kCount = 4096;
        std::vector<void*> blocks(kCount);
        const long long nStart = ResidentBytes();
        for (void*& p : blocks) {
            p = std::malloc(kBlock);
            if (p != nullptr)
                std::memset(p, 1, kBlock);
        }
        nAllocated = ResidentBytes() - nStart;
        for (void* p : blocks)
            std::free(p);
        nFreed = ResidentBytes() - nStart;
    }).join();
    ASSERT_GT(nAllocated, 12LL << 20);
    EXPECT_GT(nFreed, 12LL << 20) << "the pool gave its freed memory back at once";
    const long long nBefore = ResidentBytes();
    ReturnFreedMemory();
    const long long nAfter = ResidentBytes();
    EXPECT_GT(nBefore - nAfter, 12LL << 20) << "resident before " << nBefore << ", after " << nAfter;
#else
    GTEST_SKIP() << "the allocator is tuned with the GNU C library only";
#endif
}

}  // namespace
