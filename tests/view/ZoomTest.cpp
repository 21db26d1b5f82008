/*
 * Checks the zoom and crop arithmetic, the channel numbers and the key table without opening a
 * window. A zoom code above 1 is a reduction (3 is 1:3), one below -1 an enlargement (-3 is 3:1),
 * and 1 and -1 both mean 1:1. Crop rectangles are top, left, bottom, right, with the bottom and
 * right edges just outside.
 */
#include "view/ViewTypes.h"
#include "view/Zoom.h"

#include <gtest/gtest.h>

TEST(Zoom, StepsFollowTheCodeRules)
{
    struct tCase {
        int z;
        bool bIn;
        int nStep;
        int zNew;
    };
    // Step 1 moves to the next code and step 2 doubles or halves, so 3 out by 2 gives 6. Zooming
    // in from 1 goes straight to -2, past 0 and -1. Results beyond 64 either way are held there
    // (-48 would become -96), and a 0 is taken as 1:1.
    const tCase cases[] = {
        {1, true, 1, -2},    {-1, true, 1, -2},  {1, true, 2, -2},    {-2, false, 1, -1}, {-2, false, 2, -1},
        {3, false, 2, 6},    {3, true, 1, 2},    {2, true, 1, 1},     {2, true, 2, 1},    {4, true, 2, 2},
        {-48, true, 2, -64}, {40, false, 2, 64}, {-64, true, 1, -64}, {64, false, 1, 64}, {-3, true, 1, -4},
        {-4, false, 1, -3},  {1, false, 1, 2},   {-1, false, 2, 2},   {-2, true, 2, -4},  {0, true, 1, -2},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(zoom::Step(c.z, c.bIn, c.nStep), c.zNew) << c.z << (c.bIn ? " in " : " out ") << c.nStep;
}

TEST(Zoom, EveryStepStaysInRangeAndNeverGivesZero)
{
    // The start values include 0, so even a code that should not occur must lead back to a valid
    // one.
    for (int z = -64; z <= 64; ++z)
        for (int nStep = 1; nStep <= 2; ++nStep)
            for (bool bIn : {true, false}) {
                const int zNew = zoom::Step(z, bIn, nStep);
                EXPECT_NE(zNew, 0);
                EXPECT_GE(zNew, -64);
                EXPECT_LE(zNew, 64);
            }
}

TEST(Zoom, FitChoosesAReductionAndSurvivesAnEmptyArea)
{
    // The larger ratio decides, rounded up: 3000 / 1000 is 3 and 2000 / 800 is 2.5, so the answer
    // is 3.
    EXPECT_EQ(zoom::Fit(3000, 2000, 1000, 800), 3);
    EXPECT_EQ(zoom::Fit(800, 600, 1000, 800), 1);
    // The width would need 10000; the code is capped at 64.
    EXPECT_EQ(zoom::Fit(100000, 10, 10, 10), 64);
    EXPECT_EQ(zoom::Fit(3000, 2000, 0, 800), 3);  // height alone constrains: ceil(2.5)
    EXPECT_EQ(zoom::Fit(3000, 2000, 1000, 0), 3);
    // With no usable side there is nothing to fit to, and 1 is still a valid code.
    EXPECT_EQ(zoom::Fit(3000, 2000, 0, 0), 1);
    EXPECT_EQ(zoom::Fit(3000, 2000, -5, -5), 1);
    EXPECT_EQ(zoom::Fit(0, 0, 100, 100), 1);
}

TEST(Zoom, CoordinatesAndCropDragMinimum)
{
    EXPECT_EQ(zoom::ToImage(7, -3), 2);
    // The way back gives the first logical pixel of an image pixel: 7 became 2 above, and 2 starts
    // at 6.
    EXPECT_EQ(zoom::ToLogical(2, -3), 6);
    EXPECT_EQ(zoom::ToImage(7, 3), 21);
    EXPECT_EQ(zoom::ToLogical(21, 3), 7);
    // The limit is ten screen pixels: 10 / 4 rounds up to 3 image pixels, and 1:2 needs 10 x 2. At
    // 64:1 it stops at 2 instead of 1.
    EXPECT_EQ(zoom::MinCropDrag(-4), 3);
    EXPECT_EQ(zoom::MinCropDrag(2), 20);
    EXPECT_EQ(zoom::MinCropDrag(1), 10);
    EXPECT_EQ(zoom::MinCropDrag(-1), 10);
    EXPECT_EQ(zoom::MinCropDrag(-64), 2);
}

TEST(Zoom, CropRectFromDragsAndClicks)
{
    const tImageRect whole{0, 0, 100, 200};
    // At 4:1 a drag over 3 x 3 image pixels is enough, 2 x 3 is not.
    EXPECT_EQ(zoom::CropRectAfter(whole, 10, 10, 12, 12, true, -4, 100, 200), (tImageRect{10, 10, 13, 13}));
    EXPECT_FALSE(zoom::CropRectAfter(whole, 10, 10, 11, 12, true, -4, 100, 200));
    // At 1:2 the drag must cover 20 x 20.
    EXPECT_FALSE(zoom::CropRectAfter(whole, 0, 0, 18, 30, true, 2, 100, 200));
    // Both end pixels count, so 0 to 19 is 20 and just enough, while 0 to 18 above is 19.
    EXPECT_TRUE(zoom::CropRectAfter(whole, 0, 0, 19, 19, true, 2, 100, 200));
    // Dragging back over the anchor gives the same rectangle; it is clipped.
    EXPECT_EQ(zoom::CropRectAfter(whole, 50, 60, 20, 30, true, 1, 100, 200),
              zoom::CropRectAfter(whole, 20, 30, 50, 60, true, 1, 100, 200));
    EXPECT_EQ(zoom::CropRectAfter(whole, 90, 190, 150, 250, true, 1, 100, 200), (tImageRect{90, 190, 100, 200}));
    // A click in the upper left quarter moves the top and left edges.
    EXPECT_EQ(zoom::CropRectAfter(whole, 0, 0, 10, 20, false, 1, 100, 200), (tImageRect{10, 20, 100, 200}));
    // In the lower right quarter the bottom and right edges move to just past the clicked pixel,
    // 80 to 81 and 150 to 151.
    EXPECT_EQ(zoom::CropRectAfter(whole, 0, 0, 80, 150, false, 1, 100, 200), (tImageRect{0, 0, 81, 151}));
}

TEST(Zoom, ChannelSelectionNumbers)
{
    EXPECT_EQ(ChannelSelection(true, true, true), 0);
    EXPECT_EQ(ChannelSelection(true, false, false), 1);
    EXPECT_EQ(ChannelSelection(false, true, false), 2);
    EXPECT_EQ(ChannelSelection(false, false, true), 3);
    EXPECT_EQ(ChannelSelection(true, true, false), 4);
    EXPECT_EQ(ChannelSelection(true, false, true), 5);
    EXPECT_EQ(ChannelSelection(false, true, true), 6);
    // No channel at all gives the same number as all three, unless the fourth argument is set.
    EXPECT_EQ(ChannelSelection(false, false, false), 0);
    EXPECT_EQ(ChannelSelection(false, false, false, true), -1);
    EXPECT_STREQ(ChannelLetters(true, false, true), "RB");
}

#include "view/Commands.h"

TEST(KeyTable, KeysFollowTheirConditions)
{
    tKeyState s;
    EXPECT_EQ(KeyCommand('+', s), CmdZoomIn);
    EXPECT_EQ(KeyCommand('R', s), CmdResizeToFit);
    EXPECT_EQ(KeyCommand('3', s), CmdChannelsBlue);
    EXPECT_EQ(KeyCommand('s', s), 0);  // no stars
    EXPECT_EQ(KeyCommand('w', s), 0);  // not raw
    EXPECT_EQ(KeyCommand('v', s), 0);  // mask is the whole image
    EXPECT_EQ(KeyCommand('#', s), 0);
    s.bDifference = true;
    EXPECT_EQ(KeyCommand('3', s), 0);
    EXPECT_EQ(KeyCommand('2', s), CmdChannelsGreen);
    // These flags lift the refusals seen above for s, v and w.
    s.bStars = s.bMaskCropped = s.bRaw = true;
    EXPECT_EQ(KeyCommand('S', s), CmdViewStarsOnly);
    EXPECT_EQ(KeyCommand('v', s), CmdCancelMask);
    EXPECT_EQ(KeyCommand('w', s), CmdRawParameters);
    // v obeys Cancel Mask's rule: not while an operation or a script runs.
    s.bOpnRunning = true;
    EXPECT_EQ(KeyCommand('v', s), 0);
    EXPECT_EQ(KeyCommand('c', s), 0);
    s.bOpnRunning = false;
    s.bScriptRunning = true;
    EXPECT_EQ(KeyCommand('v', s), 0);
    s.bScriptRunning = false;
    // The running flags are off again, so the held key alone blocks the toggles.
    s.bKeyHeld = true;
    EXPECT_EQ(KeyCommand('z', s), 0);
    EXPECT_EQ(KeyCommand('c', s), 0);
    // Released image data: the mode and cycling keys do nothing.
    s = tKeyState{};
    s.bDataPresent = false;
    // Set so that m is refused for the missing data alone.
    s.bCanShowMultiple = true;
    for (char ch : std::string("dnsbm<>"))
        EXPECT_EQ(KeyCommand(ch, s), 0) << ch;
    EXPECT_EQ(KeyCommand('v', s), 0);
    EXPECT_EQ(KeyCommand('f', s), CmdZoomFactor);
}
