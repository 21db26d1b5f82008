/*
 * Checks the two models behind the raw dialogs without opening a window: one turns multiplier
 * edits and sliders into values for a document, the other edits a list of file suffixes. The
 * multiplier tests drive the model as a dialog would, by typing, moving a slider, previewing and
 * then pressing OK or Cancel, and read the outcome from a fake document that logs its refreshes.
 * The suffix tests go from a typed entry to the button label and on to the stored and displayed
 * lists.
 */
#include "imagefiles/dialogs/RawParmsModel.h"
#include "imagefiles/dialogs/RawSuffixesModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// A document that records what the editor did to it.
class FakeRawDoc : public IRawParmsTarget {
public:
    int nPattern = 0;
    std::array<double, 3> mult{1.5, 1.0, 1.5};
    std::vector<tRefresh> refreshes;

    // Returns whether the value differed, so a repeated set reports no change.
    bool SetBayerPattern(int nNew) override
    {
        const bool bChanged = nNew != nPattern;
        nPattern = nNew;
        return bChanged;
    }
    bool SetColorMultipliers(const std::array<double, 3>& m) override
    {
        const bool bChanged = m != mult;
        mult = m;
        return bChanged;
    }
    void Refresh(const tRefresh& r) override { refreshes.push_back(r); }
};

}  // namespace

TEST(RawParmsModel, SliderScale)
{
    struct tCase {
        double dMult;
        int nPos;
    };
    // The position is (multiplier - 0.5) * 100, held to 0..250: 1.25 gives 75, while 4.0 and 0.1
    // stop at the ends.
    const tCase cases[] = {{1.25, 75}, {0.5, 0}, {3.0, 250}, {4.0, 250}, {0.1, 0}, {1.0, 50}, {2.98, 248}};
    for (const tCase& c : cases)
        EXPECT_EQ(CRawParmsModel::SliderPosFromMultiplier(c.dMult), c.nPos) << c.dMult;
    EXPECT_DOUBLE_EQ(CRawParmsModel::MultiplierFromSliderPos(75), 1.25);
    // 4.0 stays in its edit with the slider at its end; one page down gives 2.98.
    CRawParmsModel model(0, {4.0, 1.0, 1.0});
    EXPECT_EQ(model.SliderPos(0), 250);
    EXPECT_EQ(model.EditText(0), "4");
    // A page is 2 positions: 250 - 2 = 248, and 0.5 + 248 / 100 = 2.98.
    model.MoveSlider(0, model.SliderPos(0) - CRawParmsModel::SliderPage);
    EXPECT_EQ(model.EditText(0), "2.98");
}

TEST(RawParmsModel, MultipliersMustBeFiniteAndPositive)
{
    struct tCase {
        std::string strText;
        bool bAccepted;
    };
    // Plain decimals pass, even with blanks around them; an exponent does not. The 400 nines lie
    // beyond the largest double, about 1.8e308, and must not come through as infinity.
    const tCase cases[] = {{"1.25", true}, {"0", false},   {"-1", false},
                           {"0.0", false}, {"abc", false}, {"1e3", false},
                           {"", false},    {" 2 ", true},  {std::string(400, '9'), false}};
    for (const tCase& c : cases) {
        double d = 0.0;
        EXPECT_EQ(CRawParmsModel::ParseMultiplier(c.strText, d), c.bAccepted) << c.strText.substr(0, 10);
    }

    CRawParmsModel model(1, {1.0, 1.0, 1.0});
    EXPECT_FALSE(model.TypeEdit(0, "1.25"));  // no document: no timer
    EXPECT_EQ(model.SliderPos(0), 75);
    model.TypeEdit(1, "0");
    EXPECT_EQ(model.Multipliers()[1], 1.0);  // ignored while typing
    CRawParmsModel::tOkResult r = model.Ok(false);
    EXPECT_FALSE(r.bClose);
    EXPECT_EQ(r.nBadEdit, 1);
    EXPECT_EQ(r.strMessage, CRawParmsModel::MsgBadMultiplier);
    // An empty edit keeps the dialog open too, but without a message.
    model.TypeEdit(1, "");
    r = model.Ok(false);
    EXPECT_FALSE(r.bClose);
    EXPECT_TRUE(r.strMessage.empty());
    model.TypeEdit(1, "0.9");
    EXPECT_TRUE(model.Ok(false).bClose);
    // The 1.25 typed at the start is still there: the refused OKs dropped nothing.
    EXPECT_EQ(model.Multipliers(), (std::array<double, 3>{1.25, 0.9, 1.0}));
}

TEST(RawParmsModel, PreviewAndCancelRestore)
{
    FakeRawDoc doc;
    CRawParmsModel model(doc.nPattern, doc.mult, &doc);
    EXPECT_TRUE(model.TypeEdit(0, "2"));  // a document: the timer starts
    EXPECT_TRUE(model.ChoosePattern(3));
    model.ApplyPreview();
    EXPECT_EQ(doc.nPattern, 3);
    EXPECT_EQ(doc.mult[0], 2.0);
    // Pattern and multiplier both changed, yet the document is refreshed once.
    ASSERT_EQ(doc.refreshes.size(), 1u);
    EXPECT_TRUE(doc.refreshes[0].bClearCache);
    EXPECT_TRUE(doc.refreshes[0].bMarkModified);
    model.ApplyPreview();  // nothing new: nothing done
    EXPECT_EQ(doc.refreshes.size(), 1u);

    // Cancel puts back what the constructor was given, pattern 0 and 1.5 for the first multiplier,
    // and the document needs a second refresh for that.
    model.Cancel();
    EXPECT_EQ(doc.nPattern, 0);
    EXPECT_EQ(doc.mult, (std::array<double, 3>{1.5, 1.0, 1.5}));
    ASSERT_EQ(doc.refreshes.size(), 2u);
    EXPECT_TRUE(doc.refreshes[1].bChanged);
    EXPECT_TRUE(doc.refreshes[1].bClearCache);

    // OK after a preview: the cache was emptied already; a FITS Bayer
    // document updates its raw cards even when nothing changed.
    FakeRawDoc doc2;
    CRawParmsModel ok(doc2.nPattern, doc2.mult, &doc2);
    EXPECT_TRUE(ok.Ok(true).bClose);
    ASSERT_EQ(doc2.refreshes.size(), 1u);
    EXPECT_FALSE(doc2.refreshes[0].bChanged);
    EXPECT_TRUE(doc2.refreshes[0].bUpdateRawCards);
    // Position 0 previews 0.5. Position 10 then stands for 0.5 + 10 / 100 = 0.6, which reaches the
    // document through OK, without another preview.
    ok.MoveSlider(2, 0);
    ok.ApplyPreview();
    ok.MoveSlider(2, 10);
    EXPECT_TRUE(ok.Ok(false).bClose);
    EXPECT_FALSE(doc2.refreshes.back().bClearCache);
    EXPECT_TRUE(doc2.refreshes.back().bPartners);
    EXPECT_DOUBLE_EQ(doc2.mult[2], 0.6);
}

TEST(RawSuffixesModel, ValidSuffixes)
{
    // One leading dot is optional and a second dot is refused. Empty text and a lone dot pass, as
    // an entry goes through both while it is typed.
    const std::pair<const char*, bool> cases[] = {
        {"nef", true},   {".nef", true}, {".", true},     {"", true},    {".tar.gz", false}, {"n f", false},
        {".n;f", false}, {"a/b", false}, {"a\\b", false}, {"x'", false}, {"a*", false},      {"..", false},
    };
    for (const auto& [szEntry, bValid] : cases)
        EXPECT_EQ(CRawSuffixesModel::IsValidSuffix(szEntry), bValid) << szEntry;
}

TEST(RawSuffixesModel, AddRemoveAndPatterns)
{
    // The stored form puts a semicolon before each suffix; the display joins them with a comma and
    // a blank.
    CRawSuffixesModel m(";.nef;.cr2");
    EXPECT_EQ(m.Display(), ".nef, .cr2");
    EXPECT_FALSE(m.OkEnabled());
    EXPECT_FALSE(m.ButtonEnabled());

    // An entry without its dot still matches, so cr2 finds .cr2 and the button removes it.
    ASSERT_TRUE(m.SetEntry("cr2"));
    EXPECT_EQ(m.ButtonLabel(), CRawSuffixesModel::LabelRemove);
    m.AddRemove();
    EXPECT_EQ(m.Display(), ".nef");
    EXPECT_EQ(m.Suffixes(), ";.nef");
    EXPECT_TRUE(m.OkEnabled());
    EXPECT_TRUE(m.Entry().empty());
    EXPECT_EQ(m.ButtonLabel(), CRawSuffixesModel::LabelAddRemove);

    // No partial match: cr is added.
    CRawSuffixesModel m2(";.nef;.cr2");
    ASSERT_TRUE(m2.SetEntry("cr"));
    EXPECT_EQ(m2.ButtonLabel(), CRawSuffixesModel::LabelAdd);
    m2.AddRemove();
    EXPECT_EQ(m2.Display(), ".nef, .cr2, .cr");
    EXPECT_EQ(m2.Suffixes(), ";.nef;.cr2;.cr");

    // Removing .nef leaves .nef2; a refused keystroke leaves the entry.
    CRawSuffixesModel m3(";.nef2;.nef");
    // .nef is also the start of .nef2, which stands first in the list, so a plain substring search
    // would cut the wrong one.
    ASSERT_TRUE(m3.SetEntry(".nef"));
    EXPECT_FALSE(m3.SetEntry(".nef "));
    EXPECT_EQ(m3.Entry(), ".nef");
    m3.AddRemove();
    EXPECT_EQ(m3.Suffixes(), ";.nef2");
    EXPECT_EQ(m3.Display(), ".nef2");

    CRawSuffixesModel m4("");
    ASSERT_TRUE(m4.SetEntry("."));
    m4.AddRemove();
    EXPECT_EQ(m4.Suffixes(), ";.");
    // Entering the same suffix again takes it out.
    m4.SetEntry(".");
    m4.AddRemove();
    EXPECT_EQ(m4.Display(), "");
}
