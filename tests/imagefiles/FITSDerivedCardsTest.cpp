/*
 * Checks the cards that one header derives from other data: long text split over several cards, a
 * block copied from the header of a source image, cards carried over from it, and the Bayer cards
 * kept in step with an image description. Most tests start from a header that holds just END, let
 * the header insert its cards, and compare a text dump of the complete list, so both order and
 * content are pinned. Insertions are expected ahead of END, and carried cards also ahead of the
 * line that closes the source block.
 */
#include "imagedata/ImageDesc.h"
#include "imagefiles/FITSDesc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "KEYWORD|value|comment" of every card, to compare whole headers.
std::vector<std::string> Dump(const CFITSDesc& header)
{
    std::vector<std::string> lines;
    for (const CFITSCard& card : header.Cards())
        lines.push_back(card.GetKeywordText() + "|" + card.ValueText() + "|" + card.Comment());
    return lines;
}

CFITSDesc EndOnly()
{
    // The END card is needed as the mark ahead of which the other insertions go.
    CFITSDesc header;
    header.Cards().push_back(CFITSCard::Commentary(KwEnd, ""));
    return header;
}

struct tSplitCase {
    const char* szName;
    std::string strText;
    std::vector<std::string> pieces;
};

class FITSTextCards : public ::testing::TestWithParam<tSplitCase> {};

TEST_P(FITSTextCards, Split)
{
    CFITSDesc header = EndOnly();
    CFITSDesc::Position pos = header.Cards().begin();  // after END, to see the order
    // The position is taken by reference: the cards go in behind it, and it moves on to the last
    // one inserted, so that further cards can follow in order.
    header.InsertTextCards(pos, KwHistory, GetParam().strText);
    std::vector<std::string> pieces;
    for (auto it = std::next(header.Cards().begin()); it != header.Cards().end(); ++it) {
        EXPECT_EQ(it->Id(), KwHistory);
        EXPECT_EQ(it->CommentCol(), 10);
        EXPECT_LE(it->Comment().size(), 70u);
        pieces.push_back(it->Comment());
    }
    EXPECT_EQ(pieces, GetParam().pieces);
    // Compares addresses, so that pos must refer to the last card itself and not to one with equal
    // text.
    EXPECT_EQ(&*pos, &header.Cards().back());
}

const std::string Dirs = "Source image: /home/observer/images/2024-03-14/m31/light frames/";  // 64 characters

// A piece holds at most 70 characters and ends after the last blank or separator that fits, which
// stays with it. In BreaksAtTheLastBlank the blank after "frame" is character 71, so the break
// falls at character 65. In BreakAfterColumn20Only the blank at 11 comes too early, and the text
// is cut at 70, leaving 21 letters. The accented letter takes two bytes but counts as one
// character, so that text still fits one card. Empty text gives one empty card.
const tSplitCase SplitCases[] = {
    {"Empty", "", {""}},
    {"Exactly70", std::string(70, 'a'), {std::string(70, 'a')}},
    {"Seventyone", std::string(71, 'a'), {std::string(70, 'a'), "a"}},
    {"NoBreaksCutEvery70", std::string(150, 'b'), {std::string(70, 'b'), std::string(70, 'b'), std::string(10, 'b')}},
    {"LongPathBreaksAtLastSeparator", Dirs + std::string(86, 'f'), {Dirs, std::string(70, 'f'), std::string(16, 'f')}},
    {"BreaksAtTheLastBlank",
     "Source image: " + std::string(50, 'p') + " frame " + std::string(30, 'q'),
     {"Source image: " + std::string(50, 'p') + " ", "frame " + std::string(30, 'q')}},
    {"BreakAfterColumn20Only",
     std::string(10, 'x') + " " + std::string(80, 'y'),
     {std::string(10, 'x') + " " + std::string(59, 'y'), std::string(21, 'y')}},
    {"LeadingSlashKept", "/data/" + std::string(10, 'z'), {"/data/" + std::string(10, 'z')}},
    {"NonAsciiIsOneCharacter", std::string(69, 'a') + "\xC3\xA9", {std::string(69, 'a') + "?"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FITSTextCards, ::testing::ValuesIn(SplitCases),
                         [](const auto& param) { return std::string(param.param.szName); });

CFITSDesc SourceHeader()
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nWidth = 40;
    desc.m_nHeight = 30;
    desc.m_nBayerPattern = 0;
    CFITSParms parms;
    parms.InitFromImage(desc);
    // The constructor supplies the structural cards and END; the cards below then go in ahead of
    // END in the order written.
    CFITSDesc header(parms, desc);
    header.InsertBeforeEnd(CFITSCard::Text(KwObject, -1, QuoteFITSString("M 42"), "target"));
    header.InsertBeforeEnd(CFITSCard::Text(KwTelescop, -1, "'  '"));  // blank string
    header.InsertBeforeEnd(CFITSCard::Commentary(KwQuenMark, "--------------------"));
    header.InsertBeforeEnd(CFITSCard::Commentary(KwBlankKeyword, "--------------------"));
    header.InsertBeforeEnd(CFITSCard::Commentary(KwBlankKeyword, "--------------------"));
    header.InsertBeforeEnd(CFITSCard::Commentary(KwHistory, "QuenMark operation: Rotate/flip"));
    return header;
}

TEST(FITSSourceBlock, CopiesTheDescriptiveCards)
{
    const CFITSDesc source = SourceHeader();
    CFITSDesc header = EndOnly();
    // The copy leaves out the blank TELESCOP and the QUENMARK card, and the separators in a row
    // shrink to one.
    header.AddSourceHeader("/images/m42.fits", &source, false);
    const std::vector<std::string> got = Dump(header);
    // Neighbouring literals without a comma join into one string, so "|" and the text below it
    // form a single entry; the list has nine entries.
    const std::vector<std::string> want = {
        "|"
        "|--------------------",
        "COMMENT||Data copied from source image: /images/m42.fits",
        "COMMENT||BITPIX = 16, NAXIS = 2, NAXIS1 = 40, NAXIS2 = 30",
        "COMMENT||Image axis origin is top left",
        "OBJECT|'M 42    '|target",
        "|"
        "|--------------------",
        "HISTORY||QuenMark operation: Rotate/flip",
        "|"
        "|<End copied data>",
        "END||",
    };
    EXPECT_EQ(got, want);
}

TEST(FITSSourceBlock, SummaryOnlyAndMissingSource)
{
    const CFITSDesc source = SourceHeader();
    CFITSDesc header = EndOnly();
    header.AddSourceHeader("m42", nullptr, false);
    // Without a source the header stays as it was, with no empty block.
    EXPECT_EQ(header.Cards().size(), 1u);
    // With the last argument true, just the summary goes between the opening separator and the
    // closing line.
    header.AddSourceHeader("m42", &source, true);
    EXPECT_EQ(Dump(header),
              (std::vector<std::string>{"||--------------------", "COMMENT||Data copied from source image: m42",
                                        "COMMENT||BITPIX = 16, NAXIS = 2, NAXIS1 = 40, NAXIS2 = 30",
                                        "||<End copied data>", "END||"}));
}

TEST(FITSSourceBlock, SummaryFindsCardsByKeyword)
{
    // A colour header whose cards are not in the standard order.
    CFITSDesc source;
    // Here NAXIS2 comes before BITPIX and NAXIS1, so a summary that took cards by position would
    // show wrong numbers.
    source.Cards().push_back(CFITSCard::Logical(KwSimple, -1, true));
    source.Cards().push_back(CFITSCard::Logical(KwExtend, -1, false));
    source.Cards().push_back(CFITSCard::Integer(KwNAxis, -1, 3));
    source.Cards().push_back(CFITSCard::Integer(KwNAxisN, 2, 640));
    source.Cards().push_back(CFITSCard::Integer(KwBitpix, -1, 8));
    source.Cards().push_back(CFITSCard::Integer(KwNAxisN, 1, 3));
    source.Cards().push_back(CFITSCard::Integer(KwNAxisN, 3, 480));
    source.Cards().push_back(CFITSCard::Commentary(KwEnd, ""));
    CFITSDesc header = EndOnly();
    header.AddSourceHeader("c", &source, true);
    // The third card, behind the separator and the line naming the source.
    EXPECT_EQ(std::next(header.Cards().begin(), 2)->Comment(),
              "BITPIX = 8, NAXIS = 3, NAXIS1 = 3, NAXIS2 = 640, NAXIS3 = 480");
}

TEST(FITSCarriedCards, GoAheadOfTheBlockEnd)
{
    const CFITSDesc source = SourceHeader();
    CFITSDesc header = EndOnly();
    // Summary only, so that OBJECT and HISTORY can come from nowhere but the call that follows.
    header.AddSourceHeader("s", &source, true);
    header.AddCarriedCards(source);
    std::vector<std::string> got = Dump(header);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[got.size() - 2], "||<End copied data>");
    EXPECT_EQ(got[got.size() - 1], "END||");
    // Carried: the axis-origin comment, OBJECT, TELESCOP, QUENMARK, the two
    // separators and HISTORY; not the structural, scaling or raw cards.
    const std::vector<std::string> carried(got.begin() + 3, got.end() - 2);
    EXPECT_EQ(carried,
              (std::vector<std::string>{"COMMENT||Image axis origin is top left", "OBJECT|'M 42    '|target",
                                        "TELESCOP|'  '|", "QUENMARK||--------------------", "||--------------------",
                                        "||--------------------", "HISTORY||QuenMark operation: Rotate/flip"}));
}

CImageDesc RawDesc()
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    // Pattern 1 is written as GR/BG in the cards below.
    desc.m_nBayerPattern = 1;
    desc.m_dMult[0] = 2.0;
    desc.m_dMult[1] = 1.0;
    desc.m_dMult[2] = 1.25;
    return desc;
}

TEST(FITSRawCards, AddedBeforeEndThenKeptUpToDate)
{
    CFITSDesc header;
    header.Cards().push_back(CFITSCard::Logical(KwSimple, -1, true));
    header.Cards().push_back(CFITSCard::Commentary(KwEnd, ""));
    CImageDesc desc = RawDesc();
    EXPECT_TRUE(header.UpdateRawCards(desc));
    EXPECT_EQ(Dump(header), (std::vector<std::string>{"SIMPLE|T|", "BAYERPAT|'GR/BG   '|Bayer array (QuenMark)",
                                                      "CAMMULT1|2.000000|R channel multiplier",
                                                      "CAMMULT2|1.000000|G channel multiplier",
                                                      "CAMMULT3|1.250000|B channel multiplier", "END||"}));
    // The result tells whether a card was added or changed, so a second call with the same
    // description returns false.
    EXPECT_FALSE(header.UpdateRawCards(desc));
    desc.m_dMult[2] = 1.5;
    // Changes the value in place and leaves the comment alone.
    EXPECT_TRUE(header.UpdateRawCards(desc));
    EXPECT_EQ(header.FindCard(KwCamMult, 3)->ValueText(), "1.500000");
    EXPECT_EQ(header.FindCard(KwCamMult, 3)->Comment(), "B channel multiplier");
}

TEST(FITSRawCards, MissingCardsGoBesideTheExistingOnes)
{
    CFITSDesc header;
    header.Cards().push_back(CFITSCard::Logical(KwSimple, -1, true));
    // This card already has the right value, so it stays untouched with its own comment. The
    // missing cards are placed around it in index order, BAYERPAT first, and not at the end behind
    // HISTORY.
    header.Cards().push_back(CFITSCard::Real(KwCamMult, 2, 1.0, "mine"));
    header.Cards().push_back(CFITSCard::Commentary(KwHistory, "x"));
    header.Cards().push_back(CFITSCard::Commentary(KwEnd, ""));
    EXPECT_TRUE(header.UpdateRawCards(RawDesc()));
    EXPECT_EQ(Dump(header),
              (std::vector<std::string>{"SIMPLE|T|", "BAYERPAT|'GR/BG   '|Bayer array (QuenMark)",
                                        "CAMMULT1|2.000000|R channel multiplier", "CAMMULT2|1.000000|mine",
                                        "CAMMULT3|1.250000|B channel multiplier", "HISTORY||x", "END||"}));
}

TEST(FITSRawCards, NothingForColourOrNonRawImages)
{
    CFITSDesc header = EndOnly();
    CImageDesc desc = RawDesc();
    // A Bayer pattern alone is not enough: the image must also have a single channel.
    desc.m_nChannels = 3;
    EXPECT_FALSE(header.UpdateRawCards(desc));
    desc = RawDesc();
    desc.m_nBayerPattern = -1;
    EXPECT_FALSE(header.UpdateRawCards(desc));
    // Neither call may leave a card behind, so END is still alone.
    EXPECT_EQ(header.Cards().size(), 1u);
}

}  // namespace
