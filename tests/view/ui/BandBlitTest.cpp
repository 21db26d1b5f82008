/*
 * Draws synthetic RGB bands onto a blue bitmap and checks each pixel of the result. tBand supplies
 * the source bytes, DrawOnBlue sends them through DrawRGBBand and hands back an image, and
 * ExpectBandAt compares that with the band inside its rectangle and with blue outside. The scratch
 * buffer belongs to the test, so consecutive draws can share it.
 */
#include "view/ui/BandBlit.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <cstdint>
#include <vector>

namespace {

// A band whose three channels differ everywhere, rows padded past 3 x width.
struct tBand {
    // nStride must stay declared before rgb, whose initializer uses it.
    int w, h, nStride;
    std::vector<std::uint8_t> rgb;
    tBand(int w_, int h_, int nPad)
        : w(w_), h(h_), nStride(w_ * 3 + nPad), rgb(static_cast<std::size_t>(nStride * h_), 0xEE)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &rgb[static_cast<std::size_t>(y * nStride + x * 3)];
                p[0] = static_cast<std::uint8_t>(x * 5 + y);
                // Green follows the row and blue the column, so a shifted row or column shows up
                // in the comparison.
                p[1] = static_cast<std::uint8_t>(100 + y * 3);
                p[2] = static_cast<std::uint8_t>(255 - x);
            }
    }
};

// Draws a band at (x, y) on a blue memory bitmap and returns what is there.
wxImage DrawOnBlue(const tBand& band, int x, int y, wxSize size, std::vector<std::uint32_t>& scratch)
{
    wxBitmap bmp(size.x, size.y, 24);
    {
        // The DC holds the bitmap selected, so it must be gone before the bitmap is converted.
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
        DrawRGBBand(dc, band.rgb.data(), band.nStride, band.w, band.h, x, y, scratch);
    }
    return bmp.ConvertToImage();
}

void ExpectBandAt(const wxImage& got, const tBand& band, int x0, int y0)
{
    for (int y = 0; y < got.GetHeight(); ++y)
        for (int x = 0; x < got.GetWidth(); ++x) {
            const bool bInside = x >= x0 && x < x0 + band.w && y >= y0 && y < y0 + band.h;
            std::uint8_t want[3] = {0, 0, 255};  // the blue around the band stays
            if (bInside) {
                const std::uint8_t* p = &band.rgb[static_cast<std::size_t>((y - y0) * band.nStride + (x - x0) * 3)];
                want[0] = p[0], want[1] = p[1], want[2] = p[2];
            }
            // A failed ASSERT leaves this helper only; the calling test goes on.
            ASSERT_EQ(got.GetRed(x, y), want[0]) << x << "," << y;
            ASSERT_EQ(got.GetGreen(x, y), want[1]) << x << "," << y;
            ASSERT_EQ(got.GetBlue(x, y), want[2]) << x << "," << y;
        }
}

}  // namespace

TEST(BandBlit, PutsEachChannelInPlaceAtTheOffsetAndLeavesTheRest)
{
    std::vector<std::uint32_t> scratch;
    // The stride is 37 x 3 + 5 = 116 bytes, so taking rows as tightly packed would skew the
    // picture.
    const tBand wide(37, 11, 5);
    ExpectBandAt(DrawOnBlue(wide, 3, 4, wxSize(45, 20), scratch), wide, 3, 4);
    // The kept buffer serves a band of another shape next.
    const tBand tall(6, 19, 0);
    ExpectBandAt(DrawOnBlue(tall, 0, 1, wxSize(9, 22), scratch), tall, 0, 1);
}

TEST(BandBlit, ABandOverTheEdgeIsCutAndAnEmptyOneDrawsNothing)
{
    std::vector<std::uint32_t> scratch;
    const tBand band(10, 8, 2);
    // Only 6 of the 10 columns and 4 of the 8 rows fit on the bitmap.
    const wxImage got = DrawOnBlue(band, 6, 5, wxSize(12, 9), scratch);
    ExpectBandAt(got, band, 6, 5);
    // With no width the byte vector is empty, so its data pointer may be null.
    const tBand empty(0, 4, 0);
    ExpectBandAt(DrawOnBlue(empty, 1, 1, wxSize(5, 5), scratch), empty, 1, 1);
}
