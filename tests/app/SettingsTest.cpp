/*
 * Checks that preferences keep their values on the way between the settings record, a profile
 * store and the text file in the home folder. LoadSettings fills the record, the operation
 * parameters and the window and folder values from a store, and SaveSettings writes chosen
 * categories back. Tests of these rules use a store in memory whose log shows which keys were
 * written and in what order, and they compare records by what would be saved. The file tests first
 * point HOME at a temporary folder, because the default file is looked for there, and then give
 * the file store ordinary, damaged and odd files. The last tests check the text format alone.
 */
#include "app/FileProfileStore.h"
#include "app/Settings.h"
#include "app/SettingsFile.h"
#include "documents/OpnParms.h"
#include "tests/support/TempDir.h"
#include "tests/support/MemoryProfileStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using tValue = CMemoryProfileStore::tValue;
using tBytes = std::vector<std::uint8_t>;

// The categories that have keys in a store. Star location, matching and registration are left out
// because they act on the operation parameters and write nothing.
const unsigned StoredCategories[] = {SettingsRawSuffixes, SettingsGeneral, SettingsNewImages, SettingsStars,
                                     SettingsImageIO,     SettingsDisplay, SettingsRaw,       SettingsInterpolation};

// A double in the form the store keeps it, an 8-byte block. Comparing two of them compares bytes,
// so no rounding can hide a difference.
tValue D(double d)
{
    return DoubleToBytes(d);
}

// Every stored preference of a record, by key, as SaveSettings writes it.
std::map<std::string, tValue> Stored(const CSettingsRec& settings)
{
    // Records are compared by what they would save. A field without a key of its own, such as
    // strRawFilePatterns, takes no part and needs a separate check.
    CMemoryProfileStore store;
    SaveSettings(store, settings, SettingsAll);
    std::map<std::string, tValue> values;
    // The key comes from the store's own log of writes, so Find has a value to give.
    for (const std::string& strKey : store.WrittenKeys())
        values[strKey] = *store.Find(kSettingsSection, strKey);
    return values;
}

// A record with every preference away from its factory value.
CSettingsRec Scrambled()
{
    // The record is filled by loading a prepared store, so the values pass the same range checks
    // as stored ones. Each has to be allowed and yet differ from the factory value, as JPEG
    // quality 90 does from 75; a value out of range would fall back to it.
    CMemoryProfileStore store;
    // The first entry names the current version, which keeps LoadSettings from converting. Without
    // it the scale percentile of 98.5 would be replaced by 99.9, which is the factory value.
    const std::pair<const char*, tValue> values[] = {
        {"First use", std::string(kSettingsVersion)},
        {"Stars view", 2},
        {"Register view", 1},
        {"Resize on zoom", 1},
        {"Group coordinates", 0},
        {"View revert", 0},
        {"Raw to RGB file type", 2},
        {"Size to ask", 42},
        {"Dont ask size", 1},
        {"Scale FITS images", 0},
        {"Scale RAW images", 0},
        {"Scale TIFF images", 1},
        {"Scale JPEG images", 1},
        {"Scale deep images", 0},
        {"Scale percentile", D(98.5)},
        {"Scale percentile0", D(0.5)},
        {"Gamma adjust FITS images", 0},
        {"Gamma adjust RAW images", 0},
        {"Gamma adjust TIFF images", 1},
        {"Gamma adjust JPEG images", 1},
        {"Gamma adjust deep images", 0},
        {"Gamma", D(1.8)},
        {"Reverse video", 1},
        {"Interpolation", 2},
        {"JPEG quality", 90},
        {"FITS axis origin", 1},
        {"FITS colour scheme", 1},
        {"FITS data signed", 0},
        {"FITS Greyscale open mode", 2},
        {"Bayer array", 3},
        {"Camera multiplier R", D(2.25)},
        {"Camera multiplier G", D(0.75)},
        {"Camera multiplier B", D(1.25)},
        {"Use display cache", 0},
        {"Camera Raw Suffixes", std::string(";.orf")},
    };
    // The kind of the value picks the write call. The store keeps numbers, texts and blocks apart,
    // and reading a key as another kind finds nothing.
    for (const auto& [pszKey, value] : values) {
        if (const int* pn = std::get_if<int>(&value))
            store.WriteInt(kSettingsSection, pszKey, *pn);
        else if (const std::string* pstr = std::get_if<std::string>(&value))
            store.WriteString(kSettingsSection, pszKey, *pstr);
        else
            store.WriteBinary(kSettingsSection, pszKey, std::get<tBytes>(value));
    }
    CSettingsRec settings;
    COpnParms opn;
    LoadSettings(store, settings, opn, {});
    return settings;
}

}  // namespace

TEST(Settings, FactoryValuesOnACleanStore)
{
    // The whole map is compared, so a newly stored preference fails here until its factory value
    // is listed. The 33 keys of Save Preferences and the raw suffixes make 34 entries.
    const std::map<std::string, tValue> expected = {
        {"Resize on zoom", 0},
        {"Group coordinates", 1},
        {"Register view", 0},
        {"Size to ask", 500},
        {"Dont ask size", 0},
        {"Raw to RGB file type", 0},
        {"Stars view", 1},
        {"View revert", 1},
        {"Scale FITS images", 1},
        {"Scale RAW images", 1},
        {"Scale TIFF images", 0},
        {"Scale JPEG images", 0},
        {"Scale deep images", 1},
        {"Gamma adjust FITS images", 1},
        {"Gamma adjust RAW images", 1},
        {"Gamma adjust TIFF images", 0},
        {"Gamma adjust JPEG images", 0},
        {"Gamma adjust deep images", 1},
        {"Reverse video", 0},
        {"Scale percentile", D(99.9)},
        {"Scale percentile0", D(0.01)},
        {"Gamma", D(0.65)},
        {"JPEG quality", 75},
        {"Camera Raw Suffixes", std::string(";.nef;.cr2")},
        {"Interpolation", 1},
        {"FITS axis origin", 0},
        {"FITS colour scheme", 0},
        {"FITS data signed", 1},
        {"Use display cache", 1},
        {"FITS Greyscale open mode", 1},
        {"Bayer array", 0},
        {"Camera multiplier R", D(1.5)},
        {"Camera multiplier G", D(1.0)},
        {"Camera multiplier B", D(1.5)},
    };

    CMemoryProfileStore store;
    CSettingsRec settings = Scrambled();  // every value is replaced, not only the missing ones
    COpnParms opn;
    const tLoadedSettings loaded = LoadSettings(store, settings, opn, "/opt/quenmark");
    EXPECT_EQ(Stored(settings), expected);
    // Not stored but derived from the suffixes while loading: .nef becomes *.nef.
    EXPECT_EQ(settings.strRawFilePatterns, ";*.nef;*.cr2");
    // The store holds nothing for these two, so they show that LoadSettings also puts factory
    // values into the operation parameters.
    EXPECT_EQ(opn.m_dBackgroundGap, 0.05);
    EXPECT_EQ(opn.m_MatchParms.m_nMaxBrightStars, 20000);

    // With nothing stored, both folders are taken from the installation folder passed to
    // LoadSettings.
    EXPECT_EQ(loaded.strWorkingDir, "/opt/quenmark/Images");
    EXPECT_EQ(loaded.strScriptDir, "/opt/quenmark/Scripts");
    // Without stored edges there is no rectangle at all, rather than one filled with zeros.
    EXPECT_FALSE(loaded.rcMainFrame);
    EXPECT_FALSE(loaded.rcGroupsMgr);
    // A store without a version counts as one from an older version. The flag is set and the
    // version written, although there was no value to convert.
    EXPECT_TRUE(loaded.bConverted);
    EXPECT_EQ(store.ReadString(kSettingsSection, "First use"), "1.0.10");
    EXPECT_EQ(store.WrittenKeys(), std::vector<std::string>{"First use"}) << "a clean start writes nothing else";

    EXPECT_EQ(LoadSettings(store, settings, opn, {}).strWorkingDir, "") << "no installation folder, no default";
}

// The keys are compared as a sequence, so the order in which SaveSettings writes them is part of
// what is checked.
TEST(Settings, EachCategoryWritesItsKeys)
{
    const std::map<unsigned, std::vector<std::string>> expected = {
        {SettingsGeneral, {"Resize on zoom", "Group coordinates"}},
        {SettingsNewImages, {"Register view", "Size to ask", "Dont ask size", "Raw to RGB file type"}},
        {SettingsStars, {"Stars view", "View revert"}},
        {SettingsImageIO, {"JPEG quality", "FITS axis origin", "FITS colour scheme", "FITS data signed"}},
        {SettingsDisplay,
         {"Scale FITS images", "Scale RAW images", "Scale TIFF images", "Scale JPEG images", "Scale deep images",
          "Scale percentile", "Scale percentile0", "Gamma adjust FITS images", "Gamma adjust RAW images",
          "Gamma adjust TIFF images", "Gamma adjust JPEG images", "Gamma adjust deep images", "Gamma",
          "Reverse video"}},
        {SettingsRaw,
         {"FITS Greyscale open mode", "Bayer array", "Camera multiplier R", "Camera multiplier G",
          "Camera multiplier B", "Use display cache"}},
        {SettingsInterpolation, {"Interpolation"}},
        {SettingsRawSuffixes, {"Camera Raw Suffixes"}},
        {SettingsStarLocation | SettingsMatching | SettingsRegister, {}},
    };
    // Holds nothing but factory values, which shows that a value is written even when it equals
    // its default.
    const CSettingsRec settings;
    for (const auto& [nCategory, keys] : expected) {
        SCOPED_TRACE(nCategory);
        CMemoryProfileStore store;
        SaveSettings(store, settings, nCategory);
        EXPECT_EQ(store.WrittenKeys(), keys);
    }
    CMemoryProfileStore store;
    SaveSettings(store, settings, SettingsPreferences);
    // The lists above add up to this: 2 + 4 + 2 + 4 + 14 + 6 + 1 = 33.
    EXPECT_EQ(store.WrittenKeys().size(), 33u) << "Save Preferences writes all but the raw suffixes";
    EXPECT_FALSE(store.Contains(kSettingsSection, "Camera Raw Suffixes"));
    // Doubles are 8-byte blocks.
    EXPECT_EQ(std::get<tBytes>(*store.Find(kSettingsSection, "Gamma")).size(), 8u);
}

TEST(Settings, FactoryDefaultsResetOnlyTheirCategory)
{
    const CSettingsRec scrambled = Scrambled();
    const std::map<std::string, tValue> before = Stored(scrambled);
    const std::map<std::string, tValue> factory = Stored(CSettingsRec());
    ASSERT_EQ(before.size(), factory.size());
    // A key that already had its factory value would pass the loop below whether or not it was
    // reset, so this is checked first.
    for (const auto& [strKey, value] : before)
        ASSERT_NE(value, factory.at(strKey)) << strKey << " must start away from its factory value";

    // Each category starts from a fresh copy of the scrambled record, so a reset done for one
    // cannot hide what another one touches.
    for (unsigned nCategory : StoredCategories) {
        SCOPED_TRACE(nCategory);
        CSettingsRec settings = scrambled;
        // Stored() cannot see this field, so a marker is used. It has to survive even the reset of
        // the raw suffixes, from which the patterns are otherwise derived.
        settings.strRawFilePatterns = "kept";
        // These categories need no operation parameters, so a null pointer is passed for them.
        SetDefaultSettings(&settings, nullptr, nCategory);
        const std::vector<std::string> keys = SettingsKeys(nCategory);
        for (const auto& [strKey, value] : Stored(settings)) {
            const bool bInCategory = std::find(keys.begin(), keys.end(), strKey) != keys.end();
            EXPECT_EQ(value, bInCategory ? factory.at(strKey) : before.at(strKey)) << strKey;
        }
        EXPECT_EQ(settings.strRawFilePatterns, "kept");
    }

    // The operation-parameter categories touch only the default parameters.
    COpnParms opn;
    // Two values that belong to registration and one that belongs to matching, each away from its
    // default, so that the calls below can be told apart.
    opn.m_nDisplaceFn = 3;
    opn.m_nRegInterpolation = 2;
    opn.m_MatchParms.m_nGridDivision = 7;
    CSettingsRec settings = scrambled;
    SetDefaultSettings(&settings, &opn, SettingsRegister);
    EXPECT_EQ(opn.m_nDisplaceFn, 0);
    EXPECT_EQ(opn.m_nRegInterpolation, 1);
    // Belongs to matching, so the reset of the registration values leaves the 7 alone.
    EXPECT_EQ(opn.m_MatchParms.m_nGridDivision, 7);
    EXPECT_EQ(opn.m_dBackgroundGap, 0.0);
    // Now the record is null, and two categories are combined in one call. The grid division of 60
    // and the diameter of 0.2 show that the parameters are filled in all the same.
    SetDefaultSettings(nullptr, &opn, SettingsStarLocation | SettingsMatching);
    EXPECT_EQ(opn.m_MatchParms.m_nGridDivision, 60);
    EXPECT_EQ(opn.m_dMaxDiameter, 0.2);
    // The record was passed along with the registration category and still must not have changed.
    EXPECT_EQ(Stored(settings), before);
}

TEST(Settings, FirstUseConversions)
{
    // An empty optional means that the key is not put into the store at all, which is a different
    // case from a stored default.
    struct tCase {
        const char* pszName;
        std::optional<std::string> strFirstUse;
        std::optional<int> nSizeToAsk;
        std::optional<double> dScale;
        int nExpectedSize;
        double dExpectedScale;
        std::vector<std::string> writes;
    };
    // The rule behind the rows: unless the stored version is exactly 1.0.10, a size of 150 becomes
    // 500 and a scale percentile other than 99.0 becomes 99.9. So 150 with 99.5 gives 500 and
    // 99.9, while 300 with 99.0 stays and only the version is written. A blank after the number
    // already makes it another version.
    const tCase cases[] = {
        {"older version converts both",
         "1.0.9",
         150,
         99.5,
         500,
         99.9,
         {"Size to ask", "Scale percentile", "First use"}},
        {"a stored 99.0 stays", "1.0.9", 150, 99.0, 500, 99.0, {"Size to ask", "First use"}},
        {"other sizes stay", "1.0.9", 300, 99.0, 300, 99.0, {"First use"}},
        {"no version at all converts",
         std::nullopt,
         150,
         98.0,
         500,
         99.9,
         {"Size to ask", "Scale percentile", "First use"}},
        {"the version compares whole",
         "1.0.10 ",
         150,
         99.9,
         500,
         99.9,
         {"Size to ask", "Scale percentile", "First use"}},
        {"this version converts nothing", "1.0.10", 150, 99.5, 150, 99.5, {}},
        {"missing values are not written", "1.0.9", std::nullopt, std::nullopt, 500, 99.9, {"First use"}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMemoryProfileStore store;
        if (c.strFirstUse)
            store.WriteString(kSettingsSection, "First use", *c.strFirstUse);
        if (c.nSizeToAsk)
            store.WriteInt(kSettingsSection, "Size to ask", *c.nSizeToAsk);
        if (c.dScale)
            WriteProfileDouble(store, kSettingsSection, "Scale percentile", *c.dScale);
        // The set-up above went through the same log. Clearing it leaves just the writes made by
        // LoadSettings.
        store.ClearWriteLog();

        CSettingsRec settings;
        COpnParms opn;
        LoadSettings(store, settings, opn, {});
        EXPECT_EQ(settings.nSizeToAsk, c.nExpectedSize);
        EXPECT_EQ(settings.dScalePercentile, c.dExpectedScale);
        // Converted values go back to the store together with the new version, so the next start
        // finds 1.0.10 and leaves the values as they are.
        EXPECT_EQ(store.WrittenKeys(), c.writes);
        EXPECT_EQ(store.ReadString(kSettingsSection, "First use"), "1.0.10");
        // A missing value gets its factory value in the record but is not written, so there is
        // nothing to read back for it.
        if (c.nSizeToAsk) {
            EXPECT_EQ(store.ReadInt(kSettingsSection, "Size to ask"), c.nExpectedSize);
        }
        if (c.dScale) {
            EXPECT_EQ(GetProfileDouble(store, kSettingsSection, "Scale percentile", 0.0), c.dExpectedScale);
        }
    }
}

TEST(Settings, StoredValuesOutOfRangeKeepTheFactoryValue)
{
    // NaN compares false with both ends of a range, so a check that just looks for values below or
    // above would let it through. The rows with NaN cover that.
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    struct tCase {
        const char* pszKey;
        tValue stored;
        tValue expected;  // as saved again
    };
    // A value outside its range is replaced by the factory value and not moved to the nearest
    // limit: JPEG quality accepts 1 to 100, so 101 gives 75 and not 100. The rows lie at the
    // edges, as with a size to ask of 0, which is kept, and of -1, which is not. The last row is
    // of another sort: a switch stored as 5 counts as on and is saved again as 1.
    const tCase cases[] = {
        {"Stars view", 3, 1},
        {"Stars view", -1, 1},
        {"Stars view", 2, 2},
        {"Register view", 2, 0},
        {"Raw to RGB file type", 3, 0},
        {"Raw to RGB file type", 2, 2},
        {"Interpolation", 0, 1},
        {"Interpolation", 3, 1},
        {"Interpolation", 2, 2},
        {"JPEG quality", 0, 75},
        {"JPEG quality", 101, 75},
        {"JPEG quality", 100, 100},
        {"JPEG quality", 1, 1},
        {"FITS axis origin", 2, 0},
        {"FITS colour scheme", -1, 0},
        {"FITS Greyscale open mode", 0, 1},
        {"FITS Greyscale open mode", 3, 1},
        {"FITS Greyscale open mode", 2, 2},
        {"Bayer array", 4, 0},
        {"Bayer array", -1, 0},
        {"Bayer array", 3, 3},
        {"Size to ask", -1, 500},
        {"Size to ask", 0, 0},
        {"Gamma", D(0.0), D(0.65)},
        {"Gamma", D(NaN), D(0.65)},
        {"Gamma", D(-1.0), D(0.65)},
        {"Gamma", D(Inf), D(0.65)},
        {"Gamma", D(2.2), D(2.2)},
        {"Scale percentile", D(100.5), D(99.9)},
        {"Scale percentile", D(NaN), D(99.9)},
        {"Scale percentile", D(100.0), D(100.0)},
        {"Scale percentile0", D(-0.1), D(0.01)},
        {"Scale percentile0", D(0.0), D(0.0)},
        {"Camera multiplier G", D(NaN), D(1.0)},
        // Values of another kind, or blocks of another size, are not read.
        {"Scale percentile", tBytes{1, 2, 3, 4}, D(99.9)},
        {"Gamma", std::string("0.8"), D(0.65)},
        {"JPEG quality", std::string("high"), 75},
        {"Reverse video", 5, 1},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszKey);
        CMemoryProfileStore store;
        // The current version keeps the first-use conversion out of the way. Otherwise the stored
        // percentile of 100.0 would come out as 99.9 without its range check having been tested.
        store.WriteString(kSettingsSection, "First use", kSettingsVersion);
        if (const int* pn = std::get_if<int>(&c.stored))
            store.WriteInt(kSettingsSection, c.pszKey, *pn);
        else if (const std::string* pstr = std::get_if<std::string>(&c.stored))
            store.WriteString(kSettingsSection, c.pszKey, *pstr);
        else
            store.WriteBinary(kSettingsSection, c.pszKey, std::get<tBytes>(c.stored));
        CSettingsRec settings;
        COpnParms opn;
        LoadSettings(store, settings, opn, {});
        // Compared in the saved form, so one column of expected values serves numbers and doubles
        // alike.
        EXPECT_EQ(Stored(settings).at(c.pszKey), c.expected);
    }
}

TEST(Settings, WindowPlacements)
{
    struct tCase {
        const char* pszName;
        std::vector<std::pair<const char*, int>> stored;
        std::optional<tWindowRect> main;
        int nShow;
        std::optional<tWindowRect> groups;
    };
    // A rectangle that is too small is widened by moving its right and bottom edges, while left
    // and top stay as stored. The main window gets at least 100 by 100: left 500 with right 100
    // gives 600, and top 400 with bottom 450 gives 500. The groups manager gets at least 100 by
    // 200, so 5, 6, 7, 8 becomes 5, 6, 105, 206. All the values of the main window have to be
    // present, or its rectangle is dropped and it is shown normally.
    const tCase cases[] = {
        {"complete",
         {{"Left", 10}, {"Top", 20}, {"Right", 810}, {"Bottom", 620}, {"Show State", 3}},
         tWindowRect{10, 20, 810, 620},
         ShowMaximized,
         std::nullopt},
        {"right left of left, bottom above top",
         {{"Left", 500}, {"Top", 400}, {"Right", 100}, {"Bottom", 450}, {"Show State", 1}},
         tWindowRect{500, 400, 600, 500},
         ShowNormal,
         std::nullopt},
        {"minimised opens restored",
         {{"Left", 0}, {"Top", 0}, {"Right", 300}, {"Bottom", 300}, {"Show State", 2}},
         tWindowRect{0, 0, 300, 300},
         ShowRestore,
         std::nullopt},
        {"show state 0 shows normally",
         {{"Left", 0}, {"Top", 0}, {"Right", 300}, {"Bottom", 300}, {"Show State", 0}},
         tWindowRect{0, 0, 300, 300},
         ShowNormal,
         std::nullopt},
        {"a missing value drops the placement",
         {{"Left", 0}, {"Top", 0}, {"Right", 300}, {"Show State", 1}},
         std::nullopt,
         ShowNormal,
         std::nullopt},
        {"a stored -1 counts as missing",
         {{"Left", -1}, {"Top", 0}, {"Right", 300}, {"Bottom", 300}, {"Show State", 1}},
         std::nullopt,
         ShowNormal,
         std::nullopt},
        {"groups manager at least 100 by 200",
         {{"Groups Manager Left", 5},
          {"Groups Manager Top", 6},
          {"Groups Manager Right", 7},
          {"Groups Manager Bottom", 8}},
         std::nullopt,
         ShowNormal,
         tWindowRect{5, 6, 105, 206}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMemoryProfileStore store;
        for (const auto& [pszKey, n] : c.stored)
            store.WriteInt(kSettingsSection, pszKey, n);
        CSettingsRec settings;
        COpnParms opn;
        const tLoadedSettings loaded = LoadSettings(store, settings, opn, {});
        EXPECT_EQ(loaded.rcMainFrame, c.main);
        EXPECT_EQ(loaded.nMainShowCmd, c.nShow);
        EXPECT_EQ(loaded.rcGroupsMgr, c.groups);
    }

    // Saved and read back.
    CMemoryProfileStore store;
    // The groups manager stores just its four edges. Its show state has no key, so the one passed
    // here leaves no trace in the list below.
    SaveWindowPlacements(store, tWindowPlacement{{1, 2, 301, 402}, ShowMaximized},
                         tWindowPlacement{{7, 8, 207, 408}, ShowNormal});
    SaveDirectories(store, "/data/images", "");
    EXPECT_EQ(store.WrittenKeys(),
              (std::vector<std::string>{"Left", "Top", "Right", "Bottom", "Show State", "Groups Manager Left",
                                        "Groups Manager Top", "Groups Manager Right", "Groups Manager Bottom",
                                        "Working Directory"}))
        << "an empty directory is not written";
    CSettingsRec settings;
    COpnParms opn;
    // An installation folder is passed although one directory is stored, so that both sources can
    // be seen: the stored working directory wins, and the script directory that was not written
    // falls back to the default.
    const tLoadedSettings loaded = LoadSettings(store, settings, opn, "/opt/qm");
    EXPECT_EQ(loaded.rcMainFrame, (tWindowRect{1, 2, 301, 402}));
    EXPECT_EQ(loaded.nMainShowCmd, ShowMaximized);
    EXPECT_EQ(loaded.rcGroupsMgr, (tWindowRect{7, 8, 207, 408}));
    EXPECT_EQ(loaded.strWorkingDir, "/data/images");
    EXPECT_EQ(loaded.strScriptDir, "/opt/qm/Scripts");
}

// Each part between semicolons that is not empty becomes a pattern with a semicolon in front and a
// star before the suffix. So .orf gives ;*.orf although it had no leading semicolon, and a text of
// semicolons alone gives nothing.
TEST(Settings, RawFilePatterns)
{
    const std::pair<const char*, const char*> cases[] = {
        {";.nef;.cr2", ";*.nef;*.cr2"},
        {";.nef;;.cr2", ";*.nef;*.cr2"},
        {".orf", ";*.orf"},
        {";.dng;", ";*.dng"},
        {"", ""},
        {";;", ""},
    };
    for (const auto& [pszSuffixes, pszPatterns] : cases)
        EXPECT_EQ(MakeRawFilePatterns(pszSuffixes), pszPatterns) << pszSuffixes;

    CMemoryProfileStore store;
    store.WriteString(kSettingsSection, "Camera Raw Suffixes", ";.nef;;.cr2");
    CSettingsRec settings;
    COpnParms opn;
    LoadSettings(store, settings, opn, {});
    // The second load works on the record that the first one filled, so patterns that were
    // appended instead of set anew would appear twice here.
    LoadSettings(store, settings, opn, {});
    EXPECT_EQ(settings.strRawFilePatterns, ";*.nef;*.cr2") << "loading again does not add the patterns twice";
}

// The preferences file itself, in a home folder of its own.
class SettingsFile : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so each gets an empty home folder and the
    // user's own preferences file is not touched.
    CTempDir m_Home;
    std::string m_strOldHome;

    void SetUp() override
    {
        // The text is copied before setenv is called, since that call may reuse or free the memory
        // that getenv points to. The pointer is null when HOME is not set, and a string cannot be
        // made from null.
        const char* psz = std::getenv("HOME");
        m_strOldHome = psz ? psz : "";
        setenv("HOME", m_Home.Path().c_str(), 1);
    }
    void TearDown() override { setenv("HOME", m_strOldHome.c_str(), 1); }

    // Reads the file without the store, for checks on its written form that a round trip through
    // the same code could not show.
    std::string FileText() const
    {
        std::ifstream in(m_Home / ".QuenMark");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(SettingsFile, SavedSettingsReadBackFromTheHomeFolder)
{
    EXPECT_EQ(CFileProfileStore::DefaultFile(), m_Home / ".QuenMark");
    CSettingsRec saved = Scrambled();
    saved.dGamma = 0.1 + 0.2;  // not exact in decimal: the 8 bytes must survive
    // Takes a letter outside ASCII through the file as well.
    saved.strCameraRawSuffixes = ";.nef;.Ärw";
    {
        // The inner block ends this store before the file is opened again, so what is compared
        // below has been through the file and is not left over in memory.
        CFileProfileStore store(CFileProfileStore::DefaultFile());
        CSettingsRec settings;
        COpnParms opn;
        LoadSettings(store, settings, opn, {});  // a clean start writes "First use"
        SaveSettings(store, saved, SettingsPreferences | SettingsRawSuffixes);
        SaveWindowPlacements(store, tWindowPlacement{{1, 2, 301, 402}, ShowMaximized}, tWindowPlacement{});
        SaveDirectories(store, "/data/$HOME/images", "/data/scripts");
        EXPECT_TRUE(store.Flush());
    }
    const std::string strText = FileText();
    EXPECT_NE(strText.find("[Settings]"), std::string::npos) << strText;
    // A blank inside a key is written with a backslash before it.
    EXPECT_NE(strText.find("JPEG\\ quality=90"), std::string::npos) << strText;
    EXPECT_NE(strText.find("First\\ use=1.0.10"), std::string::npos) << strText;

    CFileProfileStore store(CFileProfileStore::DefaultFile());
    CSettingsRec settings;
    COpnParms opn;
    const tLoadedSettings loaded = LoadSettings(store, settings, opn, {});
    // Loading into the first store wrote the version, and it came back from the file, so there is
    // nothing to convert this time.
    EXPECT_FALSE(loaded.bConverted);
    EXPECT_EQ(Stored(settings), Stored(saved));
    EXPECT_EQ(settings.dGamma, 0.1 + 0.2);
    EXPECT_EQ(loaded.rcMainFrame, (tWindowRect{1, 2, 301, 402}));
    EXPECT_EQ(loaded.strWorkingDir, "/data/$HOME/images") << "values are not expanded";
    EXPECT_EQ(loaded.strScriptDir, "/data/scripts");
}

TEST_F(SettingsFile, ValuesOfTheWrongKindKeepTheirDefaults)
{
    {
        // The block closes the stream, and with it the file is complete before the store reads it.
        std::ofstream out(m_Home / ".QuenMark");
        // The blanks in the keys are left without a backslash here, which is read just the same.
        // Four base64 characters make 3 bytes, so AAAA is a proper block of the wrong size. Twelve
        // with one padding sign make 9 - 1 = 8 bytes, the size of a double.
        out << "[Settings]\nFirst use=1.0.10\nJPEG quality=high\nGamma=not base64!\n"
               "Scale percentile=AAAA\nInterpolation=2\nCamera multiplier R="
            << "AAAAAAAAAEA=\n";  // 2.0 as 8 bytes
    }
    CFileProfileStore store(CFileProfileStore::DefaultFile());
    // A value that cannot be read as the kind asked for comes back empty, just as a missing key
    // does, so a caller needs a single way to fall back to its default.
    EXPECT_EQ(store.ReadInt(kSettingsSection, "JPEG quality"), std::nullopt);
    EXPECT_EQ(store.ReadBinary(kSettingsSection, "Gamma"), std::nullopt);
    // The store hands out the block whatever its size. Turning it down as a double is left to
    // LoadSettings, as the percentile below shows.
    EXPECT_EQ(store.ReadBinary(kSettingsSection, "Scale percentile")->size(), 3u);
    EXPECT_EQ(store.ReadInt(kSettingsSection, "Missing"), std::nullopt);

    CSettingsRec settings;
    COpnParms opn;
    LoadSettings(store, settings, opn, {});
    EXPECT_EQ(settings.nJPEGQuality, 75);
    EXPECT_EQ(settings.dGamma, 0.65);
    EXPECT_EQ(settings.dScalePercentile, 99.9) << "a block of 3 bytes is not a double";
    EXPECT_EQ(settings.nInterpolation, 2);
    EXPECT_EQ(settings.dCameraMultR, 2.0);
}

// Lines of the preferences file as other writers of it leave them, and
// damaged ones: what is read, and the first line that is not.
// A damaged file: what could be read is used, the file as it was is kept
// as .bad before anything replaces it, and it is written anew, sound, so
// that the next start has nothing to say.
TEST_F(SettingsFile, ADamagedFileIsKeptAsBadAndWrittenAnew)
{
    const std::string strDamaged = "[Settings]\nJPEG\\ quality=66\n[Recent File Li";
    std::ofstream(m_Home / ".QuenMark", std::ios::binary) << strDamaged;
    {
        // The test neither changes a value nor calls Flush on this store, so keeping the .bad copy
        // and writing the file anew have to follow from opening and closing it.
        CFileProfileStore store(CFileProfileStore::DefaultFile());
        EXPECT_NE(store.Problem().find("is damaged at line 3"), std::string::npos) << store.Problem();
        EXPECT_NE(store.Problem().find((m_Home / ".QuenMark.bad").string()), std::string::npos) << store.Problem();
        EXPECT_EQ(store.ReadInt(kSettingsSection, "JPEG quality"), 66);
    }
    std::ifstream bad(m_Home / ".QuenMark.bad", std::ios::binary);
    std::stringstream kept;
    kept << bad.rdbuf();
    // The copy has to match byte for byte, including the broken last line, so that nothing of the
    // user's file is lost.
    EXPECT_EQ(kept.str(), strDamaged);
    CFileProfileStore again(CFileProfileStore::DefaultFile());
    // No problem is reported on the second opening, so the file itself was rewritten, and the 66
    // shows that the readable value went with it.
    EXPECT_EQ(again.Problem(), "");
    EXPECT_EQ(again.ReadInt(kSettingsSection, "JPEG quality"), 66);
}

// Through a symbolic link the file it names is written and the link stays;
// a folder, a pipe or a far too large file in its place never holds the
// program up, and the first two are left alone.
TEST_F(SettingsFile, LinksAreWrittenThroughAndOddFilesAreLeftAlone)
{
    namespace fs = std::filesystem;
    const fs::path file = m_Home / ".QuenMark";
    fs::create_directories(m_Home / "dotfiles");
    std::ofstream(m_Home / "dotfiles" / "quenmark.ini") << "[Settings]\nA=1\n";
    // The target is relative, so it is looked up from the folder that holds the link and not from
    // the working directory.
    fs::create_symlink("dotfiles/quenmark.ini", file);
    {
        CFileProfileStore store(file);
        EXPECT_EQ(store.Problem(), "");
        EXPECT_TRUE(store.WriteInt(kSettingsSection, "A", 2));
        EXPECT_TRUE(store.Flush());
    }
    // A new file renamed onto this path would have taken the place of the link, so its still being
    // a link is checked apart from the value.
    EXPECT_TRUE(fs::is_symlink(file));
    // Reads the target under its own name, which shows that the new value arrived there.
    EXPECT_EQ(CFileProfileStore(m_Home / "dotfiles" / "quenmark.ini").ReadInt(kSettingsSection, "A"), 2);
    fs::remove(file);

    // The folder inside shows afterwards whether the contents were left alone too.
    fs::create_directories(file / "inside");
    {
        CFileProfileStore store(file);
        EXPECT_NE(store.Problem().find("is a folder"), std::string::npos) << store.Problem();
        // The value can be set in memory, but with a folder in the way it cannot be saved, and
        // Flush has to say so.
        store.WriteInt(kSettingsSection, "A", 3);
        EXPECT_FALSE(store.Flush());
    }
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    fs::remove_all(file);

    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does here. A store that opened it like a plain file would hang the test.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    {
        CFileProfileStore store(file);
        EXPECT_NE(store.Problem().find("not a plain file"), std::string::npos) << store.Problem();
    }
    struct stat st;
    // Looked at after the store has gone, so anything it does on closing is covered too. lstat
    // examines the name itself and does not follow a link.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    fs::remove(file);

    // 60 MB of settings lines: only the first part is read.
    {
        std::ofstream out(file, std::ios::binary);
        // A stands at the very start, so it lies within the part that is read.
        out << "[Settings]\nA=4\n";
        // A line is 5 + 80 + 1 + 100 + 1 = 187 bytes. The loop writes 336441 of them, which with
        // the 15 bytes before them comes to 62914482, just under 60 times 2 to the 20th, and the
        // message calls that 60 MB.
        const std::string strLine = "Key\\ " + std::string(80, 'k') + "=" + std::string(100, 'v') + "\n";
        for (std::size_t n = 0; n < (std::size_t{60} << 20) / strLine.size(); ++n)
            out << strLine;
    }
    CFileProfileStore store(file);
    EXPECT_NE(store.Problem().find("far larger than settings are (60 MB)"), std::string::npos) << store.Problem();
    EXPECT_EQ(store.ReadInt(kSettingsSection, "A"), 4);
    // The copy is as long as the file itself, so it was not cut off at the part that was read.
    EXPECT_EQ(fs::file_size(m_Home / ".QuenMark.bad"), fs::file_size(file));
}

TEST(SettingsFileText, ReadsWhatCanBeReadAndNamesTheFirstBadLine)
{
    using tEntries = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* pszName;
        std::string strText;
        tEntries settings;  // the [Settings] entries read
        std::optional<int> nBadLine;
    } cases[] = {
        {"escaped and plain blanks in keys",
         "[Settings]\nJPEG\\ quality=90\nScale percentile = AAAA\n",
         {{"JPEG quality", "90"}, {"Scale percentile", "AAAA"}},
         std::nullopt},
        {"byte-order mark, CR LF, comments",
         "\xEF\xBB\xBF; comment\r\n[Settings]\r\n# more\r\nA=1\r\n\r\n",
         {{"A", "1"}},
         std::nullopt},
        {"quoted and escaped values",
         "[Settings]\nA=\" lead\\\"q\\\"\"\nB=c:\\\\x\\ty\\nz\n",
         {{"A", " lead\"q\""}, {"B", "c:\\x\ty\nz"}},
         std::nullopt},
        {"the last of a key given twice", "[Settings]\nA=1\nA=2\n", {{"A", "2"}}, std::nullopt},
        {"cut inside a section name", "[Settings]\nA=1\n[Sett", {{"A", "1"}}, 3},
        {"cut inside a key", "[Settings]\nA=1\nJPEG qual", {{"A", "1"}}, 3},
        {"an empty key", "[Settings]\n=5\nA=1\n", {{"A", "1"}}, 2},
        {"an empty section name", "[]\nA=1\n[Settings]\nB=2\n", {{"B", "2"}}, 1},
        {"a NUL", std::string("[Settings]\nA=1\0\nB=2\n", 20), {{"B", "2"}}, 2},
        {"Latin-1 text", "[Settings]\nA=caf\xE9\n", {{"A", "caf\xC3\xA9"}}, std::nullopt},
        {"other escapes stand for their character",
         "[Settings]\nA=x\\\xC3\xA9\\q\n",
         {{"A", "x\xC3\xA9q"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const tSettingsFileContents contents = ParseSettingsFile(c.strText);
        tEntries settings;
        // A text without a [Settings] section leaves the list empty, so missing entries show up as
        // a difference and not as an error here.
        for (const tSettingsSection& section : contents.sections)
            if (section.strName == "Settings")
                settings = section.entries;
        EXPECT_EQ(settings, c.settings);
        EXPECT_EQ(contents.nBadLine, c.nBadLine) << contents.strBadReason;
    }
}

TEST(SettingsFileText, EveryNameAndValueReadsBackAsWritten)
{
    // Each entry holds something the format uses for itself: blanks at the ends, quotes,
    // backslashes, line breaks, or = and ] inside a key. The first section has no name, and since
    // [] counts as a bad line its entries have to be written without a heading. Its key then
    // begins the file, where the same three bytes would otherwise be skipped as a byte-order mark.
    const std::vector<tSettingsSection> sections = {
        {"", {{"\xEF\xBB\xBFkey beginning like a byte-order mark", "v"}}},
        {"Settings",
         {{"Working Directory", "  /data/with \"quotes\" and \\ back\\slashes "},
          {"k=ey]", "line\nbreak\r\tand tab"},
          {"quote", "\"starts with a quote"},
          {"empty", ""},
          {"Ärger", "ünïcode"}}},
        {"Sec[tion] 2", {{"a", "b"}}},
    };
    const tSettingsFileContents back = ParseSettingsFile(FormatSettingsFile(sections));
    EXPECT_FALSE(back.nBadLine) << back.strBadReason;
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(back.sections.size(), sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(back.sections[i].strName, sections[i].strName);
        // Entries are compared as a sequence, so their order within a section has to survive as
        // well.
        EXPECT_EQ(back.sections[i].entries, sections[i].entries);
    }
}
