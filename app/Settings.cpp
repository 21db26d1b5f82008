/*
 * Loads, saves and resets the program's preferences from one table, SettingKeys, which ties a
 * stored key name to a member of CSettingsRec, a category and a rule for the accepted values.
 * Reading, writing and copying a field are each a visit of that table entry, so a new preference
 * needs an entry there and, for three of the categories, a place in the writing order too.
 * LoadSettings fills the record with factory values first and then lets acceptable stored values
 * replace them, so a damaged or missing entry costs only itself. Window placements and directories
 * are not in the table and have their own functions.
 */
#include "app/Settings.h"

#include "documents/OpnParms.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <variant>

namespace {

// What a stored double must be to be used.
enum tDoubleRule {
    DoublePercentile,  // 0 to 100
    DoublePositive,    // finite and above 0
    // Adds no limit of its own: DoubleInRange has already turned away infinities and NaN, so zero
    // and negative numbers pass.
    DoubleFinite,
};

// Both limits are inclusive. They are applied when reading only; WriteKey stores whatever the
// record holds.
struct tIntField {
    int CSettingsRec::*pField;
    int nMin;
    int nMax;
};
struct tBoolField {
    bool CSettingsRec::*pField;
};
struct tDoubleField {
    double CSettingsRec::*pField;
    tDoubleRule rule;
};
struct tStringField {
    std::string CSettingsRec::*pField;
};

// The variant's type decides how the value is stored and checked, and its member pointer says
// where it lives in any CSettingsRec, so one entry serves the loaded record and the factory record
// alike.
struct tSettingKey {
    const char* pszKey;
    unsigned nCategory;
    std::variant<tIntField, tBoolField, tDoubleField, tStringField> field;
};

// Every stored preference, in the order start-up reads them.
const tSettingKey SettingKeys[] = {
    {"Stars view", SettingsStars, tIntField{&CSettingsRec::nStarsView, 0, 2}},
    {"Register view", SettingsNewImages, tIntField{&CSettingsRec::nRegisterView, 0, 1}},
    {"Resize on zoom", SettingsGeneral, tBoolField{&CSettingsRec::bResizeOnZoom}},
    {"Group coordinates", SettingsGeneral, tBoolField{&CSettingsRec::bGroupCoords}},
    {"View revert", SettingsStars, tBoolField{&CSettingsRec::bViewRevert}},
    {"Raw to RGB file type", SettingsNewImages, tIntField{&CSettingsRec::nRawToRGBFileType, 0, 2}},
    {"Size to ask", SettingsNewImages, tIntField{&CSettingsRec::nSizeToAsk, 0, INT_MAX}},
    {"Dont ask size", SettingsNewImages, tBoolField{&CSettingsRec::bDontAskSize}},
    {"Scale FITS images", SettingsDisplay, tBoolField{&CSettingsRec::bScaleFITS}},
    {"Scale RAW images", SettingsDisplay, tBoolField{&CSettingsRec::bScaleRAW}},
    {"Scale TIFF images", SettingsDisplay, tBoolField{&CSettingsRec::bScaleTIFF}},
    {"Scale JPEG images", SettingsDisplay, tBoolField{&CSettingsRec::bScaleJPEG}},
    {"Scale deep images", SettingsDisplay, tBoolField{&CSettingsRec::bScaleDeep}},
    {"Scale percentile", SettingsDisplay, tDoubleField{&CSettingsRec::dScalePercentile, DoublePercentile}},
    {"Scale percentile0", SettingsDisplay, tDoubleField{&CSettingsRec::dScalePercentile0, DoublePercentile}},
    {"Gamma adjust FITS images", SettingsDisplay, tBoolField{&CSettingsRec::bGammaFITS}},
    {"Gamma adjust RAW images", SettingsDisplay, tBoolField{&CSettingsRec::bGammaRAW}},
    {"Gamma adjust TIFF images", SettingsDisplay, tBoolField{&CSettingsRec::bGammaTIFF}},
    {"Gamma adjust JPEG images", SettingsDisplay, tBoolField{&CSettingsRec::bGammaJPEG}},
    {"Gamma adjust deep images", SettingsDisplay, tBoolField{&CSettingsRec::bGammaDeep}},
    {"Gamma", SettingsDisplay, tDoubleField{&CSettingsRec::dGamma, DoublePositive}},
    {"Reverse video", SettingsDisplay, tBoolField{&CSettingsRec::bReverseVideo}},
    {"Interpolation", SettingsInterpolation, tIntField{&CSettingsRec::nInterpolation, 1, 2}},
    {"JPEG quality", SettingsImageIO, tIntField{&CSettingsRec::nJPEGQuality, 1, 100}},
    {"FITS axis origin", SettingsImageIO, tIntField{&CSettingsRec::nFITSAxisOrigin, 0, 1}},
    {"FITS colour scheme", SettingsImageIO, tIntField{&CSettingsRec::nFITSColourScheme, 0, 1}},
    {"FITS data signed", SettingsImageIO, tBoolField{&CSettingsRec::bFITSDataSigned}},
    // A stored 0 ("not chosen", written by older versions) is out of range
    // and so opens as greyscale, the factory value.
    {"FITS Greyscale open mode", SettingsRaw, tIntField{&CSettingsRec::nFITSGreyscaleOpenMode, 1, 2}},
    {"Bayer array", SettingsRaw, tIntField{&CSettingsRec::nBayerArray, 0, 3}},
    {"Camera multiplier R", SettingsRaw, tDoubleField{&CSettingsRec::dCameraMultR, DoubleFinite}},
    {"Camera multiplier G", SettingsRaw, tDoubleField{&CSettingsRec::dCameraMultG, DoubleFinite}},
    {"Camera multiplier B", SettingsRaw, tDoubleField{&CSettingsRec::dCameraMultB, DoubleFinite}},
    {"Use display cache", SettingsRaw, tBoolField{&CSettingsRec::bUseDisplayCache}},
    {"Camera Raw Suffixes", SettingsRawSuffixes, tStringField{&CSettingsRec::strCameraRawSuffixes}},
};

// The order in which each category writes its keys.
const unsigned SaveOrder[] = {SettingsGeneral, SettingsNewImages, SettingsStars,         SettingsImageIO,
                              SettingsDisplay, SettingsRaw,       SettingsInterpolation, SettingsRawSuffixes};

// The keys in the order SaveSettings writes them within a category (as the
// preferences pages list them), where it differs from the reading order.
const char* const NewImagesOrder[] = {"Register view", "Size to ask", "Dont ask size", "Raw to RGB file type"};
// SettingsKeys returns these lists in place of a scan of the table, so a new display key must be
// added here as well or SaveSettings will not write it. The spelling must match SettingKeys
// exactly, because FindKey looks the names up by text.
const char* const DisplayOrder[] = {"Scale FITS images",
                                    "Scale RAW images",
                                    "Scale TIFF images",
                                    "Scale JPEG images",
                                    "Scale deep images",
                                    "Scale percentile",
                                    "Scale percentile0",
                                    "Gamma adjust FITS images",
                                    "Gamma adjust RAW images",
                                    "Gamma adjust TIFF images",
                                    "Gamma adjust JPEG images",
                                    "Gamma adjust deep images",
                                    "Gamma",
                                    "Reverse video"};
const char* const RawOrder[] = {"FITS Greyscale open mode", "Bayer array",         "Camera multiplier R",
                                "Camera multiplier G",      "Camera multiplier B", "Use display cache"};

// Finiteness is tested before the rule, so NaN and infinities fail for every rule. The percentile
// limits themselves are allowed: 0.0 and 100.0 pass, 100.5 does not.
bool DoubleInRange(double d, tDoubleRule rule)
{
    if (!std::isfinite(d))
        return false;
    switch (rule) {
    case DoublePercentile:
        return d >= 0.0 && d <= 100.0;
    case DoublePositive:
        return d > 0.0;
    case DoubleFinite:
        return true;
    }
    // Reached only for a value outside the enumeration, which is refused.
    return false;
}

// Exact, case-sensitive search. The pointer refers to the static table and so stays valid; it is
// null for an unknown name.
const tSettingKey* FindKey(const std::string& strKey)
{
    for (const tSettingKey& key : SettingKeys)
        if (strKey == key.pszKey)
            return &key;
    return nullptr;
}

void WriteKey(IProfileStore& store, const CSettingsRec& settings, const tSettingKey& key)
{
    // The lambda is instantiated once for each field type. The if constexpr chain drops the
    // branches that would not compile for that type, such as passing a string member to WriteInt.
    // The final else takes tStringField, so a new field type needs its own branch before it, here
    // and in ReadKey.
    std::visit(
        [&](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, tIntField>)
                store.WriteInt(kSettingsSection, key.pszKey, settings.*f.pField);
            else if constexpr (std::is_same_v<T, tBoolField>)
                store.WriteInt(kSettingsSection, key.pszKey, settings.*f.pField ? 1 : 0);
            else if constexpr (std::is_same_v<T, tDoubleField>)
                WriteProfileDouble(store, kSettingsSection, key.pszKey, settings.*f.pField);
            else
                store.WriteString(kSettingsSection, key.pszKey, settings.*f.pField);
        },
        key.field);
}

// Reads one key into the record; a missing key, a value of another kind or
// a value out of range keeps what the record holds (the factory value).
void ReadKey(const IProfileStore& store, CSettingsRec& settings, const tSettingKey& key)
{
    std::visit(
        [&](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, tIntField>) {
                const std::optional<int> n = store.ReadInt(kSettingsSection, key.pszKey);
                // An out-of-range number is ignored, not clamped: a stored JPEG quality of 101
                // leaves the factory value instead of becoming 100.
                if (n && *n >= f.nMin && *n <= f.nMax)
                    settings.*f.pField = *n;
            } else if constexpr (std::is_same_v<T, tBoolField>) {
                // Any nonzero number counts as true, although WriteKey stores only 0 or 1.
                if (const std::optional<int> n = store.ReadInt(kSettingsSection, key.pszKey))
                    settings.*f.pField = *n != 0;
            } else if constexpr (std::is_same_v<T, tDoubleField>) {
                // The record's present value goes in as the fallback, so a missing key hands the
                // same number back and the assignment below changes nothing.
                const double d = GetProfileDouble(store, kSettingsSection, key.pszKey, settings.*f.pField);
                if (DoubleInRange(d, f.rule))
                    settings.*f.pField = d;
            } else {
                if (std::optional<std::string> str = store.ReadString(kSettingsSection, key.pszKey))
                    settings.*f.pField = std::move(*str);
            }
        },
        key.field);
}

// The same member pointer is applied to both records, so one field is copied without regard to its
// type or range.
void CopyKey(CSettingsRec& to, const CSettingsRec& from, const tSettingKey& key)
{
    std::visit([&](const auto& f) { to.*f.pField = from.*f.pField; }, key.field);
}

// Four stored numbers, or none when any is missing (a stored -1 counts as
// missing).
std::optional<tWindowRect> ReadRect(const IProfileStore& store, const char* const (&keys)[4])
{
    int n[4];
    for (int i = 0; i < 4; ++i) {
        // Missing and -1 are folded into one case and end the read at once, so a partly filled
        // rectangle is never returned.
        n[i] = store.ReadInt(kSettingsSection, keys[i]).value_or(-1);
        if (n[i] == -1)
            return std::nullopt;
    }
    return tWindowRect{n[0], n[1], n[2], n[3]};
}

// The order left, top, right, bottom matters: ReadRect fills tWindowRect by position, and
// SaveWindowPlacements pairs the same indexes with its values.
const char* const MainRectKeys[4] = {"Left", "Top", "Right", "Bottom"};
const char* const GroupsMgrRectKeys[4] = {"Groups Manager Left", "Groups Manager Top", "Groups Manager Right",
                                          "Groups Manager Bottom"};

}  // namespace

// Either pointer may be null, and that half of the work is then skipped. Only the categories in
// the mask are reset; other fields keep their values.
void SetDefaultSettings(CSettingsRec* pSettings, COpnParms* pDefaultOpnParms, unsigned nCategories)
{
    // These three categories belong to the operation parameters. They are masked out so that
    // SetDefaultOpnParms is called only when one of them is asked for, and sees no other bits.
    const unsigned nOpnCategories = nCategories & (SettingsStarLocation | SettingsMatching | SettingsRegister);
    if (nOpnCategories && pDefaultOpnParms)
        SetDefaultOpnParms(*pDefaultOpnParms, nOpnCategories);
    if (!pSettings)
        return;
    // A default-constructed record is the source of the factory values, so the member initialisers
    // of CSettingsRec are the place to change a default.
    static const CSettingsRec Factory;
    for (const tSettingKey& key : SettingKeys)
        if (nCategories & key.nCategory)
            CopyKey(*pSettings, Factory, key);
}

// Expects a single category, not a mask: the default branch compares for equality. A category
// without stored keys gives an empty list.
std::vector<std::string> SettingsKeys(unsigned nCategory)
{
    std::vector<std::string> keys;
    auto addOrdered = [&](const auto& order) {
        for (const char* psz : order)
            keys.emplace_back(psz);
    };
    switch (nCategory) {
    case SettingsNewImages:
        addOrdered(NewImagesOrder);
        break;
    case SettingsDisplay:
        addOrdered(DisplayOrder);
        break;
    case SettingsRaw:
        addOrdered(RawOrder);
        break;
    default:
        for (const tSettingKey& key : SettingKeys)
            if (key.nCategory == nCategory)
                keys.emplace_back(key.pszKey);
        break;
    }
    return keys;
}

// The outer loop follows SaveOrder, not the bits of the mask, so the writing order is the same
// however the mask was put together. Categories absent from SaveOrder, such as the operation
// parameters' ones, write nothing here.
void SaveSettings(IProfileStore& store, const CSettingsRec& settings, unsigned nCategories)
{
    for (unsigned nCategory : SaveOrder) {
        if (!(nCategories & nCategory))
            continue;
        for (const std::string& strKey : SettingsKeys(nCategory))
            if (const tSettingKey* pKey = FindKey(strKey))
                WriteKey(store, settings, *pKey);
    }
}

// Turns a semicolon-separated suffix list into file patterns, putting ";*" before each suffix as
// written. For example ".CR2;;.NEF" gives ";*.CR2;*.NEF": the empty piece is skipped, and a
// non-empty result starts with a semicolon.
std::string MakeRawFilePatterns(const std::string& strSuffixes)
{
    std::string strPatterns;
    std::size_t nStart = 0;
    while (nStart <= strSuffixes.size()) {
        std::size_t nEnd = strSuffixes.find(';', nStart);
        if (nEnd == std::string::npos)
            nEnd = strSuffixes.size();
        if (nEnd > nStart)
            strPatterns.append(";*").append(strSuffixes, nStart, nEnd - nStart);
        // Steps over the semicolon. After the last piece nEnd is the string's size, so nStart
        // becomes size + 1 and the loop ends.
        nStart = nEnd + 1;
    }
    return strPatterns;
}

// The order of steps matters: factory values, then stored keys, then the conversion of older
// values, then what is derived from the result. Besides filling the two records it may write to
// the store, when the stored version text differs from the present one.
tLoadedSettings LoadSettings(IProfileStore& store, CSettingsRec& settings, COpnParms& defaultOpnParms,
                             const std::filesystem::path& installDir)
{
    tLoadedSettings loaded;
    SetDefaultSettings(&settings, &defaultOpnParms, SettingsAll);

    const std::optional<std::string> strFirstUse = store.ReadString(kSettingsSection, "First use");
    const bool bOtherVersion = strFirstUse.value_or(std::string()) != kSettingsVersion;

    // Window placements: used only when every value is stored.
    if (const std::optional<tWindowRect> rc = ReadRect(store, MainRectKeys)) {
        // A missing show state, or a stored -1, discards the main rectangle too, leaving both
        // placement fields of the result as they were constructed.
        const int nShow = store.ReadInt(kSettingsSection, "Show State").value_or(-1);
        if (nShow != -1) {
            // Keeps the frame at least 100 wide and high: left 50 with right 60 gives right 150.
            // The top left corner is never moved.
            loaded.rcMainFrame = tWindowRect{rc->nLeft, rc->nTop, std::max(rc->nRight, rc->nLeft + 100),
                                             std::max(rc->nBottom, rc->nTop + 100)};
            // Values below 1 become the normal state, and a program closed while minimized opens
            // restored instead. Other states are kept.
            loaded.nMainShowCmd = nShow < 1 ? ShowNormal : nShow == ShowMinimized ? ShowRestore : nShow;
        }
    }
    if (const std::optional<tWindowRect> rc = ReadRect(store, GroupsMgrRectKeys))
        loaded.rcGroupsMgr = tWindowRect{rc->nLeft, rc->nTop, std::max(rc->nRight, rc->nLeft + 100),
                                         std::max(rc->nBottom, rc->nTop + 200)};

    // Directories, defaulting to the installation's sample folders.
    const std::string strDefaultWorking = installDir.empty() ? std::string() : (installDir / "Images").string();
    // Without an installation folder the default is empty; joining the parts anyway would give a
    // path relative to the current directory.
    const std::string strDefaultScript = installDir.empty() ? std::string() : (installDir / "Scripts").string();
    loaded.strWorkingDir = store.ReadString(kSettingsSection, "Working Directory").value_or(strDefaultWorking);
    loaded.strScriptDir = store.ReadString(kSettingsSection, "Script Directory").value_or(strDefaultScript);

    // Runs over the factory values set above, which is why a rejected or missing entry ends up as
    // the default.
    for (const tSettingKey& key : SettingKeys)
        ReadKey(store, settings, key);

    if (bOtherVersion) {
        // The stored values are already in the record at this point, so each correction below is
        // made twice: in the record for this run and in the store for the next.
        static const CSettingsRec Factory;
        // Older versions stored a smaller size limit and another percentile.
        if (store.ReadInt(kSettingsSection, "Size to ask") == 150) {
            // Reached only when 150 is really stored; a missing key reads as an empty optional,
            // which does not equal 150.
            settings.nSizeToAsk = Factory.nSizeToAsk;
            store.WriteInt(kSettingsSection, "Size to ask", settings.nSizeToAsk);
        }
        // Read as raw bytes so that a missing key can be told from a stored number. A missing key
        // is left missing, and an exact 99.0 is left alone.
        const std::optional<std::vector<std::uint8_t>> scale = store.ReadBinary(kSettingsSection, "Scale percentile");
        if (scale && DoubleFromBytes(*scale) != 99.0) {
            settings.dScalePercentile = Factory.dScalePercentile;
            WriteProfileDouble(store, kSettingsSection, "Scale percentile", settings.dScalePercentile);
        }
    }
    // No key stores the patterns; they are rebuilt from the suffixes and so must come after the
    // keys are read.
    settings.strRawFilePatterns = MakeRawFilePatterns(settings.strCameraRawSuffixes);

    if (bOtherVersion) {
        // Stamped after the corrections, so a start that breaks off before this point converts
        // again next time.
        store.WriteString(kSettingsSection, "First use", kSettingsVersion);
        loaded.bConverted = true;
    }
    return loaded;
}

// Stores the normal rectangles, not the current ones of a maximized or minimized window. Only the
// main frame's show state is kept, and LoadSettings needs it to accept the main rectangle.
void SaveWindowPlacements(IProfileStore& store, const tWindowPlacement& mainFrame, const tWindowPlacement& groupsMgr)
{
    const int nMain[4] = {mainFrame.rcNormal.nLeft, mainFrame.rcNormal.nTop, mainFrame.rcNormal.nRight,
                          mainFrame.rcNormal.nBottom};
    const int nGroups[4] = {groupsMgr.rcNormal.nLeft, groupsMgr.rcNormal.nTop, groupsMgr.rcNormal.nRight,
                            groupsMgr.rcNormal.nBottom};
    for (int i = 0; i < 4; ++i)
        store.WriteInt(kSettingsSection, MainRectKeys[i], nMain[i]);
    store.WriteInt(kSettingsSection, "Show State", mainFrame.nShowCmd);
    for (int i = 0; i < 4; ++i)
        store.WriteInt(kSettingsSection, GroupsMgrRectKeys[i], nGroups[i]);
}

// An empty path is not written, so the folder stored earlier, or the installation default, stays
// in force at the next start.
void SaveDirectories(IProfileStore& store, const std::string& strWorkingDir, const std::string& strScriptDir)
{
    if (!strWorkingDir.empty())
        store.WriteString(kSettingsSection, "Working Directory", strWorkingDir);
    if (!strScriptDir.empty())
        store.WriteString(kSettingsSection, "Script Directory", strScriptDir);
}
