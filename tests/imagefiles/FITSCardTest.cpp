/*
 * Checks how single FITS header cards are parsed, built, validated and written, along with the
 * helpers for quoting, numbers, the keyword table and the parameter set. Two tables drive the
 * parameterised tests: one goes from an 80-column line to the fields of a card, the other from a
 * built card to its line. Further tests join both directions and require that a saved card reads
 * back and saves the same again. Lines are laid out by 1-based column, as the standard counts
 * them, whereas the comment columns a card reports are 0-based.
 */
#include "imagefiles/FITSCard.h"
#include "imagefiles/FITSParms.h"
#include "platform/AppSeam.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Builds an 80-column card from pieces placed at 1-based columns.
std::string Card(std::initializer_list<std::pair<int, std::string>> pieces)
{
    // Starting from 80 blanks, each piece overwrites what stands at its place, so {30, "2"} sets
    // index 29. Pieces must end by column 80, because replace would otherwise lengthen the line
    // and it would no longer be a card.
    std::string line(80, ' ');
    for (const auto& [nCol, str] : pieces)
        line.replace(static_cast<size_t>(nCol - 1), str.size(), str);
    return line;
}

// Expected fields of one parsed line. An nIndex of -1 means the keyword carries no index.
// nCommentCol is the 0-based place of the slash, or of the text on a commentary card: a slash in
// column 32 gives 31, which is also what most valued cards without a comment report.
struct tParseCase {
    const char* szName;
    std::string strLine;
    bool bValid;
    int nId;
    int nIndex;
    int nKind;
    std::string strValue;
    std::string strComment;
    int nCommentCol;
};

class FITSCardParse : public ::testing::TestWithParam<tParseCase> {};

TEST_P(FITSCardParse, Fields)
{
    const tParseCase& c = GetParam();
    const CFITSCard card(c.strLine);
    ASSERT_EQ(card.IsValid(), c.bValid);
    // The remaining fields of a rejected line are placeholders in the table and are not compared.
    if (!c.bValid)
        return;
    EXPECT_EQ(card.Id(), c.nId);
    EXPECT_EQ(card.Index(), c.nIndex);
    EXPECT_EQ(card.Kind(), c.nKind);
    EXPECT_EQ(card.ValueText(), c.strValue);
    EXPECT_EQ(card.Comment(), c.strComment);
    EXPECT_EQ(card.CommentCol(), c.nCommentCol);
}

// Some rows pin rules that are easy to break. CDELT without a number gets index 1, while BITPIX1
// is refused because BITPIX takes no index. FOO0012 keeps index -1, since an index of 12 could not
// reproduce its zeros. Unknown keywords take their kind from the look of the value, so an unquoted
// word is invalid. In DoubledQuote the value fills indexes 10 to 19 and the slash stands at 21. A
// value that reaches column 80 reports 81, beyond the end of the card.
const tParseCase ParseCases[] = {
    {"LowerCaseKeyword", Card({{1, "naxis2  = "}, {28, "768"}}), true, KwNAxisN, 2, FITSKindInteger, "768", "", 31},
    {"PlainNaxis", Card({{1, "NAXIS   = "}, {30, "2"}}), true, KwNAxis, -1, FITSKindInteger, "2", "", 31},
    {"Naxis3", Card({{1, "NAXIS3  = "}, {30, "3"}}), true, KwNAxisN, 3, FITSKindInteger, "3", "", 31},
    {"OtherIndexedString", Card({{1, "FOO12   = 'abc'"}}), true, KwOther, 12, FITSKindString, "'abc'", "", 31},
    {"OtherReal", Card({{1, "FOO     = "}, {24, "1.5E+03"}}), true, KwOther, -1, FITSKindReal, "1.5E+03", "", 31},
    {"OtherLogical", Card({{1, "FOO     = "}, {30, "T"}}), true, KwOther, -1, FITSKindLogical, "T", "", 31},
    {"OtherInteger", Card({{1, "FOO     = "}, {29, "12"}}), true, KwOther, -1, FITSKindInteger, "12", "", 31},
    {"OtherUnquotedWord", Card({{1, "FOO     = "}, {26, "hello"}}), false, 0, 0, 0, "", "", 0},
    {"OtherWithoutEquals", Card({{1, "FOO       hello"}}), false, 0, 0, 0, "", "", 0},
    {"IndexedWithoutNumber", Card({{1, "CDELT   = "}, {27, "0.25"}}), true, KwCDelt, 1, FITSKindReal, "0.25", "", 31},
    {"TNullIsInteger", Card({{1, "TNULL2  = "}, {28, "-99"}}), true, KwTNullInt, 2, FITSKindInteger, "-99", "", 31},
    {"BitpixWithDigit", Card({{1, "BITPIX1 = "}, {29, "16"}}), false, 0, 0, 0, "", "", 0},
    {"FullStopInKeyword", Card({{1, "A.B     = "}, {29, "16"}}), false, 0, 0, 0, "", "", 0},
    {"CommentFromColumn9", Card({{1, "COMMENT text here"}}), true, KwComment, -1, FITSKindNone, "", "text here", 8},
    {"CommentFromColumn11", Card({{1, "COMMENT   text here"}}), true, KwComment, -1, FITSKindNone, "", "text here", 10},
    {"HistoryIndented", Card({{1, "HISTORY      indented"}}), true, KwHistory, -1, FITSKindNone, "", "indented", 13},
    {"BlankKeyword", Card({{11, "--------------------"}}), true, KwBlankKeyword, -1, FITSKindNone, "",
     "--------------------", 10},
    {"End", Card({{1, "END"}}), true, KwEnd, -1, FITSKindNone, "", "", 10},
    {"DoubledQuote", Card({{1, "OBJECT  = 'O''Neil ' / who"}}), true, KwObject, -1, FITSKindString, "'O''Neil '", "who",
     21},
    {"UnclosedString", Card({{1, "OBJECT  = 'abc"}}), false, 0, 0, 0, "", "", 0},
    {"StringWithoutQuote", Card({{1, "OBJECT  = abc"}}), false, 0, 0, 0, "", "", 0},
    {"NumericCommentAtColumn32", Card({{1, "BZERO   = "}, {24, "32768.0"}, {32, "/   offset"}}), true, KwBZero, -1,
     FITSKindReal, "32768.0", "offset", 31},
    {"NumericCommentRightAfterValue", Card({{1, "BSCALE  = 1.0/scale"}}), true, KwBScale, -1, FITSKindReal, "1.0",
     "scale", 13},
    {"LogicalUpperCased", Card({{1, "SIMPLE  = "}, {30, "t"}}), true, KwSimple, -1, FITSKindLogical, "T", "", 31},
    {"ValueWithoutEquals", Card({{1, "BITPIX    16"}}), false, 0, 0, 0, "", "", 0},
    {"ValueToColumn80", Card({{1, "DATAMAX = "}, {11, std::string(69, '1') + "2"}}), true, KwDataMax, -1, FITSKindReal,
     std::string(69, '1') + "2", "", 81},
    {"ShortLinePadded", std::string("NAXIS1  =                  100"), true, KwNAxisN, 1, FITSKindInteger, "100", "",
     31},
    {"OtherLeadingZeroIndex", Card({{1, "FOO0012 = "}, {30, "1"}}), true, KwOther, -1, FITSKindInteger, "1", "", 31},
};

// The name becomes part of the test name, so it must be unique within the table and hold no blanks
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, FITSCardParse, ::testing::ValuesIn(ParseCases),
                         [](const auto& param) { return std::string(param.param.szName); });

TEST(FITSCard, OtherKeywordKeepsItsName)
{
    // FOO12 is split into a name and index 12 and has to be joined again, while FOO0012 has no
    // index and must come back from the stored name with its zeros.
    EXPECT_EQ(CFITSCard(Card({{1, "FOO12   = 'abc'"}})).GetKeywordText(), "FOO12");
    EXPECT_EQ(CFITSCard(Card({{1, "FOO0012 = "}, {30, "1"}})).GetKeywordText(), "FOO0012");
    EXPECT_EQ(CFITSCard(Card({{1, "CCD-TEMP= "}, {26, "-10.5"}})).GetKeywordText(), "CCD-TEMP");
}

TEST(FITSCard, StringValues)
{
    const CFITSCard card(Card({{1, "OBJECT  = '  O''Neil   '"}}));
    // ValueText keeps the quotes and the padding. GetStringValue removes the quotes, turns each
    // doubled quote into one and trims blanks at both ends.
    EXPECT_EQ(card.GetStringValue(), "O'Neil");
    EXPECT_TRUE(card.IsBlankString());
    EXPECT_FALSE(CFITSCard(Card({{1, "OBJECT  = 'M31'"}})).IsBlankString());
    EXPECT_TRUE(CFITSCard(Card({{1, "OBJECT  = ''"}})).IsBlankString());
    // A number is not a blank string, whatever its value.
    EXPECT_FALSE(CFITSCard(Card({{1, "NAXIS   = "}, {30, "2"}})).IsBlankString());
}

TEST(FITSCard, SetCommentPlacesTheSlash)
{
    // With the slash at index 31 the text has indexes 32 to 79, which is exactly 48 characters.
    CFITSCard card = CFITSCard::Real(KwBZero, -1, 0.0, std::string(48, 'c'));
    EXPECT_EQ(card.CommentCol(), 31);
    EXPECT_TRUE(card.IsValid());
    // One character more moves the slash a column to the left, right behind a value that ends in
    // column 30, and the card no longer counts as valid.
    card = CFITSCard::Real(KwBZero, -1, 0.0, std::string(49, 'c'));
    EXPECT_EQ(card.CommentCol(), 30);
    EXPECT_FALSE(card.IsValid());
    // Commentary cards have no value to make room for.
    card = CFITSCard::Commentary(KwHistory, std::string(70, 'h'));
    // Text from index 10 has 70 columns, so 70 characters just fit.
    EXPECT_EQ(card.CommentCol(), 10);
    EXPECT_TRUE(card.IsValid());
    // A leading slash is taken as the separator and not stored as part of the text.
    card.SetComment("/leading slash");
    EXPECT_EQ(card.Comment(), "leading slash");
}

TEST(FITSCard, ValidityNeedsAnIndexThatFits)
{
    // NAXISn needs an index of 1 or more, and BITPIX accepts none, not even 1.
    EXPECT_FALSE(CFITSCard::Integer(KwNAxisN, -1, 5).IsValid());
    EXPECT_FALSE(CFITSCard::Integer(KwNAxisN, 0, 5).IsValid());
    EXPECT_TRUE(CFITSCard::Integer(KwNAxisN, 1, 5).IsValid());
    EXPECT_FALSE(CFITSCard::Integer(KwBitpix, 1, 16).IsValid());
    // The keyword with its index must fit columns 1 to 8.
    EXPECT_TRUE(CFITSCard::Real(KwCDelt, 999, 1.0).IsValid());
    // CDELT999 fills the eight columns exactly; CDELT1000 would need nine.
    EXPECT_FALSE(CFITSCard::Real(KwCDelt, 1000, 1.0).IsValid());
    CFITSCard card;
    // Trailing blanks are accepted, nine characters are not. Lower case is refused here even
    // though a whole card with a lower-case keyword parses, so direct callers must pass upper
    // case.
    EXPECT_TRUE(card.ParseKeyword("CCD-TEMP  "));
    EXPECT_FALSE(card.ParseKeyword("CCDTEMPER"));
    EXPECT_FALSE(card.ParseKeyword("naxis1"));
}

TEST(FITSCard, BuiltValues)
{
    // The factories store the value as card text at once, so ValueText can be read without calling
    // Format. A real gets six decimals even when it is a whole number.
    EXPECT_EQ(CFITSCard::Integer(KwBitpix, -1, -32).ValueText(), "-32");
    EXPECT_EQ(CFITSCard::Logical(KwSimple, -1, true).ValueText(), "T");
    EXPECT_EQ(CFITSCard::Logical(KwExtend, -1, false).ValueText(), "F");
    EXPECT_EQ(CFITSCard::Real(KwBZero, -1, 32768).ValueText(), "32768.000000");
}

struct tFormatCase {
    const char* szName;
    CFITSCard card;
    std::string strExpected;
};

class FITSCardFormat : public ::testing::TestWithParam<tFormatCase> {};

TEST_P(FITSCardFormat, Columns)
{
    // The length is asserted first, because a line of the wrong length would make the comparison
    // hard to read.
    const std::string strLine = GetParam().card.Format();
    ASSERT_EQ(strLine.size(), 80u);
    EXPECT_EQ(strLine, GetParam().strExpected);
}

// Numbers and logicals end in column 30, and the slash normally stands in column 32. A real
// without a point gets one ahead of any exponent, so 1e5 becomes 1.E5. A 21-character string ends
// in column 31 with the slash directly behind it; one of 22 ends in column 32 and pushes the slash
// to 34. Comments are cut at column 80. In QuoteNotSplitAtTheCut the text has 71 characters for 70
// columns; cutting after 70 would leave half of a doubled quote, so the pair goes as a whole and
// the closing quote follows the 67 letters.
const tFormatCase FormatCases[] = {
    {"Logical", CFITSCard::Logical(KwSimple, -1, true), Card({{1, "SIMPLE  = "}, {30, "T"}})},
    {"IntegerWithComment", CFITSCard::Integer(KwNAxisN, 1, 4000, "Width"),
     Card({{1, "NAXIS1  = "}, {27, "4000"}, {32, "/Width"}})},
    {"RealSixDecimals", CFITSCard::Real(KwBZero, -1, 32768), Card({{1, "BZERO   = "}, {19, "32768.000000"}})},
    {"RealWithoutPoint", CFITSCard::Text(KwBZero, -1, "32768"), Card({{1, "BZERO   = "}, {25, "32768."}})},
    {"RealNegativeWithoutPoint", CFITSCard::Text(KwBZero, -1, "-5"), Card({{1, "BZERO   = "}, {28, "-5."}})},
    {"RealExponentWithoutPoint", CFITSCard::Text(KwBScale, -1, "1e5"), Card({{1, "BSCALE  = "}, {27, "1.E5"}})},
    {"EmptyReal", CFITSCard::Text(KwBScale, -1, ""), Card({{1, "BSCALE  = "}, {28, "0.0"}})},
    {"String", CFITSCard::Text(KwBayerPat, -1, QuoteFITSString("RG/GB"), "Bayer array (QuenMark)"),
     Card({{1, "BAYERPAT= 'RG/GB   '"}, {32, "/Bayer array (QuenMark)"}})},
    {"Commentary", CFITSCard::Commentary(KwComment, "Image axis origin is top left"),
     Card({{1, "COMMENT   Image axis origin is top left"}})},
    {"BlankKeyword", CFITSCard::Commentary(KwBlankKeyword, "<End copied data>"), Card({{11, "<End copied data>"}})},
    {"End", CFITSCard::Commentary(KwEnd, ""), Card({{1, "END"}})},
    {"CommentCutAtColumn80", CFITSCard::Integer(KwNAxis, -1, 2, std::string(48, 'x') + "yz"),
     Card({{1, "NAXIS   = "}, {30, "2 /" + std::string(48, 'x')}})},
    {"ValueEndingAtColumn31", CFITSCard::Text(KwObject, -1, "'" + std::string(19, 'a') + "'", "c"),
     Card({{1, "OBJECT  = '" + std::string(19, 'a') + "'/c"}})},
    {"LongValuePushesSlash", CFITSCard::Text(KwObject, -1, "'" + std::string(20, 'a') + "'", "c"),
     Card({{1, "OBJECT  = '" + std::string(20, 'a') + "' /c"}})},
    {"NonAsciiBecomesQuestionMark", CFITSCard::Commentary(KwHistory, "Caf\xC3\xA9 \x01 ok"),
     Card({{1, "HISTORY   Caf? ? ok"}})},
    {"LongStringClosedByColumn80", CFITSCard::Text(KwObject, -1, QuoteFITSString(std::string(100, 'q'))),
     Card({{1, "OBJECT  = '" + std::string(68, 'q') + "'"}})},
    {"QuoteNotSplitAtTheCut", CFITSCard::Text(KwObject, -1, "'" + std::string(67, 'q') + "'''"),
     Card({{1, "OBJECT  = '" + std::string(67, 'q') + "'"}})},
    {"UnquotedStringIsQuoted", CFITSCard::Text(KwObject, -1, "it's"), Card({{1, "OBJECT  = 'it''s   '"}})},
};

INSTANTIATE_TEST_SUITE_P(Cases, FITSCardFormat, ::testing::ValuesIn(FormatCases),
                         [](const auto& param) { return std::string(param.param.szName); });

TEST(FITSCard, ParsedCardsWriteBackUnchanged)
{
    // These lines already have the layout Format writes: numbers end in column 30, slashes stand
    // in column 32 and no blank follows them. Only such lines can be expected back character for
    // character.
    const std::string lines[] = {
        Card({{1, "NAXIS1  = "}, {27, "4000"}, {32, "/Width"}}),
        Card({{1, "OBJECT  = 'O''Neil '"}, {32, "/who"}}),
        Card({{1, "HISTORY   a history line"}}),
        Card({{1, "DATE-OBS= '2024-01-02T03:04:05'"}}),
        Card({{1, "EXPTIME = "}, {26, "120.5"}, {32, "/seconds"}}),
    };
    for (const std::string& line : lines) {
        const CFITSCard card(line);
        ASSERT_TRUE(card.IsValid()) << line;
        EXPECT_EQ(card.Format(), line);
    }
}

TEST(FITSCard, ACommentKeepsItsColumnAcrossSaves)
{
    // Values are written right-justified to column 30; a comment that stood
    // further right (here after a value one column off, with no "/") stays
    // where it was, so the second save writes what the first one did.
    const std::string lines[] = {
        Card({{1, "SIMPLE  = "}, {31, "0"}, {36, "0.04 scale"}}),
        Card({{1, "BITPIX  = "}, {28, "16"}, {50, "/ far right"}}),
        Card({{1, "EXPTIME = "}, {11, "60"}, {14, "/ at the left"}}),
        // The value, written right-justified, ends where the comment began.
        Card({{1, "SIMPLE  = "}, {14, "\""}, {31, "0    0.04 scale"}}),
        // A comment in the last column, and one a long value leaves no room for.
        Card({{1, "EXPTIME = "}, {24, "1.5D+02"}, {80, "x"}}),
        Card({{1, "EXPTIME = +12777777777888888888888888888888888888888888888888888888888888888888/87"}}),
        // Text that is no number is written back as it was.
        Card({{1, "TEMPERAT= 'UUUUUUUUUUUUHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH/ long value"}}),
    };
    for (const std::string& line : lines) {
        const CFITSCard card(line);
        ASSERT_TRUE(card.IsValid()) << line;
        // The first save may differ from the input: the 60 in column 11, for example, moves to the
        // right. So the second save is compared with the first and not with the line that was
        // read.
        const std::string strFirst = card.Format();
        EXPECT_EQ(CFITSCard(strFirst).Format(), strFirst) << line;
    }
}

TEST(FITSCard, UndefinedValuesWriteBackUnchanged)
{
    // A valued keyword with a blank value field, with or without a comment,
    // known or not: kept, written with the value field blank and the "/" in
    // its column, the same on every save.
    const std::string lines[] = {
        Card({{1, "FOO     ="}}),
        Card({{1, "FOO     = "}, {32, "/only a comment"}}),
        Card({{1, "EXPTIME = "}, {12, "/seconds"}}),
        Card({{1, "OBJECT  = "}, {40, "/not known"}}),
        Card({{1, "BZERO   ="}}),
    };
    for (const std::string& line : lines) {
        const CFITSCard card(line);
        ASSERT_TRUE(card.IsValid()) << line;
        // The card must be marked as undefined, since an empty ValueText alone would not tell a
        // missing value from a lost one.
        EXPECT_TRUE(card.IsUndefined()) << line;
        EXPECT_EQ(card.ValueText(), "") << line;
        EXPECT_EQ(card.Format(), line);
        EXPECT_EQ(CFITSCard(card.Format()).Format(), line);
    }
    // Kept out of the loop above because the blank after the slash is dropped on reading, so this
    // line would not come back unchanged.
    const CFITSCard commented(Card({{1, "FOO     = "}, {32, "/ spaced comment"}}));
    EXPECT_EQ(commented.Comment(), "spaced comment");
    EXPECT_EQ(commented.CommentCol(), 31);
    double d = 0.0;
    // An undefined value is reported as a failure and not as zero.
    EXPECT_FALSE(CFITSCard(Card({{1, "BZERO   ="}})).GetReal(d));

    // A value given later makes it an ordinary card.
    CFITSCard card(Card({{1, "EXPTIME ="}}));
    // Setting a value clears the undefined state, and EXPTIME is written as a real, so 30 gets a
    // point and fills columns 28 to 30.
    card.SetValueText("30");
    EXPECT_FALSE(card.IsUndefined());
    EXPECT_EQ(card.Format(), Card({{1, "EXPTIME = "}, {28, "30."}}));
}

TEST(FITSQuote, PadsDoublesAndCuts)
{
    // Text shorter than eight characters is padded inside the quotes: RG/GB gets three blanks.
    // Padding is counted after doubling, so it''s is five characters and also gets three.
    EXPECT_EQ(QuoteFITSString("RG/GB"), "'RG/GB   '");
    EXPECT_EQ(QuoteFITSString("ABCDEFGHIJ"), "'ABCDEFGHIJ'");
    EXPECT_EQ(QuoteFITSString("it's"), "'it''s   '");
    // A value has columns 11 to 80, so 68 characters and two quotes are the most that fit.
    EXPECT_EQ(QuoteFITSString(std::string(80, 'x')).size(), 70u);
    // The quoted text reads back as the original.
    const CFITSCard card(Card({{1, "CAMMAKE = " + QuoteFITSString("Maker's 'Best'")}}));
    ASSERT_TRUE(card.IsValid());
    EXPECT_EQ(card.GetStringValue(), "Maker's 'Best'");
}

struct tRealCase {
    double dValue;
    const char* szText;
};

TEST(FITSNumbers, RealsFormatWithoutLocale)
{
    // The user's locale never reaches a card: a decimal comma would corrupt it.
    const char* szOld = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string that szOld points
    // to.
    const std::string strOld = szOld ? szOld : "C";
    const bool bGerman = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const tRealCase cases[] = {
        {32768.0, "32768.000000"},           {0.0, "0.000000"}, {-1.5, "-1.500000"},   {1.0, "1.000000"},
        {2147483648.0, "2147483648.000000"}, {1e-9, "1E-09"},   {6.02e23, "6.02E+23"},
    };
    // The checks up to the restoring call are EXPECT and not ASSERT: an early return would leave
    // the German locale set for the tests that follow.
    for (const auto& c : cases)
        EXPECT_EQ(FormatFITSReal(c.dValue), c.szText);
    double d = 0;
    // Reading must ignore the locale too. A parser that expected a decimal comma would stop at the
    // point and see 32.
    EXPECT_TRUE(ParseFITSReal("32768.5", d));
    EXPECT_EQ(d, 32768.5);
    std::setlocale(LC_ALL, strOld.c_str());
    // Without the locale the checks still pass but prove less, so the log says so.
    if (!bGerman)
        GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed; checked in the C locale only";
}

TEST(FITSNumbers, Parsing)
{
    // The whole text must be a finite number, apart from blanks around it. The exponent letter D,
    // as Fortran writes it, counts as E, so 1.0D+02 is 100. Words for infinity or not-a-number,
    // values too large for a double and trailing letters are refused.
    struct tCase {
        const char* szText;
        bool bOk;
        double dValue;
    } const cases[] = {
        {"1.5E+03", true, 1500}, {"  -2.5 ", true, -2.5}, {"+7", true, 7},     {"32768.", true, 32768},
        {"1.0D+02", true, 100},  {".5", true, 0.5},       {"NAN", false, 0},   {"inf", false, 0},
        {"1e999", false, 0},     {"", false, 0},          {"1.2.3", false, 0}, {"12abc", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so a parser that returned true without storing a
        // result would be noticed.
        double d = -1;
        EXPECT_EQ(ParseFITSReal(c.szText, d), c.bOk) << c.szText;
        if (c.bOk) {
            EXPECT_EQ(d, c.dValue) << c.szText;
        }
    }
    std::int64_t n = 0;
    // This number exceeds 32 bits, so the result has to be 64 bits wide. The longer one below
    // overflows even that and must fail instead of wrapping.
    EXPECT_TRUE(ParseFITSInteger(" 4000000000 ", n));
    EXPECT_EQ(n, 4000000000LL);
    EXPECT_TRUE(ParseFITSInteger("+12", n));
    EXPECT_EQ(n, 12);
    EXPECT_FALSE(ParseFITSInteger("99999999999999999999999", n));
    EXPECT_FALSE(ParseFITSInteger("1.5", n));
    EXPECT_FALSE(ParseFITSInteger("", n));
}

TEST(FITSKeywords, Table)
{
    // Ids without a row of their own fall back to the row for other keywords, so a lookup always
    // yields a usable row here.
    EXPECT_EQ(FindFITSKeyword(99), FITSOtherRow);
    EXPECT_EQ(FindFITSKeyword(64), FITSOtherRow);
    // Pins a position in the table: a row inserted further up shifts this number.
    EXPECT_EQ(FindFITSKeyword(KwNAxisN), 33);
    EXPECT_EQ(FITSKeywordById(KwCamMult).strName, "CAMMULT");
    // Ids are unique within the known rows.
    for (int nRow = 0; nRow < FITSKnownKeywords; ++nRow)
        EXPECT_EQ(FindFITSKeyword(FITSKeywordTable[nRow].nId), nRow);
}

TEST(FITSParms, CompareAndDefaults)
{
    CFITSParms a, b;
    // The display cache flag is left out of the comparison, so parameter sets that differ only
    // there are equal.
    b.m_bUseDisplayCache = true;
    EXPECT_TRUE(a == b);
    b.m_dMult[2] = 1.5;
    EXPECT_FALSE(a == b);
    // Doubles are compared by value, and a NaN is unequal to itself, so parameters holding one do
    // not even equal their own copy.
    a.m_dBScale = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(a == a);

    // Types 1 and 2 get half their unsigned range, 2 to the power 15 or 31, when the data is
    // signed or the default is forced. Types 0 and 3 get zero, for type 3 even with both flags
    // set.
    const struct {
        int nPixelType;
        bool bSigned;
        bool bForce;
        double dBZero;
    } cases[] = {
        {1, true, false, 32768.0}, {2, true, false, 2147483648.0}, {0, true, false, 0.0},
        {1, false, false, 0.0},    {1, false, true, 32768.0},      {3, true, true, 0.0},
    };
    for (const auto& c : cases) {
        CFITSParms parms;
        parms.m_nPixelType = c.nPixelType;
        parms.m_bSigned = c.bSigned;
        // A value that no case expects shows that SetDefaultBZero also writes when the result is
        // zero.
        parms.m_dBZero = 99;
        parms.SetDefaultBZero(c.bForce);
        EXPECT_EQ(parms.m_dBZero, c.dBZero);
    }
    for (int nBitpix : {8, 16, 32, -32, -64})
        EXPECT_EQ(BitpixFromPixelType(PixelTypeFromBitpix(nBitpix)), nBitpix);
    // A BITPIX of 64 maps to type 5, which maps back to 0, so this pair is kept out of the round
    // trip above.
    EXPECT_EQ(PixelTypeFromBitpix(64), 5);
    EXPECT_EQ(BitpixFromPixelType(5), 0);
}

}  // namespace

TEST(FITSParms, FromTheUsersSettings)
{
    tCoreSettings settings;
    settings.nFITSAxisOrigin = 1;
    settings.nFITSColourScheme = 1;
    settings.bFITSDataSigned = false;
    settings.nFITSGreyscaleOpenMode = 2;
    settings.nBayerArray = 3;
    const CFITSParms parms = FITSParmsFromSettings(settings);
    EXPECT_EQ(parms.m_nAxisOrigin, 1);
    EXPECT_EQ(parms.m_nColourLayout, 1);
    EXPECT_FALSE(parms.m_bSigned);
    EXPECT_EQ(parms.m_nGreyOpenMode, 2);
    EXPECT_EQ(parms.m_nBayerPattern, 3);
    // The test sets nothing for these last three, so they show what the parameters hold before an
    // image or a file is known.
    EXPECT_EQ(parms.m_dMult[0], 1.5);
    EXPECT_EQ(parms.m_nPixelType, 5);
    EXPECT_EQ(parms.m_dBScale, 1.0);
}
