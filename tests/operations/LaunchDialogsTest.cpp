/*
 * Checks the logic behind the launch dialogs without a window: which choices are enabled, the
 * texts shown, the checks behind OK and the values passed on. The combine dialog is a model with
 * state, so its tests toggle images, set function and weights, and call Ok, which returns a
 * message or accepts and fills the m_Out fields. The other dialogs are tested through free
 * functions. Where a check returns an optional message, an empty one means accepted. Rectangles
 * are written as first row, first column, height and width. The folder checks work on real files
 * in a temporary directory.
 */
#include "operations/launch/LaunchDialogs.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Three overlapping frames that differ in origin, channels and depth, so union, intersection and
// the choice lists each have a result of their own. The third is a Bayer image with one stored
// channel.
std::vector<tCombineCandidate> ThreeFrames()
{
    return {
        {"a.fit", {0, 0, 100, 200}, 1, 16, false},
        {"b.fit", {10, 5, 100, 200}, 3, 8, false},
        {"c.fit", {-4, 20, 100, 200}, 1, 16, true},
    };
}

TEST(CombineDlgModel, SelectionRulesByFunction)
{
    struct Case {
        int nFunction;
        std::vector<int> clicks;  // toggles after the current image (0) starts selected
        bool bOk;
        bool bIntersection;
        bool bUnionEnabled, bIntersectionEnabled, bSequence;
    };
    // Average refuses a single image and takes two or three; the two differences take two and
    // refuse three. A difference forces the intersection and Overlay the union, and the other
    // choice is then disabled. The order of the images counts for Difference and Overlay, so they
    // enable the sequence.
    const Case cases[] = {
        {CombAverage, {}, false, false, true, true, false},
        {CombAverage, {1}, true, false, true, true, false},
        {CombAverage, {1, 2}, true, false, true, true, false},
        {CombDifference, {1}, true, true, false, true, true},
        {CombDifference, {1, 2}, false, true, false, true, true},
        {CombAbsDifference, {1}, true, true, false, true, false},
        {CombAbsDifference, {1, 2}, false, true, false, true, false},
        {CombOverlay, {1, 2}, true, false, true, false, true},
        {CombMedian, {1, 2}, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        CCombineDlgModel m(ThreeFrames(), 0);
        m.SetIntersection(c.nFunction == CombOverlay);  // Overlay must force it back to union
        // Set before the clicks, so OkEnabled has to follow the selection as it changes
        // afterwards.
        m.SetFunction(c.nFunction);
        for (int n : c.clicks)
            m.Toggle(n);
        SCOPED_TRACE(c.nFunction);
        EXPECT_EQ(m.OkEnabled(), c.bOk);
        EXPECT_EQ(m.Intersection(), c.bIntersection);
        EXPECT_EQ(m.UnionEnabled(), c.bUnionEnabled);
        EXPECT_EQ(m.IntersectionEnabled(), c.bIntersectionEnabled);
        EXPECT_EQ(m.SequenceEnabled(), c.bSequence);
    }
}

TEST(CombineDlgModel, TextsListsAndSequence)
{
    // Starts with image 1 selected, so the click order 1, 2, 0 differs from the order of the list.
    CCombineDlgModel m(ThreeFrames(), 1);
    EXPECT_EQ(m.DimensionsText(), "100 x 200");
    EXPECT_EQ(m.OriginText(), "(10,5)");
    EXPECT_EQ(m.WeightText(1), "1");
    // An image that is not selected shows no weight.
    EXPECT_EQ(m.WeightText(0), "");
    m.Toggle(2);
    m.Toggle(0);
    EXPECT_EQ(m.Sequence(), (std::vector<int>{1, 2, 0}));
    // Union: rows -4..110, columns 0..220.
    EXPECT_EQ(m.DimensionsText(), "114 x 220");
    EXPECT_EQ(m.OriginText(), "(-4,0)");
    // The Bayer image counts as 3 channels.
    EXPECT_EQ(m.ChannelList(), (std::vector<int>{1, 3}));
    // Distinct depths in rising order; the 16 that two images share appears once.
    EXPECT_EQ(m.BitsList(), (std::vector<int>{8, 16}));
    m.SetIntersection(true);
    // The latest start and the earliest end count: rows 10 to 96 give 86, columns 20 to 200 give
    // 180.
    EXPECT_EQ(m.DimensionsText(), "86 x 180");
    EXPECT_EQ(m.OriginText(), "(10,20)");
    // Deselecting takes the image out of the sequence and keeps the order of the others.
    m.Toggle(1);
    EXPECT_EQ(m.Sequence(), (std::vector<int>{2, 0}));
    m.Toggle(2);
    m.Toggle(0);
    // With nothing selected there is no rectangle to describe, so both texts are empty.
    EXPECT_EQ(m.DimensionsText(), "");
    EXPECT_EQ(m.OriginText(), "");
}

TEST(CombineDlgModel, OkChecksInOrder)
{
    struct Case {
        const char* szName;
        int nFunction;
        bool bAbsolute;
        std::vector<double> weights;  // of a, b, c; all three selected
        const char* szText;           // null: accepted
        const char* szCaption;
    };
    const char* kBlack = "The specified weights will result in an entirely black image";
    const char* kSum = "For relative weighting, the sum of the weights must be at least .0001 in absolute value";
    // Relative weights are judged by the size of their sum: 1 - 1 + 0.00005 = 0.00005 is below
    // .0001. Absolute weights need at least one above zero: {-1, 0, -2} can give nothing brighter
    // than zero, while the 2 in {-1, 0, 2} can.
    const Case cases[] = {
        {"relative ones", CombAverage, false, {1, 1, 1}, nullptr, nullptr},
        {"relative sum zero", CombAverage, false, {1, -0.5, -0.5}, kSum, "Combine"},
        {"relative sum tiny", CombSum, false, {1, -1, 0.00005}, kSum, "Combine"},
        {"absolute none positive", CombAverage, true, {-1, 0, -2}, kBlack, "Combine"},
        {"absolute one positive", CombAverage, true, {-1, 0, 2}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        CCombineDlgModel m(ThreeFrames(), 0);
        m.SelectAll();
        m.SetFunction(c.nFunction);
        m.SetAbsolute(c.bAbsolute);
        for (int i = 0; i < 3; ++i)
            m.SetWeight(i, c.weights[static_cast<std::size_t>(i)]);
        SCOPED_TRACE(c.szName);
        const auto msg = m.Ok();
        if (!c.szText) {
            EXPECT_FALSE(msg);
        } else {
            ASSERT_TRUE(msg);
            EXPECT_EQ(msg->strText, c.szText);
            EXPECT_EQ(msg->strCaption, c.szCaption);
        }
    }
}

TEST(CombineDlgModel, DifferenceWeightsAndOutputs)
{
    // Absolute Difference is black when the first (list order) is not
    // positive and the last is not negative.
    const struct {
        double w0, w2;
        bool bBlack;
    } cases[] = {{0, 0, true}, {-1, 1, true}, {1, 1, false}, {-1, -1, false}};
    // Image 2 is selected first here, yet w0 counts as the first weight. The pair (-1, 1) shows
    // it: in click order the first weight would be 1, which is positive, and Ok would accept.
    for (const auto& c : cases) {
        CCombineDlgModel m(ThreeFrames(), 2);
        m.Toggle(0);
        m.SetFunction(CombDifference);
        m.SetAbsolute(true);
        m.SetWeight(0, c.w0);
        m.SetWeight(2, c.w2);
        EXPECT_EQ(m.Ok().has_value(), c.bBlack) << c.w0 << " " << c.w2;
    }
    // Sources of Difference follow the selection sequence; of Average the list.
    CCombineDlgModel m(ThreeFrames(), 2);
    m.Toggle(0);
    m.SetWeight(0, 2.5);
    m.SetFunction(CombDifference);
    ASSERT_FALSE(m.Ok());
    // Sources and weights run in parallel: image 2 comes first with its default weight 1, then
    // image 0 with the 2.5 set above.
    EXPECT_EQ(m.m_OutSources, (std::vector<int>{2, 0}));
    EXPECT_EQ(m.m_OutWeights, (std::vector<double>{1.0, 2.5}));
    // The intersection that Difference forces is passed on as mode 3; the union chosen further
    // down is mode 2.
    EXPECT_EQ(m.m_nOutDimMode, 3);
    // Both images store a single channel, but the Bayer one counts as 3, and that is what is
    // chosen without any call to pick it.
    EXPECT_EQ(m.m_nOutChannels, 3);
    EXPECT_EQ(m.m_nOutBits, 16);
    // The largest value that 16 bits can hold, 2^16 - 1.
    EXPECT_EQ(m.m_nOutMaxValue, 65535);
    m.SetFunction(CombAverage);
    m.SetIntersection(false);
    // A position in the list of depths, not a depth. Both selected images have 16 bits, so
    // position 0 is the one entry.
    m.SetBitsPos(0);
    ASSERT_FALSE(m.Ok());
    EXPECT_EQ(m.m_OutSources, (std::vector<int>{0, 2}));
    EXPECT_EQ(m.m_nOutDimMode, 2);
}

TEST(CombineDlgModel, EmptyIntersectionRefused)
{
    // Rows 0 to 9 and 50 to 59 do not meet, so the intersection is empty. Two images with default
    // weights are otherwise acceptable, which leaves the size as the reason for the refusal.
    std::vector<tCombineCandidate> c = {{"a", {0, 0, 10, 10}, 1, 16, false}, {"b", {50, 50, 10, 10}, 1, 16, false}};
    CCombineDlgModel m(c, 0);
    m.Toggle(1);
    m.SetIntersection(true);
    const auto msg = m.Ok();
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg, (tDlgMessage{"Target dimensions specify an empty image", "Dimensions specification"}));
}

TEST(CombineDlgModel, ResetWeightsAndNextSelected)
{
    CCombineDlgModel m(ThreeFrames(), 0);
    m.Toggle(2);
    m.SetWeight(2, 4);
    m.SetAbsolute(true);
    m.ResetWeights();
    EXPECT_EQ(m.Weight(2), 1.0);
    EXPECT_FALSE(m.Ok());
    // The search steps over image 1, which is not selected, and wraps after the third image. When
    // image 0 is the only one left, it comes back to itself.
    EXPECT_EQ(NextSelectedImage(m, 0, 3), 2);
    EXPECT_EQ(NextSelectedImage(m, 2, 3), 0);
    m.Toggle(2);
    EXPECT_EQ(NextSelectedImage(m, 0, 3), 0);
}

TEST(CombineWeightDlg, Validation)
{
    const tDlgMessage bad{"Enter a number w in the range .0001 <= |w| <= 10000.", ""};
    // Both bounds are valid, so .0001 passes and 0.00009 does not. Blank input is refused with an
    // empty message, so there is nothing to show. The C library's number parsing would take inf,
    // nan and 0x10, so these need a refusal of their own.
    const struct {
        const char* szText;
        bool bAccepted;
        bool bSilent;
        double d;
    } cases[] = {
        {"1.5", true, false, 1.5},   {"-2", true, false, -2},  {".0001", true, false, 0.0001},
        {"10000", true, false, 1e4}, {" 3 ", true, false, 3},  {"", false, true, 0},
        {"  ", false, true, 0},      {"0", false, false, 0},   {"0.00009", false, false, 0},
        {"10001", false, false, 0},  {"abc", false, false, 0}, {"1,5", false, false, 0},
        {"inf", false, false, 0},    {"nan", false, false, 0}, {"0x10", false, false, 0},
    };
    for (const auto& c : cases) {
        // A value that no case expects, so an accepted text that left d unwritten would be
        // noticed.
        double d = -99;
        const auto msg = ValidateCombineWeight(c.szText, d);
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(!msg, c.bAccepted);
        if (c.bAccepted)
            EXPECT_DOUBLE_EQ(d, c.d);
        else if (c.bSilent)
            EXPECT_EQ(msg->strText, "");
        else
            EXPECT_EQ(*msg, bad);
    }
}

TEST(CalibrateDlg, ReferencesAndConfirmation)
{
    // Plain ints play the documents; the list is compared by their addresses.
    int self = 0, r1 = 1, r2 = 2;
    const std::vector<int*> others = {&r2, &r1};
    const std::function<bool(int*)> done = [&](int* p) { return p == &r2; };
    // With 1 this image comes first and the others follow in the given order, whatever done says.
    // With 0 this image is left out, and so are those for which done is true, here r2.
    EXPECT_EQ(CalibrateReferenceList(&self, others, 1, done), (std::vector<int*>{&self, &r2, &r1}));
    EXPECT_EQ(CalibrateReferenceList(&self, others, 0, done), (std::vector<int*>{&r1}));
    const std::function<bool(int*)> all = [](int*) { return true; };
    const auto none = CalibrateReferenceList(&self, others, 0, all);
    EXPECT_TRUE(none.empty());
    // "Just this image" with an empty list cannot be confirmed.
    EXPECT_FALSE(CalibrateDlgCanConfirm(0, none.size()));
    EXPECT_TRUE(CalibrateDlgCanConfirm(0, 1));
    // With 1 the length of the list does not matter, so an empty one can be confirmed.
    EXPECT_TRUE(CalibrateDlgCanConfirm(1, 0));
    EXPECT_FALSE(CalibrateSuppressEnabled(0));
    EXPECT_TRUE(CalibrateSuppressEnabled(1));
}

TEST(CropPadDlg, Targets)
{
    tCropPadInput in;
    in.own = {0, 0, 100, 100};
    // The group spans rows -10 to 130 and columns -5 to 220, hence 140 x 225 for mode 4. Common to
    // all three are rows 30 to 40 and columns 20 to 95, hence 10 x 75 for mode 5.
    in.group = {{0, 0, 100, 100}, {-10, 20, 50, 200}, {30, -5, 100, 100}};
    const tGroupRect ref{50, 50, 100, 100};
    // Shares no pixel with own. Mode 1 then gives an empty rectangle, since a result placed there
    // would hold no data of the image.
    const tGroupRect far{500, 500, 10, 10};
    struct Case {
        bool bTrim;
        int nMode;
        std::optional<tGroupRect> reference;
        std::optional<tGroupRect> want;
    };
    // Trimming returns the image's own rectangle and ignores mode and reference. Modes 1 to 3 give
    // the reference itself, its union with the image and its intersection with it; 4 and 5 give
    // union and intersection of the group. Without a reference, 1 and 3 have no target, while 4
    // and 5 do not need one.
    const Case cases[] = {
        {true, 3, ref, tGroupRect{0, 0, 100, 100}},
        {false, 1, ref, ref},
        {false, 1, far, tGroupRect{0, 0, 0, 0}},
        {false, 2, ref, tGroupRect{0, 0, 150, 150}},
        {false, 3, ref, tGroupRect{50, 50, 50, 50}},
        {false, 3, std::nullopt, std::nullopt},
        {false, 1, std::nullopt, std::nullopt},
        {false, 4, std::nullopt, tGroupRect{-10, -5, 140, 225}},
        {false, 5, std::nullopt, tGroupRect{30, 20, 10, 75}},
    };
    for (const auto& c : cases) {
        in.reference = c.reference;
        SCOPED_TRACE(c.nMode);
        EXPECT_EQ(CropPadTarget(in, c.bTrim, c.nMode), c.want);
    }
    const tDlgMessage empty{"Target dimensions specify an empty image or an image with no data",
                            "Dimensions specification"};
    EXPECT_EQ(CropPadDlgOk(false, tGroupRect{0, 0, 0, 0}), empty);
    // A missing target gets the same message as an empty one. Trimming is accepted without a
    // target.
    EXPECT_EQ(CropPadDlgOk(false, std::nullopt), empty);
    EXPECT_EQ(CropPadDlgOk(true, std::nullopt), std::nullopt);
    EXPECT_EQ(CropPadDlgOk(false, tGroupRect{0, 0, 1, 1}), std::nullopt);
    EXPECT_FALSE(CropPadOkEnabled(false, -1));
    EXPECT_TRUE(CropPadOkEnabled(false, 4));
    EXPECT_EQ(DimensionsText({3, 4, 20, 30}), "20 x 30");
    EXPECT_EQ(OriginText({3, -4, 20, 30}), "(3,-4)");
}

TEST(MergeDlg, TextsAndOk)
{
    using S = std::optional<tMergeSource>;
    // An empty optional is a colour slot with no image chosen.
    const S none;
    const S r = tMergeSource{{0, 0, 100, 120}, 16, 2, false};
    const S g = tMergeSource{{10, 4, 100, 120}, 8, 5, true};
    {
        const S rgb[3] = {none, none, none};
        const auto t = MergeTexts(rgb);
        EXPECT_EQ(t.strDimensions, "");
        EXPECT_EQ(t.strOrigin, "");
        EXPECT_EQ(t.strBits, "");
        tMergeResult out;
        EXPECT_EQ(MergeDlgOk(rgb, 0, out), (tDlgMessage{"No images selected", "Image selection error"}));
    }
    {
        // The first slot stays empty, so the size comes from the other two: rows 10 to 100 and
        // columns 4 to 120 are common, which gives 90 x 116.
        const S rgb[3] = {none, g, r};
        const auto t = MergeTexts(rgb);
        EXPECT_EQ(t.strDimensions, "90 x 116");
        EXPECT_EQ(t.strOrigin, "(10,4)");
        // The larger of the two depths is the one shown, and the spin is enabled because there is
        // a choice between 8 and 16.
        EXPECT_EQ(t.strBits, "16");
        EXPECT_TRUE(t.bSpinEnabled);
        EXPECT_TRUE(t.bBayer);
        tMergeResult out;
        // Position 0 picks 8 from the depths 8 and 16, so the maximum is 2^8 - 1 = 255. Group 5
        // belongs to g, which sits in the first filled slot.
        ASSERT_EQ(MergeDlgOk(rgb, 0, out), std::nullopt);
        EXPECT_EQ(out.nGroup, 5);
        EXPECT_EQ(out.nBits, 8);
        EXPECT_EQ(out.nMaxValue, 255);
        EXPECT_EQ(out.rect, (tGroupRect{10, 4, 90, 116}));
    }
    {
        // Starts at row 1000, far beyond the 100 rows of r. Two images are selected, yet they have
        // no common rectangle.
        const S far = tMergeSource{{1000, 0, 10, 10}, 16, 0, false};
        const S rgb[3] = {r, none, far};
        tMergeResult out;
        EXPECT_EQ(MergeDlgOk(rgb, 0, out),
                  (tDlgMessage{"Target dimensions specify an empty image", "Dimensions specification"}));
    }
}

// Plays the user: answers each question with bYes. Questions are logged with a leading "?",
// messages as text and caption joined by "|", so one list shows both kinds in order.
struct FakeAsk : IPreprocessAsk {
    bool bYes = true;
    std::vector<std::string> log;
    void Message(const std::string& t, const std::string& c) override { log.push_back(t + "|" + c); }
    bool YesNo(const std::string& t) override
    {
        log.push_back("?" + t);
        return bYes;
    }
};

TEST(PreprocessDlg, FolderChecks)
{
    CTempDir tmp;
    const std::string root = tmp.Path().string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the checks run.
    std::ofstream(root + "/file") << "x";

    tPreprocessFolderPage p{root, "", false, false, true, false};
    EXPECT_TRUE(PreprocessFolderEnables(p).bOk);
    p.bSave = true;
    // Saving without a destination blocks OK and the close option, while the destination field has
    // to stay enabled so that one can be entered.
    EXPECT_FALSE(PreprocessFolderEnables(p).bOk);
    EXPECT_FALSE(PreprocessFolderEnables(p).bClose);
    EXPECT_TRUE(PreprocessFolderEnables(p).bDest);

    EXPECT_FALSE(PreprocessOkEnabled(false, p));
    // The folder page is still incomplete here, so a first argument of true enables OK regardless
    // of it.
    EXPECT_TRUE(PreprocessOkEnabled(true, p));

    // A file where the folder should be.
    FakeAsk ask;
    p.strDest = root + "/file";
    EXPECT_FALSE(PreprocessFolderOk(p, ask));
    ASSERT_EQ(ask.log.size(), 1u);
    // Nothing follows the bar because this message has an empty caption.
    EXPECT_EQ(ask.log[0], "Save directory name \"" + root + "/file\" conflicts with the name of an existing file|");

    // A missing folder: No keeps the dialog, Yes creates it with its parents.
    ask.log.clear();
    ask.bYes = false;
    p.strDest = root + "/out/sub";
    EXPECT_FALSE(PreprocessFolderOk(p, ask));
    EXPECT_EQ(ask.log[0], "?Directory \"" + root + "/out/sub\" does not exist. Do you want to create it?");
    // After No not even the parent folder may have been made.
    EXPECT_FALSE(std::filesystem::exists(root + "/out"));
    ask.bYes = true;
    EXPECT_TRUE(PreprocessFolderOk(p, ask));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/out/sub"));
    EXPECT_TRUE(p.bClose);

    // A folder below a file cannot be made.
    ask.log.clear();
    p.strDest = root + "/file/sub";
    EXPECT_FALSE(PreprocessFolderOk(p, ask));
    // bYes is still true, so the creation is tried and fails. The last entry is read because the
    // question is logged before the message.
    EXPECT_EQ(ask.log.back(), "Unable to create directory|Create directory");

    // Without saving the close flag is cleared.
    p.bSave = false;
    // The destination is still the one that cannot be made, but it does not matter when nothing is
    // saved.
    EXPECT_TRUE(PreprocessFolderOk(p, ask));
    EXPECT_FALSE(p.bClose);
    // The page is changed in place, and the source folder has gained a closing slash.
    EXPECT_EQ(p.strSource.back(), '/');
}

TEST(RotateFlipDlg, IdentityNotOffered)
{
    for (int a = 0; a < 4; ++a)
        for (bool f : {false, true}) {
            // OK is off only for no turn and no flip, which would give back the same image. The
            // value packs both choices, the turns as 0 to 3 and 4 more for the flip, so each of
            // the eight combinations has its own number.
            EXPECT_EQ(RotateFlipOkEnabled(a, f), a != 0 || f);
            EXPECT_EQ(RotateFlipValue(a, f), a + (f ? 4 : 0));
        }
    EXPECT_EQ(RotateFlipValue(3, true), 7);
}

TEST(MaskDirDlg, TextsAndDirectory)
{
    EXPECT_STREQ(MaskDirTexts(1).szCaption, "Apply mask to directory images");
    EXPECT_STREQ(MaskDirTexts(1).szLabelImage, "Apply the current cropping mask in this image:");
    EXPECT_STREQ(MaskDirTexts(1).szLabelDir, "to all same-sized images in this directory:");
    EXPECT_STREQ(MaskDirTexts(0).szCaption, "Clear mask from directory images");
    EXPECT_STREQ(MaskDirTexts(0).szLabelImage, "Clear the cropping mask for all images the size of this:");
    EXPECT_STREQ(MaskDirTexts(0).szLabelDir, "in this directory:");

    CTempDir tmp;
    const std::string root = tmp.Path().string();
    std::filesystem::create_directory(root + "/d");
    // An entry that exists but is a file, so the last check shows that existence alone is not
    // enough.
    std::ofstream(root + "/f") << "x";
    // Blanks around the name are cut and the result ends in a single slash. The expected text goes
    // through weakly_canonical because the temporary directory may lie behind a symbolic link.
    EXPECT_EQ(NormalizeDirectory("  " + root + "/d/  "),
              std::filesystem::weakly_canonical(root).generic_string() + "/d/");
    EXPECT_EQ(NormalizeDirectory(""), std::nullopt);
    EXPECT_EQ(NormalizeDirectory(root + "/missing"), std::nullopt);
    EXPECT_EQ(NormalizeDirectory(root + "/f"), std::nullopt);
}

}  // namespace
