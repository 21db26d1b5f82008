/*
 * Keeps the choices of the Open and Save As panels and works out their filter lists and control
 * states, apart from any window. The Open model holds a working set of FITS parameters beside the
 * caller's request; axis, integer and cache choices go to both at once, while raw values reach the
 * request only through RawParmsEnded. The Save As model edits its own copy of the document's
 * header, Choices hands out the result, and ApplySaveAsChoices puts it into the document.
 */
#include "documents/dialogs/FileDialogModels.h"

#include "documents/DocModel.h"
#include "imagedata/FileTypes.h"
#include "imagedata/Paths.h"
#include "imagedata/Text.h"

#include <algorithm>
#include <charconv>

namespace {

const tFileFilter kTIFF{"TIFF Files (*.tif;*.tiff)", {".tif", ".tiff"}};
const tFileFilter kJPEG{"JPEG Files (*.jpg;*.jpe;*.jeg;*.jpeg)", {".jpg", ".jpe", ".jeg", ".jpeg"}};
const tFileFilter kFITS{"FITS Files (*.fit;*.fits;*.fts)", {".fit", ".fits", ".fts"}};

// {".tif", ".tiff"} becomes "*.tif;*.tiff"; an empty list gives an empty text.
std::string StarPatterns(const std::vector<std::string>& exts)
{
    std::string str;
    for (const std::string& ext : exts)
        str += (str.empty() ? "*" : ";*") + ext;
    return str;
}

// A quality text: digits with at most a leading sign.
bool ParseQuality(const std::string& strText, int& nValue)
{
    const std::string_view str = TrimBlanks(strText);
    if (str.empty() || !IsIntegerText(str))
        return false;
    std::string_view digits = str;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    // A number too large for an int passes the digit test above but fails here, and nValue then
    // keeps its old value.
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), nValue);
    return ec == std::errc() && ptr == digits.data() + digits.size();
}

}  // namespace

std::vector<tFileFilter> OpenFileFilters(std::string_view strRawSuffixes)
{
    const std::vector<std::string> raw = SplitSuffixList(strRawSuffixes);
    tFileFilter all{"", {".tif", ".tiff", ".jpg", ".jpe", ".jeg", ".jpeg", ".fit", ".fits", ".fts"}};
    all.extensions.insert(all.extensions.end(), raw.begin(), raw.end());
    all.strLabel = "All formats (" + StarPatterns(all.extensions) + ")";
    tFileFilter rawFilter{"Camera Raw Files (" + StarPatterns(raw) + ")", raw};
    // The order matters, because COpenOptionsModel::SetFilterIndex takes the index of a
    // single-type entry as its kind. The raw entry is therefore present even when there are no raw
    // suffixes.
    return {all, kTIFF, kJPEG, kFITS, rawFilter};
}

std::vector<tFileFilter> SaveFileFilters(tImageFileType nOwnType, bool bBayer, std::string_view strOwnExt)
{
    // A Bayer image is written as FITS only: offering another type would
    // only lead to a refusal after the name was chosen.
    if (bBayer)
        return {kFITS};
    // Indexed by type, here and in the loop at the end, so the enum values have to follow this
    // order and nOwnType must be one of the three.
    const tFileFilter* byType[] = {&kTIFF, &kJPEG, &kFITS};
    tFileFilter own = *byType[nOwnType];
    // The document's own extension (as written, lower case only) leads its
    // entry, so that the chooser proposes the name unchanged.
    static const struct {
        const char* pszExt;
        tFileFilter filter;
    } kOwnFirst[] = {
        {"tif", {"TIFF Files (*.tif;*.tiff)", {".tif", ".tiff"}}},
        {"tiff", {"TIFF Files (*.tiff;*.tif)", {".tiff", ".tif"}}},
        {"fit", {"FITS Files (*.fit;*.fits;*.fts)", {".fit", ".fits", ".fts"}}},
        {"fits", {"FITS Files (*.fits;*.fit;*.fts)", {".fits", ".fit", ".fts"}}},
        {"fts", {"FITS Files (*.fts;*.fit;*.fits)", {".fts", ".fit", ".fits"}}},
        {"jpg", {"JPEG Files (*.jpg;*.jpe;*.jeg;*.jpeg)", {".jpg", ".jpe", ".jeg", ".jpeg"}}},
        {"jpe", {"JPEG Files (*.jpe;*.jpg;*.jeg;*.jpeg)", {".jpe", ".jpg", ".jeg", ".jpeg"}}},
        {"jeg", {"JPEG Files (*.jeg;*.jpg;*.jpe;*.jpeg)", {".jeg", ".jpg", ".jpe", ".jpeg"}}},
        {"jpeg", {"JPEG Files (*.jpeg;*.jpg;*.jeg;*.jpe)", {".jpeg", ".jpg", ".jeg", ".jpe"}}},
    };
    // The first four label characters, such as "TIFF", check that the extension belongs to the
    // document's type: a TIFF document named m31.fit keeps the standard TIFF entry. The comparison
    // respects case, so "TIF" keeps it too.
    for (const auto& row : kOwnFirst)
        if (strOwnExt == row.pszExt && row.filter.strLabel.compare(0, 4, own.strLabel, 0, 4) == 0)
            own = row.filter;
    std::vector<tFileFilter> out{own};
    // The other two types follow in fixed order, which FilterIndexOf relies on.
    for (int n = 0; n < 3; ++n)
        if (n != nOwnType)
            out.push_back(*byType[n]);
    return out;
}

std::string FilterPatterns(const tFileFilter& filter)
{
    std::string str;
    auto add = [&str](const std::string& strExt) {
        if (!str.empty())
            str += ';';
        str += "*" + strExt;
    };
    // Both cases are listed for choosers that respect case: ".tif" gives "*.tif;*.TIF". An
    // extension without letters is listed once.
    for (const std::string& ext : filter.extensions) {
        const std::string lower = ToLowerAscii(ext);
        const std::string upper = ToUpperAscii(ext);
        add(lower);
        if (upper != lower)
            add(upper);
    }
    return str;
}

std::string FilterWildcard(const std::vector<tFileFilter>& filters)
{
    std::string str;
    for (const tFileFilter& f : filters) {
        if (!str.empty())
            str += '|';
        str += f.strLabel + "|" + FilterPatterns(f);
    }
    return str;
}

// ---- Open panel --------------------------------------------------------------

std::optional<std::string> OpenControlHelp(std::string_view strControl)
{
    static constexpr const char* kOrigin =
        "Specifies the FITS axis origin. Use the Preferences dialog to change the default value that appears here.";
    static constexpr const char* kInteger = "Specifies the type of 16- or 32-bit FITS integer data. Use the "
                                            "Preferences dialog to change the default value that appears here.";
    struct tHelp {
        std::string_view strControl;
        const char* pszText;
    };
    static constexpr tHelp kHelp[] = {
        {"IDC_OPEN_TOPLEFT", kOrigin},   {"IDC_OPEN_BOTTOMLEFT", kOrigin}, {"IDC_OPEN_SIGNED", kInteger},
        {"IDC_OPEN_UNSIGNED", kInteger}, {"IDC_OPEN_16_DEFAULT", ""},      {"IDC_OPEN_16_GREY", ""},
        {"IDC_OPEN_16_RAW", ""},         {"IDC_OPEN_RAW_PARMS", ""},
    };
    // A known control without help gives an empty text, as "IDC_OPEN_RAW_PARMS" does; an unknown
    // name gives nothing at all.
    for (const tHelp& h : kHelp)
        if (h.strControl == strControl)
            return std::string(h.pszText);
    return std::nullopt;
}

COpenOptionsModel::COpenOptionsModel(const tCoreSettings& settings, tOpenRequest& current)
    : m_current(current),
      m_strRawSuffixes(settings.strCameraRawSuffixes),
      m_nSettingsPattern(settings.nBayerArray),
      m_settingsMult{settings.dCameraMultR, settings.dCameraMultG, settings.dCameraMultB},
      m_parms(FITSParmsFromSettings(settings))
{
    m_nAxisOrigin = m_parms.m_nAxisOrigin;
    // Choice 0 is signed and 1 unsigned, the reverse of the flag; ChooseInteger translates back.
    m_nInteger = m_parms.m_bSigned ? 0 : 1;
    m_bDisplayCache = m_parms.m_bUseDisplayCache;
    // The raw values from the settings are cleared, so the request starts without an explicit raw
    // choice; the settings' pattern and multipliers stay available in their own members. Both
    // parameter sets then start equal.
    m_parms.m_nGreyOpenMode = 0;
    m_parms.m_nBayerPattern = -1;
    m_parms.m_dMult = {0.0, 0.0, 0.0};
    m_current.fitsParms = m_parms;
}

int COpenOptionsModel::KindOfName(std::string_view strFileName, bool bAllKinds) const
{
    const std::string strExt = GetFileExt(GetTitleFromPath(strFileName, true));
    if (strExt.empty())
        return KindNone;
    // The order of the tests settles overlaps: a FITS extension stays FITS even when the raw
    // suffixes list it, but a listed ".tif" counts as raw.
    if (IsFITSExt(strExt))
        return KindFITS;
    if (IsRAWExt(strExt, m_strRawSuffixes))
        return KindRaw;
    if (bAllKinds && IsTIFFExt(strExt))
        return KindTIFF;
    if (bAllKinds && IsJPEGExt(strExt))
        return KindJPEG;
    return KindNone;
}

void COpenOptionsModel::SetFilterIndex(int nIndex, std::string_view strFileName)
{
    m_nFilter = nIndex;
    // Under the all-formats filter the name decides. TIFF and JPEG names count as KindNone here,
    // which keeps bSuffixButton set.
    m_nKind = nIndex == KindAll ? KindOfName(strFileName, false) : nIndex;
}

void COpenOptionsModel::FileNameChanged(std::string_view strFileName)
{
    // A single-type filter fixes the kind, whatever name is typed.
    if (m_nFilter == KindAll)
        m_nKind = KindOfName(strFileName, true);
}

COpenOptionsModel::tControls COpenOptionsModel::Controls() const
{
    tControls c;
    c.bFITSGroups = m_nKind == KindFITS;
    c.bDefaultBehaviour = m_nKind == KindRaw;
    c.bRawButton = c.bDisplayCache = m_nKind == KindFITS || m_nKind == KindRaw;
    // The button is usable only while raw values are really wanted: with the raw choice for 16-bit
    // FITS, or for a camera raw file once default behaviour is off.
    c.bRawButtonEnabled =
        (m_nKind == KindFITS && m_nFits16 == Fits16Raw) || (m_nKind == KindRaw && !m_bDefaultBehaviour);
    c.bSuffixButton = m_nKind == KindRaw || m_nKind == KindNone;
    return c;
}

void COpenOptionsModel::SetDisplayCache(bool bOn)
{
    // Both parameter sets take the value, so that this option alone never makes them differ when
    // ChooseFits16 compares them. The next two methods do the same.
    m_bDisplayCache = bOn;
    m_parms.m_bUseDisplayCache = bOn;
    m_current.fitsParms.m_bUseDisplayCache = bOn;
}

void COpenOptionsModel::ChooseAxisOrigin(int nOrigin)
{
    m_nAxisOrigin = nOrigin;
    m_parms.m_nAxisOrigin = nOrigin;
    m_current.fitsParms.m_nAxisOrigin = nOrigin;
}

void COpenOptionsModel::ChooseInteger(int nChoice)
{
    m_nInteger = nChoice;
    m_parms.m_bSigned = nChoice == 0;
    m_current.fitsParms.m_bSigned = nChoice == 0;
}

bool COpenOptionsModel::ChooseFits16(int nChoice)
{
    if (nChoice == m_nFits16)
        return false;
    m_nFits16 = nChoice;
    // The choice is stored as an open mode without translation, so the Fits16 constants have to
    // follow the mode numbers, such as 1 for Fits16Grey.
    m_parms.m_nGreyOpenMode = nChoice;
    switch (nChoice) {
    case Fits16Raw:
        // True tells the caller that raw parameters are still to be obtained; the request stays
        // untouched until RawParmsEnded brings the outcome.
        return true;
    case Fits16Grey:
        m_current.fitsParms.m_nGreyOpenMode = 1;
        // The flag marks the choice as explicit, although no new pattern or multipliers come with
        // it.
        m_current.bRawParmsGiven = true;
        return false;
    default:
        // After a grey choice the request still holds mode 1 while m_parms has just gone back to
        // the default mode, so the request is overwritten and its explicit mark withdrawn.
        if (!(m_parms == m_current.fitsParms)) {
            m_current.fitsParms = m_parms;
            m_current.bRawParmsGiven = false;
        }
        return false;
    }
}

bool COpenOptionsModel::SetDefaultBehaviour(bool bOn)
{
    if (bOn == m_bDefaultBehaviour)
        return false;
    m_bDefaultBehaviour = bOn;
    // Switching the default off asks for raw parameters, just as Fits16Raw does in ChooseFits16.
    return !bOn;
}

void COpenOptionsModel::RawParmsEnded(bool bOk, int nPattern, const std::array<double, 3>& mult)
{
    if (bOk) {
        for (CFITSParms* p : {&m_parms, &m_current.fitsParms}) {
            p->m_nBayerPattern = nPattern;
            p->m_dMult = mult;
            p->m_nGreyOpenMode = 2;
        }
        m_current.bRawParmsGiven = true;
        return;
    }
    // A dialog that was cancelled puts the panel back on its default choice, so that raw is not
    // left selected without values behind it.
    m_current.bRawParmsGiven = false;
    if (m_nKind == KindFITS) {
        m_nFits16 = Fits16Default;
        m_parms.m_nGreyOpenMode = 0;
    } else {
        m_bDefaultBehaviour = true;
    }
}

// ---- Save As panel -------------------------------------------------------------

CSaveOptionsModel::CSaveOptionsModel(tDocInfo info) : m_info(std::move(info)), m_nQuality(m_info.nJPEGQuality) {}

CSaveOptionsModel::tDocInfo CSaveOptionsModel::InfoOf(const CQuenMarkDocModel& doc, int nSettingsQuality,
                                                      bool bWholeImageOnly)
{
    tDocInfo info;
    info.nFileType = doc.m_nFileType;
    // A Bayer image is offered FITS alone, so FITS is its first entry.
    if (doc.m_pImageData && IsBayerImage(*doc.m_pImageData))
        info.nFileType = ImageFileFITS;
    info.nChannels = doc.m_pImageData ? doc.m_pImageData->m_Desc.m_nChannels : 1;
    // The list needs located stars, and a whole-image restriction from either the document or the
    // caller removes it.
    info.bDataToSaveList = doc.m_bStarsLocated && !doc.m_bWholeImageOnly && !bWholeImageOnly;
    info.nJPEGQuality = nSettingsQuality;
    if (doc.m_pFITSDesc)
        info.header = *doc.m_pFITSDesc;
    // These two come after the header copy, which would otherwise overwrite them; the document's
    // FITS parameters thus win over the values in its header. Without a header they go into an
    // otherwise fresh one.
    info.header.Parms().m_nAxisOrigin = doc.m_FITSParms.m_nAxisOrigin;
    info.header.Parms().m_nColourLayout = doc.m_FITSParms.m_nColourLayout;
    return info;
}

int CSaveOptionsModel::FilterIndexOf(tImageFileType nType) const
{
    // Positions count from 1 and mirror SaveFileFilters: the own type first, then the others in
    // fixed order. For a JPEG document, TIFF is 2 and FITS is 3.
    if (nType == m_info.nFileType)
        return 1;
    int nIndex = 1;
    for (tImageFileType t : {ImageFileTIFF, ImageFileJPEG, ImageFileFITS}) {
        if (t == m_info.nFileType)
            continue;
        ++nIndex;
        if (t == nType)
            return nIndex;
    }
    return 0;
}

std::vector<std::string> CSaveOptionsModel::DataToSaveItems() const
{
    if (!m_info.bDataToSaveList)
        return {};
    return {"Normal", "Stars only", "Background only"};
}

CSaveOptionsModel::tQualityCheck CSaveOptionsModel::EditQuality(const std::string& strText)
{
    // A refused text gives back the last accepted quality (not the one
    // before it, which a half-typed number would have become).
    const std::string strAccepted = std::to_string(m_nQuality);
    // Blank text, as while a number is being retyped, is refused without a message; other bad text
    // gets one.
    if (TrimBlanks(strText).empty())
        return {false, {}, strAccepted};
    int nValue = 0;
    if (!ParseQuality(strText, nValue) || nValue < 1 || nValue > 100)
        return {false, MsgBadQuality, strAccepted};
    m_nQuality = nValue;
    return {};
}

CSaveOptionsModel::tQualityCheck CSaveOptionsModel::Spin(bool bUp, const std::string& strText)
{
    // The typed text is taken over first, so the step starts from the number on show; bad text
    // ends the step with its message.
    tQualityCheck check = EditQuality(strText);
    if (!check.bAccepted)
        return check;
    // Integer division steps to the next multiple of 5 either way: 73 goes up to 5 * (78 / 5) = 75
    // and down to 5 * (77 / 5) - 5 = 70, while 75 goes to 80 or 70. The clamp then keeps 100 at
    // 100, and its lower end takes a typed 3 to 5.
    const int nNext = bUp ? 5 * ((m_nQuality + 5) / 5) : 5 * ((m_nQuality + 4) / 5) - 5;
    m_nQuality = std::clamp(nNext, 5, 100);
    // Here "not accepted" makes the caller show the returned number in place of the text;
    // m_nQuality already holds it.
    return {false, {}, std::to_string(m_nQuality)};
}

void CSaveOptionsModel::ChooseAxisOrigin(int nOrigin)
{
    m_info.header.Parms().m_nAxisOrigin = nOrigin;
    // The origin is also stated in words in a comment card, which has to agree with the parameter.
    // The first such card is rewritten; a header without one gains none.
    for (CFITSCard& card : m_info.header.Cards()) {
        if (card.Id() == KwComment && card.Comment().rfind("Image axis origin is", 0) == 0) {
            card.SetCommentText(FITSAxisOriginComment(nOrigin));
            break;
        }
    }
}

void CSaveOptionsModel::ChooseColourLayout(int nLayout)
{
    m_info.header.SetColourLayout(nLayout);
}

tSaveAsChoices CSaveOptionsModel::Choices() const
{
    tSaveAsChoices c;
    // Without the list 0 is handed out, whatever m_nDataToSave holds.
    c.nDataToSave = m_info.bDataToSaveList ? m_nDataToSave : 0;
    c.nJPEGQuality = m_nQuality;
    c.nAxisOrigin = AxisOrigin();
    c.nColourLayout = ColourLayout();
    c.header = m_info.header;
    return c;
}

void ApplySaveAsChoices(CQuenMarkDocModel& doc, const std::filesystem::path& chosen, const tSaveAsChoices& choices)
{
    // The chosen path, not the filter, decides the type, and only that format's options reach the
    // document: saving as JPEG leaves the FITS axis origin alone. When no type is found, both
    // tests fail and nothing changes.
    const std::optional<tImageFileType> type = WriterTypeForPath(chosen);
    if (type == ImageFileJPEG)
        doc.m_nJPEGQuality = choices.nJPEGQuality;
    if (type == ImageFileFITS) {
        doc.m_FITSParms.m_nAxisOrigin = choices.nAxisOrigin;
        doc.m_FITSParms.m_nColourLayout = choices.nColourLayout;
        // The edited copy replaces the header only when it differs.
        if (doc.m_pFITSDesc)
            doc.UpdateFitsHeader(choices.header);
    }
}
