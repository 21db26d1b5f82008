/*
 * Damages an encoded metrics record in memory, parses the result against an image of 4 rows and 10
 * columns, and checks what the parser lets through. Each round starts from a fresh copy of the
 * good bytes, and only a parse that returns Ok reaches ExpectSound. That helper uses fatal
 * assertions, so the loop has to ask after each call whether one of them failed.
 */
#include "documents/MetricsFormat.h"
#include "tests/documents/MetricsBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// What every record the reader accepts must satisfy, whatever the file held.
void ExpectSound(const tMetricsRecord& rec, int nRows, int nCols)
{
    // The star list is flat and the row counts cut it into rows. Counts of {2, 0, 1, 0} mean stars
    // 0 and 1 lie in row 0 and star 2 in row 2; k walks the list across all rows.
    if (rec.bStarsLocated) {
        ASSERT_EQ(rec.starRowCounts.size(), static_cast<std::size_t>(nRows));
        std::size_t k = 0;
        for (int r = 0; r < nRows; ++r) {
            // Starting at -1 lets column 0 pass, while the strict comparison below refuses two
            // stars in the same column of a row.
            int nPrevCol = -1;
            for (int i = 0; i < rec.starRowCounts[static_cast<std::size_t>(r)]; ++i) {
                ASSERT_LT(k, rec.stars.size());
                const tMetricsStar& star = rec.stars[k++];
                ASSERT_EQ(star.nRow, r);
                ASSERT_GT(star.nCol, nPrevCol);
                ASSERT_LE(star.nCol, nCols);
                ASSERT_GE(star.nSize, 1);
                nPrevCol = star.nCol;
            }
        }
        // A leftover star that no row count covers makes the record unsound too.
        ASSERT_EQ(k, rec.stars.size());
    }
    for (const tMetricsSpans* p : {&rec.starsMask, &rec.cropMask}) {
        // Empty row counts stand for a mask that is not there, so this must come before the size
        // check.
        if (p->rowCounts.empty())
            continue;
        ASSERT_EQ(p->rowCounts.size(), static_cast<std::size_t>(nRows));
        std::size_t k = 0;
        for (const std::int32_t nCount : p->rowCounts) {
            ASSERT_GE(nCount, 0);
            for (int i = 0; i < nCount; ++i, ++k) {
                ASSERT_LT(k, p->bounds.size());
                ASSERT_GE(p->bounds[k], 0);
                ASSERT_LE(p->bounds[k], nCols);
                // Bounds may repeat but not fall within a row. The first bound of a row is not
                // compared, because each row starts again from the left.
                if (i > 0) {
                    ASSERT_GE(p->bounds[k], p->bounds[k - 1]);
                }
            }
        }
        ASSERT_EQ(k, p->bounds.size());
    }
    ASSERT_GE(rec.rcCrop.nFirstRow, 0);
    ASSERT_LE(rec.rcCrop.nFirstRow, rec.rcCrop.nEndRow);
    ASSERT_LE(rec.rcCrop.nEndRow, nRows);
    ASSERT_GE(rec.rcCrop.nFirstCol, 0);
    ASSERT_LE(rec.rcCrop.nFirstCol, rec.rcCrop.nEndCol);
    ASSERT_LE(rec.rcCrop.nEndCol, nCols);
    ASSERT_GE(rec.nBayerPattern, -1);
    ASSERT_LE(rec.nBayerPattern, 3);
    if (rec.nBayerPattern >= 0) {
        ASSERT_GT(rec.dRedMult, 0.0);
        ASSERT_GT(rec.dGreenMult, 0.0);
        ASSERT_GT(rec.dBlueMult, 0.0);
    }
}

}  // namespace

// Random mutations of a good file (byte flips, spoiled 32-bit values,
// truncations, inserted and removed runs) from a fixed seed: the reader must
// never crash or read out of bounds (the sanitizer build checks that) and
// must accept only sound records.
TEST(MetricsFuzz, RandomMutationsOfAGoodFile)
{
    const auto good = EncodeMetrics(FullRecord());
    ASSERT_TRUE(good);
    const tCoreSettings settings;
    std::mt19937 rng(20261217);
    const std::int32_t interesting[] = {0,         1,      -1,      2,          3,
                                        4,         9,      10,      11,         40,
                                        136,       0x7FFF, -0x8000, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000),
                                        0x40000000};
    int nAccepted = 0;
    for (int nRound = 0; nRound < 400000; ++nRound) {
        std::vector<std::uint8_t> bytes = *good;
        const int nMutations = 1 + static_cast<int>(rng() % 4);
        // A truncation at offset 0 empties the buffer, and the modulo below would then divide by
        // zero.
        for (int m = 0; m < nMutations && !bytes.empty(); ++m) {
            const std::size_t nAt = rng() % bytes.size();
            switch (rng() % 6) {
            case 0:
                bytes[nAt] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                bytes[nAt] = static_cast<std::uint8_t>(rng());
                break;
            case 2:
                // Offsets in the last three bytes have no room for a 32-bit value, so this
                // mutation does nothing there.
                if (nAt + 4 <= bytes.size()) {
                    const std::int32_t n = interesting[rng() % std::size(interesting)];
                    std::memcpy(bytes.data() + nAt, &n, 4);
                }
                break;
            case 3:
                bytes.resize(nAt);
                break;
            case 4:
                bytes.insert(bytes.begin() + static_cast<long>(nAt), 1 + rng() % 8, static_cast<std::uint8_t>(rng()));
                break;
            default:
                // Removes 1 to 8 bytes, clamped to the end: at offset 98 of 100, at most 2 go.
                bytes.erase(bytes.begin() + static_cast<long>(nAt),
                            bytes.begin() + static_cast<long>(std::min(bytes.size(), nAt + 1 + rng() % 8)));
                break;
            }
        }
        tMetricsRecord rec;
        if (ParseMetrics(bytes, 4, 10, settings, rec).eStatus == tMetricsParseStatus::Ok) {
            ++nAccepted;
            ExpectSound(rec, 4, 10);
            // A fatal assertion leaves only the helper, so without this test the loop would run on
            // after a failure.
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
    // Some mutations (display values, star brightness) leave a readable file.
    EXPECT_GT(nAccepted, 0);
}
