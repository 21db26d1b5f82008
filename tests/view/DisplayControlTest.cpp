/*
 * Tests the level slider's scale and the model behind the display control. Edits change the
 * model's own values first; Preview writes them to the image and clears its cache, Cancel puts
 * back the settings found at construction, and Apply also passes the scaling on to other images.
 * The model keeps working on the image it was given, so that image must outlive it.
 */
#include "view/DisplayControl.h"

#include "tests/view/ViewTestImages.h"

#include <gtest/gtest.h>

TEST(LogSlider, MapsPercentagesToPositionsAndBack)
{
    const int n = kLevelSliderPositions;
    EXPECT_NEAR(LogSliderPercent(1, n), 0.001, 1e-12);
    EXPECT_NEAR(LogSliderPercent(n, n), 99.999, 1e-9);
    // In the low range a factor of ten takes about 625 positions: 0.001 is at 1, 0.01 at 626 and 1
    // at 1876. The scale is mirrored around 50, so 99 lies about as far above 5001 as 1 lies below
    // it.
    EXPECT_EQ(LogSliderPosition(0.01, n), 626);
    EXPECT_EQ(LogSliderPosition(1, n), 1876);
    EXPECT_EQ(LogSliderPosition(50, n), 5001);
    EXPECT_EQ(LogSliderPosition(99, n), 8125);
    EXPECT_EQ(LogSliderPosition(99.9, n), 8750);
    // Percentages beyond the ends of the scale are clamped to the first and last position.
    EXPECT_EQ(LogSliderPosition(0, n), 1);
    EXPECT_EQ(LogSliderPosition(100, n), n);
    for (int p : {1, 626, 1876, 5001, 8125, 8750, n})
        EXPECT_EQ(LogSliderPosition(LogSliderPercent(p, n), n), p);
}

namespace {

std::unique_ptr<CImageData> ScaledImage()
{
    auto image = viewtest::MakeImage(1, 16, 64, 64, 0);
    image->m_bAutoScale = true;
    image->m_dSatPercent = 99.0;
    image->m_dBgPercent = 1.0;
    image->m_pMx->m_bDisplayCache = true;
    image->SetDisplayLevels(true);
    return image;
}

}  // namespace

TEST(DisplayControl, CancelAfterAPreviewRestoresExactlyAndClearsTheCache)
{
    auto image = ScaledImage();
    const tDisplaySettings before = ReadDisplaySettings(*image);
    int nStops = 0;
    CDisplayControlModel model(*image, true, [&](CImageData&) { ++nStops; });
    EXPECT_FALSE(model.Preview());  // nothing changed yet
    EXPECT_EQ(nStops, 0);
    model.SatSliderMoved(80.0);
    model.ToggleReverse();
    model.ToggleGamma();
    EXPECT_TRUE(model.EditGamma(" 0.4 "));
    std::uint8_t bgr[3];
    // Drawing one pixel stores its cache entry, so the zero found after Preview proves that the
    // cache was cleared.
    image->GetDisplayPixel(3, 3, bgr, MXF_BAYER, -1);
    ASSERT_NE(image->m_pMx->LoadCacheEntry(3, 3), 0u);
    EXPECT_TRUE(model.Preview());
    EXPECT_EQ(nStops, 1);
    EXPECT_EQ(image->m_pMx->LoadCacheEntry(3, 3), 0u);
    EXPECT_TRUE(image->m_bReverse);
    EXPECT_DOUBLE_EQ(image->m_pMx->m_dGamma, 0.4);
    // Drawn once more so that Cancel also has an entry to clear.
    image->GetDisplayPixel(3, 3, bgr, MXF_BAYER, -1);
    model.Cancel();
    EXPECT_EQ(ReadDisplaySettings(*image), before);
    EXPECT_EQ(image->m_pMx->LoadCacheEntry(3, 3), 0u);
}

TEST(DisplayControl, EditsRefuseValuesOutOfRange)
{
    auto image = ScaledImage();
    CDisplayControlModel model(*image, true, nullptr);
    const double dSat = model.m_Values.dSatPercent;
    EXPECT_FALSE(model.EditSatPercent("0.5"));  // below the background percentage
    EXPECT_FALSE(model.EditSatPercent("abc"));
    EXPECT_DOUBLE_EQ(model.m_Values.dSatPercent, dSat);
    EXPECT_FALSE(model.EditGamma("1.5"));
    EXPECT_FALSE(model.EditBgLevel("-3"));
    // The saturation slider stops at the next used level above the background.
    model.SatSliderMoved(0.001);
    EXPECT_EQ(model.m_nSatLevel, model.m_nSatLower);
    EXPECT_GT(model.m_nSatLevel, model.m_nBgLevel);
    // The result is the number of the offending field, 1 for the saturation level and 3 for gamma,
    // or 0 if the texts are accepted. A gamma of 7 passes while gamma is off.
    EXPECT_EQ(model.Validate("x", "0", "0.5"), 1);
    EXPECT_EQ(model.Validate(std::to_string(model.m_nSatLevel), std::to_string(model.m_nBgLevel), "7"), 0);
    model.ToggleGamma();
    EXPECT_EQ(model.Validate(std::to_string(model.m_nSatLevel), std::to_string(model.m_nBgLevel), "7"),
              image->m_pMx->m_bGamma ? 0 : 3);
}

TEST(DisplayControl, OkGivesOtherImagesTheirOwnPercentiles)
{
    auto image = ScaledImage();
    auto other = viewtest::MakeImage(1, 8, 32, 32, -1, 9);
    CDisplayControlModel model(*image, true, nullptr);
    model.SatSliderMoved(90.0);
    const double dSat = model.m_Values.dSatPercent;
    model.Apply({{other.get(), false}});
    EXPECT_TRUE(other->m_bAutoScale);
    // The other image is scaled at the level its own histogram gives for the percentage.
    EXPECT_EQ(other->GetPercentileLevel(other->m_dSatPercent, false), other->GetPercentileLevel(dSat, false));
    EXPECT_DOUBLE_EQ(image->m_dSatPercent, image->GetLevelPercentile(model.m_nSatLevel, false));
}
