/*
 * Checks the cards that AddHistoryCards appends to a result's FITS header and the parameter text
 * that FormatCombineParms writes. A test describes a finished operation with a fake record and
 * fake group names, applies it to a small default header, and compares the cards that Added picks
 * out as plain strings. The operations and the combine settings are tables run by parameterized
 * tests, and separate tests cover raw splits, an unknown group and long paths.
 */
#include "documents/DerivedFITSHeader.h"

#include "platform/OpnTypes.h"
#include "imagedata/ImageData.h"
#include "imagedata/ImageDesc.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// An operation record held in plain fields. In the register cases the value is the number of the
// reference group; the other cases leave it at -1.
class CFakeRecord : public IOpnHistoryRecord {
public:
    int m_nType = OpnRegister;
    int m_nValue = -1;
    std::vector<tHistoryDocInfo> m_Docs;
    int OpnType() const override { return m_nType; }
    int Value() const override { return m_nValue; }
    std::vector<tHistoryDocInfo> Docs() const override { return m_Docs; }
};

// Knows groups 0 and 1 only. Any other number gives an empty optional, which the unknown group
// test relies on with 7.
class CFakeGroups : public IGroupNames {
public:
    std::map<int, std::string> m_Names{{0, "Reference"}, {1, "M31 lights"}};
    std::optional<std::string> GroupName(int nGroup) const override
    {
        const auto it = m_Names.find(nGroup);
        return it == m_Names.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// Path and open state decide how a document is named in the history: by its path if it has one, as
// "g (not saved)" if it is open without a path, and by the bare title "b" if it is closed without
// one.
tHistoryDocInfo Doc(int nRole, std::string strTitle, std::string strPath, bool bOpen = true)
{
    tHistoryDocInfo doc;
    doc.nRole = nRole;
    doc.strTitle = std::move(strTitle);
    doc.strPath = std::move(strPath);
    doc.bDocOpen = bOpen;
    return doc;
}

// Builds the same 20 x 10, one-channel, 16-bit header each time, so differences between cases come
// from the cards added later.
CFITSDesc ResultHeader()
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nWidth = 20;
    desc.m_nHeight = 10;
    CFITSParms parms;
    parms.InitFromImage(desc);
    return CFITSDesc(parms, desc);
}

// The cards after the default header's axis-origin comment, as
// "KEYWORD|value|comment".
std::vector<std::string> Added(const CFITSDesc& header)
{
    std::vector<std::string> lines;
    bool bAfter = false;
    for (const CFITSCard& card : header.Cards()) {
        // Tested before the flag is set below, so the marker comment itself is left out. Once set,
        // the flag stays, and a second axis-origin comment copied from a source is listed like any
        // other card. A header without the marker gives an empty list.
        if (bAfter)
            lines.push_back(card.GetKeywordText() + "|" + card.ValueText() + "|" + card.Comment());
        if (card.Id() == KwComment && card.Comment().starts_with("Image axis origin"))
            bAfter = true;
    }
    return lines;
}

std::vector<std::string> History(std::initializer_list<std::string> lines)
{
    // The history opens with two separator cards, the second with a blank keyword, and END stays
    // the last card of the header.
    std::vector<std::string> v = {"QUENMARK||--------------------", "||--------------------"};
    for (const std::string& str : lines)
        v.push_back("HISTORY||" + str);
    v.push_back("END||");
    return v;
}

struct tHistoryCase {
    const char* szName;
    CFakeRecord record;
    std::vector<std::string> expected;
};

CFakeRecord Record(int nType, std::vector<tHistoryDocInfo> docs, int nValue = -1)
{
    CFakeRecord record;
    record.m_nType = nType;
    record.m_Docs = std::move(docs);
    record.m_nValue = nValue;
    return record;
}

// Each variant document is a copy of result or source with only the named fields changed, so the
// remaining parameters keep their defaults.
std::vector<tHistoryCase> HistoryCases()
{
    const tHistoryDocInfo result = Doc(HistoryResult, "result", "");
    const tHistoryDocInfo source = Doc(HistorySource, "m31", "/data/m31.fits");

    tHistoryDocInfo regResult = result;
    // With the two lines below, 0, 1 and 0 read as Best/Bicubic/Natural. The second set, 3, 2 and
    // 6, reads as Polynomial/Bilinear/Trim.
    regResult.OpnParms.m_nDisplaceFn = 0;
    regResult.OpnParms.m_nRegInterpolation = 1;
    regResult.OpnParms.m_nRegRectMode = 0;
    tHistoryDocInfo regSource = source;
    // Read from the source document, not the result: 0 adds "Include previous" at the end.
    // regSource2 leaves the default and gets no such part.
    regSource.OpnParms.m_MatchParms.m_bIgnorePrevious = 0;
    tHistoryDocInfo regResult2 = regResult;
    regResult2.OpnParms.m_nDisplaceFn = 3;
    regResult2.OpnParms.m_nRegInterpolation = 2;
    regResult2.OpnParms.m_nRegRectMode = 6;
    tHistoryDocInfo regSource2 = source;
    // Also read from the source: 2 gives "Level 2", where the untouched default in regSource gives
    // "Standard".
    regSource2.OpnParms.m_MatchParms.m_nNoiseCompensation = 2;

    tHistoryDocInfo combResult = result;
    combResult.OpnParms.m_nCombineMethod = 3;
    combResult.OpnParms.m_nCombineRect = 2;
    combResult.OpnParms.m_nCombineInterpolation = 1;
    combResult.OpnParms.m_CombineWeights = {1.0, 0.5};

    tHistoryDocInfo green = result;
    // The channel of the result, not of the source, names the colour: 2 gives "Split to green
    // channel".
    green.nChannel = 2;
    tHistoryDocInfo cropResult = result;
    // Mode 4 reads as "Group Union" when the record has a second source as reference. The Trim
    // case uses the same document without one, and the operation is then called a trim and the
    // mode is not written.
    cropResult.OpnParms.m_nCropPadMode = 4;
    tHistoryDocInfo dark = Doc(HistorySecondSource, "dark1", "/cal/dark1.fits");
    // The image type chooses the label, "Dark frame" here and "Flat field" below. The preprocess
    // cases list only this calibration frame, not the source image.
    dark.nImageType = ImgDarkFrame;
    tHistoryDocInfo flat = Doc(HistorySecondSource, "flat1", "");
    flat.nImageType = ImgFlatField;

    // Order matters in the records: the three merge sources are labelled R, G and B as they come.
    // The last case is a type without history text, which still gets the first separator card but
    // no second one.
    return {
        {"Register", Record(OpnRegister, {regResult, regSource}, 1),
         History({"QuenMark operation: Register", "Source image: /data/m31.fits", "Reference group: M31 lights",
                  "Parameters: Best/Bicubic/Natural/Standard/Include previous"})},
        {"RegisterPolynomial", Record(OpnRegister, {regResult2, regSource2}, 0),
         History({"QuenMark operation: Register", "Source image: /data/m31.fits", "Reference group: Reference",
                  "Parameters: Polynomial/Bilinear/Trim/Level 2"})},
        {"Calibrate", Record(OpnCalibrate, {result, source, Doc(HistorySecondSource, "ref", "/data/ref.fits")}),
         History({"QuenMark operation: Calibrate", "Source image: /data/m31.fits", "Reference image: /data/ref.fits"})},
        {"Combine", Record(OpnCombine, {combResult, source, Doc(HistorySource, "m31b", "")}),
         History({"QuenMark operation: Combine", "Source image: /data/m31.fits", "Source image: m31b (not saved)",
                  "Parameters: Median/Union/Bicubic/Relative[1,0.5]"})},
        {"Merge",
         Record(OpnMerge, {result, Doc(HistorySource, "r", "/d/r.fits"), Doc(HistorySource, "g", ""),
                           Doc(HistorySource, "b", "", false)}),
         History({"QuenMark operation: Merge to RGB", "Source image (R): /d/r.fits", "Source image (G): g (not saved)",
                  "Source image (B): b"})},
        {"SplitGreen", Record(OpnSplit, {green, source}),
         History({"QuenMark operation: Split to green channel", "Source image: /data/m31.fits"})},
        {"CropPadWithReference", Record(OpnCropPad, {cropResult, source, Doc(HistorySecondSource, "ref", "/r.fits")}),
         History({"QuenMark operation: Crop/Pad", "Source image: /data/m31.fits", "Reference image: /r.fits",
                  "Parameter: Group Union"})},
        {"Trim", Record(OpnCropPad, {cropResult, source}),
         History({"QuenMark operation: Trim (Crop/Pad)", "Trimmed from source image: /data/m31.fits"})},
        {"PreprocessDark", Record(OpnPreprocess, {result, source, dark}),
         History({"QuenMark operation: Preprocess", "Dark frame: /cal/dark1.fits"})},
        {"PreprocessUnsavedFlat", Record(OpnPreprocess, {result, source, flat}),
         History({"QuenMark operation: Preprocess", "Flat field: flat1 (not saved)"})},
        {"CaptureDisplay", Record(OpnCaptureDisplay, {result, source}),
         History({"QuenMark operation: Capture display", "Display captured from source image: /data/m31.fits"})},
        {"RotateFlip", Record(OpnRotateFlip, {result, source}),
         History({"QuenMark operation: Rotate/flip", "Source image: /data/m31.fits"})},
        {"OtherTypeOnlyMarker", Record(OpnLocateStars, {source}), {"QUENMARK||--------------------", "END||"}},
    };
}

class FITSHistoryCards : public ::testing::TestWithParam<tHistoryCase> {};

TEST_P(FITSHistoryCards, ByOperation)
{
    CFITSDesc header = ResultHeader();
    ASSERT_TRUE(AddHistoryCards(header, GetParam().record, CFakeGroups()));
    EXPECT_EQ(Added(header), GetParam().expected);
}

// Names each case by szName, so a failure shows the operation instead of an index. gtest needs
// these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, FITSHistoryCards, ::testing::ValuesIn(HistoryCases()),
                         [](const auto& param) { return std::string(param.param.szName); });

TEST(FITSHistory, SplitRawMarksTheResultAsNotRaw)
{
    tHistoryDocInfo result = Doc(HistoryResult, "m31_R", "");
    // Channel 1 gives "Red channel of raw image". The BAYERPAT card is expected ahead of the
    // separators, outside the history.
    result.nChannel = 1;
    CFITSDesc header = ResultHeader();
    ASSERT_TRUE(AddHistoryCards(header, Record(OpnSplitRaw, {result, Doc(HistorySource, "m31", "/raw/m31.nef")}),
                                CFakeGroups()));
    EXPECT_EQ(Added(header), (std::vector<std::string>{"BAYERPAT|'NONE    '|Prevent interpretation as camera raw image",
                                                       "QUENMARK||--------------------", "||--------------------",
                                                       "HISTORY||Red channel of raw image",
                                                       "HISTORY||Source image: /raw/m31.nef", "END||"}));
}

TEST(FITSHistory, UnknownReferenceGroupAddsNothing)
{
    CFITSDesc header = ResultHeader();
    const size_t nCards = header.Cards().size();
    EXPECT_FALSE(AddHistoryCards(header, Record(OpnRegister, {Doc(HistorySource, "a", "/a")}, 7), CFakeGroups()));
    // The count is compared as well as the return value: a refused record must not leave even a
    // separator behind.
    EXPECT_EQ(header.Cards().size(), nCards);
}

TEST(FITSHistory, LongNamesContinueOnFurtherCards)
{
    const std::string strPath = "/observatory/archive/2024/nights/" + std::string(60, 'n') + "/frame 0001.fits";
    CFITSDesc header = ResultHeader();
    ASSERT_TRUE(AddHistoryCards(header, Record(OpnRotateFlip, {Doc(HistorySource, "f", strPath)}), CFakeGroups()));
    const std::vector<std::string> added = Added(header);
    // Two separators, the operation, three cards of path and END. The line has 123 characters and
    // a card holds 72 after its keyword. Broken after separators it gives pieces of 47, 61 and 15,
    // and no two neighbours fit on one card together.
    ASSERT_EQ(added.size(), 7u);  // the path breaks after its separators
    std::string strJoined;
    for (size_t n = 3; n < 6; ++n)
        strJoined += added[n].substr(std::string("HISTORY||").size());
    // The joined pieces must give the exact line, so a break neither drops nor adds a character.
    EXPECT_EQ(strJoined, "Source image: " + strPath);
}

TEST(FITSHistory, ResultHeaderOfARawSplit)
{
    // As a result is set up: history, the source's block with its cards,
    // then the carried cards: a raw split has the commentary ones twice, the
    // valued ones once (a repeated keyword is one readers cannot resolve).
    CFITSDesc source = ResultHeader();
    // The one valued card to follow through the copy. Quoting pads the short string to eight
    // characters, hence 'M31     ' in the expected cards.
    source.InsertBeforeEnd(CFITSCard::Text(KwObject, -1, QuoteFITSString("M31")));
    tHistoryDocInfo result = Doc(HistoryResult, "m31_G", "");
    result.nChannel = 2;
    CFITSDesc header = ResultHeader();
    ASSERT_TRUE(AddHistoryCards(header, Record(OpnSplitRaw, {result, Doc(HistorySource, "m31", "/raw/m31.fits")}),
                                CFakeGroups()));
    header.AddSourceHeader("/raw/m31.fits", &source, false);
    header.AddCarriedCards(source);
    const std::vector<std::string> added = Added(header);
    // Only the end is compared. OBJECT is there once and the axis-origin comment twice; the
    // result's own axis-origin comment is not among them, since Added starts after it.
    const std::vector<std::string> tail(added.end() - 5, added.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"COMMENT||Image axis origin is top left", "OBJECT|'M31     '|",
                                        "COMMENT||Image axis origin is top left", "||<End copied data>", "END||"}));
}

// One set of combine parameters with both texts expected from it: szText in words, szNumeric in
// numbers.
struct tCombineCase {
    const char* szName;
    int nMethod;
    int nRect;
    int nInterpolation;
    bool bAbs;
    std::vector<double> weights;
    const char* szText;
    const char* szNumeric;
};

class FITSCombineText : public ::testing::TestWithParam<tCombineCase> {};

TEST_P(FITSCombineText, BothForms)
{
    const tCombineCase& c = GetParam();
    COpnParms parms;
    parms.m_nCombineMethod = c.nMethod;
    parms.m_nCombineRect = c.nRect;
    parms.m_nCombineInterpolation = c.nInterpolation;
    parms.m_bCombineAbsWeights = c.bAbs;
    parms.m_CombineWeights = c.weights;
    // In words, the interpolation is left out when it is 3, as in the absolute weights case, and
    // an unknown method such as 42 reads as "Overlay".
    EXPECT_EQ(FormatCombineParms(parms, true), c.szText);
    // In numbers, method and interpolation are written as they are, so 42 and 3 stay visible,
    // while the rectangle 2 becomes 0 and 3 becomes 1. Method 3, rectangle 2 and interpolation 1
    // thus give "3/0/1/16" before the weights.
    EXPECT_EQ(FormatCombineParms(parms, false), c.szNumeric);
}

const tCombineCase CombineCases[] = {
    {"AllWeightsOne", 0, 2, 1, false, {1.0, 1.0}, "Average/Union/Bicubic", "0/0/1/16"},
    {"NoWeights", 5, 3, 2, true, {}, "Sum/Intersection/Bilinear", "5/1/2/16"},
    {"RelativeWeights", 3, 2, 1, false, {1.0, 0.5}, "Median/Union/Bicubic/Relative[1,0.5]", "3/0/1/16/0[1,0.5]"},
    {"AbsoluteWeights",
     7,
     3,
     3,
     true,
     {2.0, 0.3333333, 1234.5},
     "Absolute difference/Intersection/Absolute[2,0.333,1.23e+03]",
     "7/1/3/16/1[2,0.333,1.23e+03]"},
    {"UnknownMethod", 42, 2, 2, false, {}, "Overlay/Union/Bilinear", "42/0/2/16"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FITSCombineText, ::testing::ValuesIn(CombineCases),
                         [](const auto& param) { return std::string(param.param.szName); });

}  // namespace
