/*
 * Tables of inputs and expected answers for the free helper functions: file extensions, Bayer
 * patterns, paths, quoting, number checks and dates. Most of them work on plain strings and touch
 * no file. The tests for directories and file attributes create real entries in a temporary
 * directory, because those functions ask the file system. Failure messages mostly print the input,
 * so the failing table row can be found from the output.
 */
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagedata/Numbers.h"
#include "imagedata/Paths.h"
#include "imagedata/Text.h"

#include "imagedata/ImageDesc.h"

#include "platform/TextPath.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(FileTypes, ExtensionTable)
{
    EXPECT_EQ(GetFileExt("/img.old/m31"), "");  // a folder name gives no extension
    EXPECT_EQ(GetFileExt("/img.old/m31.fit"), "fit");
    EXPECT_EQ(GetFileExt("m31"), "");
    EXPECT_EQ(GetFileExt("m31."), "");
    EXPECT_EQ(GetFileExt("/data/.fits"), "");  // a hidden file's name, not an extension
    // A leading dot only marks a hidden name; the second dot starts the extension.
    EXPECT_EQ(GetFileExt(".hidden.fit"), "fit");
    EXPECT_EQ(GetFileExt("a/m31.FIT"), "FIT");

    struct Case {
        const char* ext;
        bool tiff, jpeg, fits;
    };
    // Letter case is ignored, but the whole text must match: the trailing space in "tiff " is not
    // trimmed.
    const Case cases[] = {
        {"tif", true, false, false},  {"TIFF", true, false, false}, {"tiff ", false, false, false},
        {"JPG", false, true, false},  {"jpe", false, true, false},  {"jeg", false, true, false},
        {"jpeg", false, true, false}, {"fit", false, false, true},  {"Fits", false, false, true},
        {"fts", false, false, true},  {"", false, false, false},    {"png", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTIFFExt(c.ext), c.tiff) << c.ext;
        EXPECT_EQ(IsJPEGExt(c.ext), c.jpeg) << c.ext;
        EXPECT_EQ(IsFITSExt(c.ext), c.fits) << c.ext;
    }
}

TEST(FileTypes, CameraRawSuffixes)
{
    // The list is separated by semicolons, each entry starts with a dot, and empty entries are
    // allowed. Case is ignored on both sides, so "cr2" finds ".CR2", but a mere beginning such as
    // "ne" does not count.
    const char* suffixes = ";.nef;.CR2;;.";
    EXPECT_TRUE(IsRAWExt("nef", suffixes));
    EXPECT_TRUE(IsRAWExt("NEF", suffixes));
    EXPECT_TRUE(IsRAWExt("cr2", suffixes));
    EXPECT_FALSE(IsRAWExt("ne", suffixes));
    EXPECT_FALSE(IsRAWExt("", suffixes)) << "an entry of a lone '.' matches nothing";
    EXPECT_FALSE(IsRAWExt("nef", ""));

    // The first flag says that the text is already an extension, as with "jpg" below; the second
    // lets camera raw suffixes count as images.
    EXPECT_TRUE(IsImageFile("a.fts", false, false, suffixes));
    EXPECT_FALSE(IsImageFile("a.nef", false, false, suffixes));
    EXPECT_TRUE(IsImageFile("a.nef", false, true, suffixes));
    EXPECT_TRUE(IsImageFile("jpg", true, true, suffixes));
    EXPECT_FALSE(IsImageFile("readme.txt", false, true, suffixes));
}

TEST(FileTypes, StripImageExts)
{
    const char* suffixes = ";.nef;.cr2";
    struct Case {
        const char* path;
        const char* stripped;
    };
    // Extensions come off from the end for as long as they belong to images: m31.fit.tif becomes
    // m31.fit and then m31. The first unknown one stops this, so the .jpg before .txt stays.
    // Unlike GetFileExt, a name that is just ".tif" is stripped to nothing.
    const Case cases[] = {
        {"m31.fit.tif", "m31"},
        {"m31.final.tif", "m31.final"},
        {"m31.NEF", "m31"},
        {"m31", "m31"},
        {"/data.fit/m31", "/data.fit/m31"},
        {".tif", ""},
        {"dir/m31.jpg.txt", "dir/m31.jpg.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StripImageExts(c.path, suffixes), c.stripped) << c.path;
}

TEST(Bayer, NamesPatternsAndSites)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(GetBayerPattern(GetBayerName(i)), i);
    EXPECT_EQ(GetBayerName(-1), "");
    EXPECT_EQ(GetBayerName(4), "");

    struct PatternCase {
        const char* text;
        int pattern;
    };
    // Case and the slash do not matter, and the first two letters are enough to settle the
    // pattern. Text that fits none gives -1, the value that also means no Bayer pattern.
    const PatternCase patterns[] = {{"bggr", 3}, {"gb/rg", 2}, {"RGGB", 0}, {"Gr", 1}, {"R", -1}, {"", -1}, {"BB", -1}};
    for (const PatternCase& c : patterns)
        EXPECT_EQ(GetBayerPattern(c.text), c.pattern) << c.text;

    // The top-left 2 x 2 cell read row by row spells the pattern's name.
    const char letters[] = {'R', 'G', 'B'};
    for (int p = 0; p < 4; ++p) {
        const std::string name = GetBayerName(p);
        // The colour numbers 0, 1 and 2 index the letters R, G and B. Pattern 3 therefore reads 2,
        // 1, then 1, 0, which spells BG/GR.
        const std::string cell = {letters[GetBayerColour(0, 0, p)], letters[GetBayerColour(0, 1, p)], '/',
                                  letters[GetBayerColour(1, 0, p)], letters[GetBayerColour(1, 1, p)]};
        EXPECT_EQ(cell, name);
        // The pattern repeats every two rows and columns.
        EXPECT_EQ(GetBayerColour(7, 9, p), GetBayerColour(1, 1, p));
        // Negative positions continue the pattern: row -1 acts as row 1. A plain % 2 would give -1
        // there and miss the table.
        EXPECT_EQ(GetBayerColour(-1, -2, p), GetBayerColour(1, 0, p));
    }
    EXPECT_EQ(GetBayerColour(1, 1, 3), 0);

    CImageDesc desc;
    EXPECT_FALSE(IsBayerImage(desc));
    desc.m_nBayerPattern = 2;
    EXPECT_TRUE(IsBayerImage(desc));
    // Without a pattern the colour is 0, the same number as red, so callers that need the
    // difference must ask IsBayerImage first.
    EXPECT_EQ(GetBayerColour(0, 0, -1), 0);
}

TEST(Paths, TitlesAndSeparators)
{
    EXPECT_EQ(ToForwardSlashes("C:\\img\\m31.fit"), "C:/img/m31.fit");
    EXPECT_EQ(ToForwardSlashes("/already/forward"), "/already/forward");

    struct Case {
        const char* path;
        bool keep;
        const char* title;
    };
    // Only the last extension is removed, a dot in a folder name is ignored, and a path ending in
    // a slash has an empty title. Backslashes have to go through ToForwardSlashes beforehand.
    const Case cases[] = {
        {"/data/m31.fit", false, "m31"}, {"/data/m31.fit", true, "m31.fit"},
        {"m31.b.fit", false, "m31.b"},   {"/data.d/m31", false, "m31"},
        {"/data/", false, ""},           {"plain", false, "plain"},
        {"a\\b.fit", false, "a\\b"},  // '\' is an ordinary character in a name here
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetTitleFromPath(c.path, c.keep), c.title) << c.path;
}

TEST(Paths, NormalizeAndValidateDirectories)
{
    CTempDir tmp;
    fs::create_directories(tmp / "a b" / "c");
    std::ofstream(tmp / "file.txt") << "x";
    const std::string root = PathToUtf8(tmp.Path());
    // All accepted spellings must end up as this one text: outer spaces trimmed, forward slashes,
    // no "." step and one slash at the end. The space inside "a b" is part of the name and stays.
    const std::string expected = root + "/a b/c/";

    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {root + "/a b/c", true},
        {"  " + root + "/a b/c/  ", true},
        {root + "\\a b\\c", true},  // written with '\' in a script or groups file
        {root + "/a b/./c", true},
        {root + "/file.txt", false},
        {root + "/missing", false},
        {"   ", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The function rewrites its argument, so each case works on a copy. After a refusal the
        // text must be exactly what was passed in, spaces included.
        std::string text = c.text;
        EXPECT_EQ(NormalizeDirPath(text), c.ok) << c.text;
        EXPECT_EQ(text, c.ok ? expected : c.text) << c.text;
    }

    std::string slash = "/";
    // The root already ends in a slash and must not get a second one.
    EXPECT_TRUE(NormalizeDirPath(slash));
    EXPECT_EQ(slash, "/");

    // Paths compare case-sensitively: another case is another directory.
    std::string upper = root + "/A B/c";
    EXPECT_FALSE(ValidateDirPath(upper));
}

TEST(Paths, PathExistsAttributes)
{
    CTempDir tmp;
    std::ofstream(tmp / "plain.fit") << "x";
    std::ofstream(tmp / "locked.fit") << "x";
    std::ofstream(tmp / ".hidden.fit") << "x";
    fs::create_directory(tmp / "dir");
    // Taking the write permission from owner, group and others is what makes the file count as
    // read-only. It is done after the content has been written.
    fs::permissions(tmp / "locked.fit", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string root = PathToUtf8(tmp.Path());

    struct Case {
        std::string path;
        unsigned allowed;
        bool exists;
    };
    // The mask names the attributes a path may have, not those it must have: plain.fit passes with
    // 0 and with 1. A path with an attribute outside the mask is reported as not existing, so a
    // directory needs FileAttrDirectory and a dot file FileAttrHidden. No mask makes a missing or
    // empty path exist.
    const Case cases[] = {
        {root + "/plain.fit", 0, true},
        {root + "/plain.fit", 1, true},
        {" " + root + "/plain.fit ", 0, true},
        {root + "\\plain.fit", 0, true},
        {root + "/Plain.fit", 0, false},  // case-sensitive
        {root + "/locked.fit", 0, false},
        {root + "/locked.fit", FileAttrReadOnly, true},
        {root + "/.hidden.fit", FileAttrReadOnly, false},
        {root + "/.hidden.fit", FileAttrHidden, true},
        {root + "/dir", FileAttrReadOnly, false},
        {root + "/dir/", FileAttrDirectory, true},
        {root + "/missing.fit", 0x1F, false},
        {"", 0x1F, false},
        {"/dev/null", FileAttrReadOnly, false},  // a device counts as a system file
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(c.path, c.allowed), c.exists) << c.path << " allowed " << c.allowed;
}

TEST(Texts, QuoteAndStrip)
{
    EXPECT_EQ(QuoteString("/data/m 31.fit"), "\"/data/m 31.fit\"");
    EXPECT_EQ(QuoteString(""), "\"\"");
    // A quote or line break in a name would end the quoted text or the
    // script line early: such names are refused.
    EXPECT_EQ(QuoteString("m31\".fit"), std::nullopt);
    EXPECT_EQ(QuoteString("a\nb"), std::nullopt);
    EXPECT_EQ(QuoteString("a\rb"), std::nullopt);
    // The explicit length is needed because a string built from the literal alone would end at the
    // zero character and hold just "a".
    EXPECT_EQ(QuoteString(std::string("a\0b", 3)), std::nullopt);

    struct Case {
        const char* text;
        const char* stripped;
    };
    // The first and last characters are dropped without a check that they are quotes, so "xy"
    // becomes empty. Text shorter than two characters gives an empty result too.
    const Case cases[] = {{"\"abc\"", "abc"}, {"\"\"", ""}, {"\"", ""}, {"", ""}, {"xy", ""}, {"'a b'", "a b"}};
    for (const Case& c : cases)
        EXPECT_EQ(StripQuotes(c.text), c.stripped) << c.text;
    EXPECT_EQ(StripQuotes(*QuoteString("round trip")), "round trip");
}

TEST(Texts, NumericTextTable)
{
    struct Case {
        const char* text;
        bool integer, unsignedText, real;
    };
    // White space around the number is ignored, but not inside it. Empty text and a lone "+" pass
    // as integers, so a caller that needs a digit must check for that itself. A real number needs
    // at least one digit, may have one point and takes no exponent.
    const Case cases[] = {
        {"-12", true, false, true},   {" 7 ", true, true, true},    {"1-2", false, false, false},
        {"+-5", false, false, false}, {"-.5", false, false, true},  {"1.2.3", false, false, false},
        {".", false, false, false},   {"1e5", false, false, false}, {"+3", true, true, true},
        {"3+", false, false, false},  {"", true, true, false},      {"  ", true, true, false},
        {"+", true, true, false},     {"5.", false, false, true},   {"\t42\n", true, true, true},
        {"4 2", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsIntegerText(c.text), c.integer) << "'" << c.text << "'";
        EXPECT_EQ(IsUnsignedText(c.text), c.unsignedText) << "'" << c.text << "'";
        EXPECT_EQ(IsRealText(c.text), c.real) << "'" << c.text << "'";
    }
}

TEST(Texts, JulianDay)
{
    struct Case {
        int y, m, d;
        long jd;
    };
    // The whole number is the Julian day that begins at noon of the date. 29 February and 1 March
    // 2000 must be consecutive, since 2000 is a leap year. 1900 is not one, so treating it as such
    // would put 1 March 1900 a day too high.
    const Case cases[] = {
        {2000, 1, 1, 2451545}, {1970, 1, 1, 2440588}, {2000, 2, 29, 2451604},
        {2000, 3, 1, 2451605}, {1900, 3, 1, 2415080}, {1858, 11, 17, 2400001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateToJulianDay(c.y, c.m, c.d), c.jd) << c.y << "-" << c.m << "-" << c.d;
}
