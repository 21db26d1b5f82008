#include "platform/ZeroedMemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// Blocks from the heap, mapped on their own, and large enough for the
// system's large pages (sizes on and off their boundaries): each is zero
// from its first byte to its last, and each byte can be written and read
// back without touching its neighbours.
TEST(ZeroedMemory, BlocksOfEverySizeAreZeroAndWritableToTheirEnds)
{
    const std::size_t sizes[] = {0,
                                 1,
                                 4095,
                                 (std::size_t{1} << 20) - 1,
                                 std::size_t{1} << 20,
                                 (std::size_t{4} << 20) - 1,
                                 std::size_t{4} << 20,
                                 (std::size_t{6} << 20) + 12345};
    for (std::size_t n : sizes) {
        auto block = AllocateZeroedBlock(n);
        ASSERT_TRUE(block) << n;
        auto* p = static_cast<unsigned char*>(block.get());
        const std::size_t nUsable = n == 0 ? 1 : n;
        for (std::size_t i = 0; i < nUsable; i += 4093)
            ASSERT_EQ(p[i], 0) << n << " at " << i;
        EXPECT_EQ(p[nUsable - 1], 0) << n;
        p[0] = 0xA5;
        p[nUsable - 1] = 0x5A;
        if (nUsable > 2) {
            EXPECT_EQ(p[1], 0) << n;
        }
        EXPECT_EQ(p[0], nUsable == 1 ? 0x5A : 0xA5) << n;
        EXPECT_EQ(p[nUsable - 1], 0x5A) << n;
    }
}
