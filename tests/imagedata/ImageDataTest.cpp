/*
 * Follows the pixels of a CImageData through construction, release and reading again. While data
 * is present, m_pMx holds the rows; ReleaseImageData empties them and keeps only the pixels under
 * m_StarsMask in m_pStarsMx, and GetPixelWords reads zeros elsewhere inside the crop mask.
 * CreateMx prepares the matrix for new pixels, keeps the crop mask and the measured levels, and
 * marks the statistics as not done. Masks and pixels therefore have to be set before the release.
 */
#include "TestImages.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<CImageData> MakeImage(int nChannels, int nBits, int nHeight, int nWidth, int nBayer = -1, int nKind = 0)
{
    const CImageDesc desc = testimg::Desc(nChannels, nBits, nHeight, nWidth, nBayer);
    return std::make_unique<CImageData>(nKind, &desc, tCoreSettings{});
}

void FillGradient(CImageData& image)
{
    CImageMx& mx = *image.m_pMx;
    for (int r = 0; r < mx.m_nRows; ++r)
        for (int i = 0; i < mx.Row(r).GetSize(); ++i) {
            // GetSize counts samples, not pixels, so with three channels each channel gets its own
            // value. The 8-bit cast wraps: row 1 starts at 1001 and is stored as 233. The + 1
            // keeps the first sample from being 0, the value a released image gives for dropped
            // pixels.
            const unsigned v = static_cast<unsigned>(r * 1000 + i * 7 + 1);
            if (mx.m_b16Bit)
                mx.Row(r).SetWord(i, static_cast<std::uint16_t>(v));
            else
                mx.Row(r).SetByte(i, static_cast<std::uint8_t>(v));
        }
}

}  // namespace

TEST(ImageData, ConstructionFromADescription)
{
    tCoreSettings settings;
    settings.dScalePercentile = 99.5;
    settings.nInterpolation = 2;
    settings.dGamma = 0.4;
    CImageDesc desc = testimg::Desc(3, 16, 6, 8);
    desc.m_strMake = "kept out";
    const CImageData image(0, &desc, settings);
    ASSERT_TRUE(image.m_pMx);
    EXPECT_TRUE(image.m_bDataPresent);
    EXPECT_EQ(image.m_pMx->RowCount(), 6);
    // m_pHistogram leads to a member of the image, m_pMask to a member of the matrix. Whoever
    // replaces the matrix has to set m_pMask again, or it would point into the old one.
    EXPECT_EQ(image.m_pMx->m_pHistogram, &image.m_FullHist);
    EXPECT_EQ(image.m_Desc.m_pMask, &image.m_pMx->m_CropMask);
    EXPECT_TRUE(image.m_Desc.m_strMake.empty());
    EXPECT_DOUBLE_EQ(image.m_dSatPercent, 99.5);
    EXPECT_EQ(image.m_nInterpolation, 2);
    EXPECT_DOUBLE_EQ(image.m_pMx->m_dGamma, 0.4);
    EXPECT_EQ(image.m_StarsMask.m_nRows, 6);
    EXPECT_EQ(image.m_StarsMask.m_nCols, 8);
    EXPECT_EQ(image.m_pMx->m_ColourLUT.size(), 65536u);
}

TEST(ImageData, FilledByAReaderAfterConstruction)
{
    CImageData image(0, nullptr, tCoreSettings{});
    EXPECT_FALSE(image.m_bDataPresent);
    // The description has to be filled in before CreateMx, which sizes both the matrix and the
    // stars mask from it. Nothing is measured at this point, so m_nWhite is simply the top 8-bit
    // level.
    image.m_Desc = testimg::Desc(1, 8, 5, 7);
    image.CreateMx();
    EXPECT_TRUE(image.m_bDataPresent);
    EXPECT_EQ(image.m_pMx->RowCount(), 5);
    EXPECT_EQ(image.m_Desc.m_pMask, &image.m_pMx->m_CropMask);
    EXPECT_EQ(image.m_StarsMask.m_nRows, 5);
    EXPECT_EQ(image.m_StarsMask.m_nCols, 7);
    EXPECT_EQ(image.m_nWhite, 255);
}

TEST(ImageData, CreateMxAgainKeepsTheCropMask)
{
    auto image = MakeImage(1, 16, 10, 10);
    // The mask is a member of the matrix, so it would be lost with the old one if CreateMx did not
    // carry it over.
    image->m_pMx->m_CropMask.m_rcBounds = {2, 2, 5, 5};
    image->CreateMx();
    EXPECT_EQ(image->m_pMx->m_CropMask.m_rcBounds, (tImageRect{2, 2, 5, 5}));
    EXPECT_TRUE(image->m_bDataPresent);
}

// Reading the pixels again into an existing matrix (a reload after a
// release) must not leave statistics marked done with the levels of a fresh
// matrix: the getters keep the measured levels, and the next statistics
// question measures the new samples.
TEST(ImageData, ReadingAgainKeepsLevelsAndMeasuresAfresh)
{
    for (const int nBits : {8, 16}) {
        SCOPED_TRACE(nBits);
        auto image = MakeImage(1, nBits, 40, 30);
        auto fill = [&](int nBase, int nStep) {
            // Looked up on each call, because CreateMx may have put another matrix in place
            // between the two fills.
            CImageMx& mx = *image->m_pMx;
            for (int r = 0; r < mx.m_nRows; ++r)
                for (int c = 0; c < mx.m_nCols; ++c) {
                    const std::uint16_t v[3] = {static_cast<std::uint16_t>(nBase + (r + c) * nStep), 0, 0};
                    mx.SetPixelWords(r, c, v);
                }
        };
        fill(20, nBits == 8 ? 3 : 500);
        image->UpdateStatistics(false, false, false);
        const int nWhite = image->m_pMx->m_nWhiteWord;
        const int nBlack = image->m_pMx->m_nBlackWord;
        const int nBuilds = image->m_nStatsBuilds;
        // The measured levels must differ from the 0 and top value of a fresh matrix, or the
        // checks after CreateMx could not tell kept levels from reset ones.
        ASSERT_LT(nWhite, nBits == 8 ? 255 : 65535);
        ASSERT_GT(nBlack, 0);

        ASSERT_TRUE(image->ReleaseImageData());
        image->CreateMx();  // what a reader does on a reread
        EXPECT_EQ(image->m_pMx->m_nWhiteWord, nWhite);
        EXPECT_EQ(image->m_pMx->m_nBlackWord, nBlack);
        EXPECT_FALSE(image->m_bStatsDone);

        // New samples, all lower: the statistics follow them.
        fill(10, 1);
        // The largest r + c is 68, so the new samples end at 78. The first fill reached 20 + 68 *
        // 3 = 224 with 8 bits and 34020 with 16, so an answer from the old counts would break this
        // limit.
        EXPECT_LE(image->GetPercentileLevel(100.0, false), 10 + 39 + 29);
        EXPECT_EQ(image->m_nStatsBuilds, nBuilds + 1);
        EXPECT_TRUE(image->m_bStatsDone);
    }
}

TEST(ImageData, ReleasedImageKeepsThePixelsOfItsStars)
{
    for (int nBits : {16, 8}) {
        auto image = MakeImage(3, nBits, 12, 20);
        FillGradient(*image);
        // A mask row lists start and end columns in turn, the end exclusive: this one covers 2 to
        // 4 and 10 to 11.
        image->m_StarsMask[3] = {2, 5, 10, 12};
        image->m_StarsMask[7] = {15};  // open to the row end
        image->m_bHasStarsMask = true;
        image->m_pMx->m_CropMask.m_rcBounds = {0, 0, 12, 18};

        std::vector<std::array<std::uint16_t, 3>> before;
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 20; ++c) {
                std::array<std::uint16_t, 3> t{};
                image->GetPixelWords(r, c, t.data(), MXF_RGB);
                before.push_back(t);
            }
        ASSERT_TRUE(image->ReleaseImageData());
        EXPECT_FALSE(image->m_bDataPresent);
        EXPECT_EQ(image->m_pMx->Row(0).GetSize(), 0);
        // The masks are kept as they were.
        EXPECT_EQ(image->m_StarsMask[3], (std::vector<int>{2, 5, 10, 12}));
        EXPECT_EQ(image->m_StarsMask[7], std::vector<int>{15});
        EXPECT_TRUE(image->m_StarsMask[0].empty());
        EXPECT_TRUE(image->m_bHasStarsMask);
        // The open sequence in row 7 runs from 15 to 19, so the kept samples include columns 18
        // and 19 although the crop mask ends at 18. The mask takes effect on reading, not on
        // release.
        EXPECT_EQ(image->m_nStarsSamples, 3 * (3 + 2 + 5));
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 20; ++c) {
                // The 9s are a marker: starting from zeros, a pixel read as 0 would look the same
                // as one left untouched.
                std::array<std::uint16_t, 3> t{9, 9, 9};
                const int res = image->GetPixelWords(r, c, t.data(), MXF_RGB);
                if (c >= 18) {
                    EXPECT_EQ(res, 0);  // outside the crop mask: untouched
                    EXPECT_EQ(t[0], 9);
                    continue;
                }
                EXPECT_EQ(res, 1);
                const bool bStar = image->m_StarsMask.IsInsideSeq(r, c);
                const std::array<std::uint16_t, 3> zero{0, 0, 0};
                EXPECT_EQ(t, bStar ? before[static_cast<std::size_t>(r * 20 + c)] : zero)
                    << nBits << " " << r << "," << c;
            }

        // Releasing again keeps the first compact matrix.
        const CImageMx* pStars = image->m_pStarsMx.get();
        // The rows of m_pMx are already empty here, so building the compact matrix a second time
        // would lose the star pixels.
        EXPECT_TRUE(image->ReleaseImageData());
        EXPECT_EQ(image->m_pStarsMx.get(), pStars);
    }
}

TEST(ImageData, ReleasedImageWithoutStarsReadsZeros)
{
    auto image = MakeImage(1, 16, 4, 4);
    FillGradient(*image);
    ASSERT_TRUE(image->ReleaseImageData());
    std::uint16_t t[3] = {1, 1, 1};
    // A dropped pixel inside the image still counts as read, with result 1 and zeros; row 4 lies
    // past the last row and gives 0.
    EXPECT_EQ(image->GetPixelWords(2, 2, t, MXF_RGB), 1);
    EXPECT_EQ(t[0] + t[1] + t[2], 0);
    EXPECT_EQ(image->GetPixelWords(4, 2, t, MXF_RGB), 0);
}

TEST(ImageData, BayerImagesAreNotReleased)
{
    auto image = MakeImage(1, 16, 4, 4, 0);
    // The refusal has to come before anything is emptied, so the pixels stay and no stars matrix
    // is created.
    EXPECT_FALSE(image->ReleaseImageData());
    EXPECT_TRUE(image->m_bDataPresent);
    EXPECT_FALSE(image->m_pStarsMx);
    EXPECT_TRUE(IsBayerImage(*image));
}

TEST(ImageData, PixelWordsDemosaicWithTheImagesMethod)
{
    auto image = MakeImage(1, 16, 8, 8, 0);
    FillGradient(*image);
    std::uint16_t a[3], b[3];
    // Changed after construction, so the getter has to use the member's value at the time of the
    // call. The same 2 goes to the matrix directly as the method, which makes the two results
    // comparable.
    image->m_nInterpolation = 2;
    image->GetPixelWords(4, 4, a, MXF_RGB | MXF_BAYER);
    image->m_pMx->GetBayerPixelWords(4, 4, b, MXF_RGB, 2, 0);
    EXPECT_EQ(std::vector(a, a + 3), std::vector(b, b + 3));
    image->GetPixelWords(4, 4, a, MXF_GREEN);
    EXPECT_EQ(a[0], image->m_pMx->Row(4).GetWord(4));  // raw sample without MXF_BAYER
}
