/*
 * Edited settings live in a working copy here and reach the program's own record in one assignment
 * at the end. FillPage turns numbers of the working copy into edit-box texts, and the validation
 * methods parse the texts back into it one by one. Apply hands the working copy's display values
 * to the open images without committing them. RunPreferencesCommand surrounds the dialog with
 * pausing and resuming, and CommitPreferences copies the result out after OK.
 */
#include "app/PreferencesModel.h"

#include "imagedata/Text.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace {

struct tPageInfo {
    unsigned nCategory;
    unsigned nHelpId;
};
// Indexed by tPrefPage, so the rows must stay in the order of that enum. A page added to the enum
// without a row here would get zeros for its category and help id.
constexpr tPageInfo kPages[PrefPageCount] = {
    {SettingsGeneral, 170}, {SettingsNewImages, 171}, {SettingsStars, 172},         {SettingsImageIO, 174},
    {SettingsDisplay, 173}, {SettingsRaw, 181},       {SettingsInterpolation, 164},
};

// Numbers are written and read in the C locale's form whatever the
// program's locale: the texts use '.' as the decimal point.
std::string FormatDouble(double d, std::chars_format format, int nPrecision)
{
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, d, format, nPrecision);
    return std::string(buf, result.ptr);
}

std::string_view Trimmed(std::string_view str)
{
    const size_t nFirst = str.find_first_not_of(" \t");
    if (nFirst == std::string_view::npos)
        return {};
    const size_t nLast = str.find_last_not_of(" \t");
    return str.substr(nFirst, nLast - nFirst + 1);
}

tPrefFailure Failure(tPrefPage page, tPrefField field, const char* pszMessage)
{
    return tPrefFailure{page, field, pszMessage};
}

}  // namespace

unsigned PrefPageCategory(tPrefPage page)
{
    return kPages[page].nCategory;
}

unsigned PrefPageHelpId(tPrefPage page)
{
    return kPages[page].nHelpId;
}

// The sizes must rise with the position, since SizePosition and StepSize search them in order.
// Positions 1 to 10 give 10 to 100, 11 to 13 give 150, 200 and 250, 14 gives 500, and 15 to 20
// give 1000 to 6000.
int SizeOfSpinPosition(int nPosition)
{
    if (nPosition <= 10)
        return 10 * nPosition;
    if (nPosition <= 13)
        return 50 * nPosition - 400;
    if (nPosition == 14)
        return 500;
    return 1000 * (nPosition - 14);
}

std::string SizeText(int nSizeMB)
{
    if (nSizeMB >= 1000 && nSizeMB % 1000 == 0)
        return std::to_string(nSizeMB / 1000) + "G";
    return std::to_string(nSizeMB) + "M";
}

bool IsAutoScaledBy(const tCoreSettings& s, const tImageDisplayKind& image)
{
    // This veto comes first: with the box set, an image of 8 bits or fewer is left unscaled
    // whatever the file-type boxes say.
    if (image.nBitsPerSample <= 8 && s.bScaleDeep)
        return false;
    // A FITS image with a Bayer pattern falls through to the bScaleRAW test.
    if (s.bScaleFITS && image.kind == tDisplayFileKind::FITS && !image.bBayer)
        return true;
    if (s.bScaleRAW && image.bBayer)
        return true;
    // A TIFF or camera raw image with a Bayer pattern is scaled when either this box or bScaleRAW
    // is set.
    if (s.bScaleTIFF && (image.kind == tDisplayFileKind::TIFF || image.kind == tDisplayFileKind::CameraRaw))
        return true;
    return s.bScaleJPEG && image.kind == tDisplayFileKind::JPEG;
}

bool IsGammaAdjustedBy(const tCoreSettings& s, const tImageDisplayKind& image)
{
    if (image.nBitsPerSample <= 8 && s.bGammaDeep)
        return false;
    if (s.bGammaFITS && image.kind == tDisplayFileKind::FITS && !image.bBayer)
        return true;
    if (s.bGammaRAW && image.bBayer)
        return true;
    if (s.bGammaTIFF && (image.kind == tDisplayFileKind::TIFF || image.kind == tDisplayFileKind::CameraRaw))
        return true;
    return s.bGammaJPEG && image.kind == tDisplayFileKind::JPEG;
}

bool ApplyDisplayPrefs(const CSettingsRec& settings, const tImageDisplayKind& image, tImageDisplayState& state,
                       const std::function<double(double)>& snap)
{
    const bool bAutoScale = IsAutoScaledBy(settings, image);
    const bool bGamma = IsGammaAdjustedBy(settings, image);
    // Computed before the state is overwritten below. A percentile or gamma value counts as a
    // change just when its adjustment is on for the image, so a new dGamma reports no change for
    // one shown without gamma.
    const bool bChanged = bAutoScale != state.bAutoScale ||
                          (bAutoScale && (state.dSaturation != settings.dScalePercentile ||
                                          state.dBackground != settings.dScalePercentile0)) ||
                          bGamma != state.bGamma || (bGamma && state.dGamma != settings.dGamma) ||
                          state.bReverseVideo != settings.bReverseVideo;

    state.bAutoScale = bAutoScale;
    if (bAutoScale) {
        state.dSaturation = snap ? snap(settings.dScalePercentile) : settings.dScalePercentile;
        state.dBackground = snap ? snap(settings.dScalePercentile0) : settings.dScalePercentile0;
    }
    state.bGamma = bGamma;
    if (bGamma)
        state.dGamma = settings.dGamma;
    state.bReverseVideo = settings.bReverseVideo;
    return bChanged;
}

std::optional<double> ParseRealText(std::string_view strText)
{
    if (!IsRealText(strText))
        return std::nullopt;
    std::string_view str = Trimmed(strText);
    bool bNegative = false;
    // from_chars accepts no leading plus, so the sign is taken off here and put back at the end.
    if (!str.empty() && (str.front() == '+' || str.front() == '-')) {
        bNegative = str.front() == '-';
        str.remove_prefix(1);
    }
    double d = 0;
    const auto result = std::from_chars(str.data(), str.data() + str.size(), d, std::chars_format::fixed);
    // The end-pointer test rejects trailing characters: in fixed format "1e5" stops at the 'e'.
    // isfinite rejects what from_chars reads as infinity or NaN.
    if (result.ec != std::errc() || result.ptr != str.data() + str.size() || !std::isfinite(d))
        return std::nullopt;
    return bNegative ? -d : d;
}

std::optional<int> ParseIntegerText(std::string_view strText)
{
    std::string_view str = Trimmed(strText);
    if (str.empty() || !IsIntegerText(str))
        return std::nullopt;
    if (str.front() == '+')
        str.remove_prefix(1);
    int n = 0;
    const auto result = std::from_chars(str.data(), str.data() + str.size(), n);
    // A number too large for int, such as 3000000000, sets ec and gives none.
    if (result.ec != std::errc() || result.ptr != str.data() + str.size())
        return std::nullopt;
    return n;
}

CPreferencesModel::CPreferencesModel(const CSettingsRec& settings) : m_working(settings)
{
    FillAllPages();
}

std::string& CPreferencesModel::TextRef(tPrefField field)
{
    // The enum value is the index, so a new tPrefField needs a larger m_texts array.
    return m_texts[static_cast<int>(field)];
}

const std::string& CPreferencesModel::Text(tPrefField field) const
{
    return m_texts[static_cast<int>(field)];
}

void CPreferencesModel::SetText(tPrefField field, std::string strText)
{
    TextRef(field) = std::move(strText);
}

void CPreferencesModel::FillPage(tPrefPage page)
{
    switch (page) {
    case PrefPageImageIO:
        TextRef(tPrefField::JPEGQuality) = std::to_string(m_working.nJPEGQuality);
        break;
    case PrefPageDisplay:
        // The text is what validation reads back, so further decimals are lost: 0.0123 is shown as
        // "0.012" and comes back as 0.012.
        TextRef(tPrefField::Saturation) = FormatDouble(m_working.dScalePercentile, std::chars_format::fixed, 3);
        TextRef(tPrefField::Background) = FormatDouble(m_working.dScalePercentile0, std::chars_format::fixed, 3);
        TextRef(tPrefField::Gamma) = FormatDouble(m_working.dGamma, std::chars_format::fixed, 2);
        break;
    case PrefPageRaw:
        TextRef(tPrefField::MultiplierR) = FormatDouble(m_working.dCameraMultR, std::chars_format::general, 6);
        TextRef(tPrefField::MultiplierG) = FormatDouble(m_working.dCameraMultG, std::chars_format::general, 6);
        TextRef(tPrefField::MultiplierB) = FormatDouble(m_working.dCameraMultB, std::chars_format::general, 6);
        break;
    default:
        // The other pages show the working copy's fields directly.
        break;
    }
}

void CPreferencesModel::FillAllPages()
{
    for (int i = 0; i < PrefPageCount; ++i)
        FillPage(static_cast<tPrefPage>(i));
}

void CPreferencesModel::FactoryDefaults(tPrefPage page)
{
    SetDefaultSettings(&m_working, nullptr, PrefPageCategory(page));
    // Without this refill the old texts would overwrite the defaults at the next validation.
    FillPage(page);
}

int CPreferencesModel::SizePosition() const
{
    int nPosition = kSizeSpinMin;
    // The last position whose size does not exceed the stored one wins: 300 gives position 13,
    // which stands for 250.
    for (int i = kSizeSpinMin; i <= kSizeSpinMax; ++i)
        if (SizeOfSpinPosition(i) <= m_working.nSizeToAsk)
            nPosition = i;
    return nPosition;
}

// Searches by size rather than by position, so a size between two positions moves to its
// neighbour: from 300, up gives 500 and down gives 250. A direction of zero counts as down.
void CPreferencesModel::StepSize(int nDirection)
{
    const int nSize = m_working.nSizeToAsk;
    int nPosition = 0;
    if (nDirection > 0) {
        // The first listed size above the current one, else wrap to the first.
        for (int i = kSizeSpinMin; i <= kSizeSpinMax && nPosition == 0; ++i)
            if (SizeOfSpinPosition(i) > nSize)
                nPosition = i;
        if (nPosition == 0)
            nPosition = kSizeSpinMin;
    } else {
        for (int i = kSizeSpinMax; i >= kSizeSpinMin && nPosition == 0; --i)
            if (SizeOfSpinPosition(i) < nSize)
                nPosition = i;
        // 10 has no listed size below it and wraps to 6000.
        if (nPosition == 0)
            nPosition = kSizeSpinMax;
    }
    m_working.nSizeToAsk = SizeOfSpinPosition(nPosition);
}

// Saturation is checked against the background already in the working copy, background then
// against the new saturation, so a failed second check still leaves the stored background below
// the stored saturation. With 0.01 and 99.9 stored, the texts 50 and 60 store 50, then fail on the
// background, leaving 0.01 and 50.
std::optional<tPrefFailure> CPreferencesModel::ValidateDisplay()
{
    const std::optional<double> saturation = ParseRealText(Text(tPrefField::Saturation));
    if (!saturation || *saturation > 100.0 || *saturation <= m_working.dScalePercentile0)
        return Failure(PrefPageDisplay, tPrefField::Saturation, kPrefSaturationMessage);
    m_working.dScalePercentile = *saturation;

    const std::optional<double> background = ParseRealText(Text(tPrefField::Background));
    if (!background || *background < 0.0 || *background >= m_working.dScalePercentile)
        return Failure(PrefPageDisplay, tPrefField::Background, kPrefBackgroundMessage);
    m_working.dScalePercentile0 = *background;

    const std::optional<double> gamma = ParseRealText(Text(tPrefField::Gamma));
    if (!gamma || *gamma < 0.0 || *gamma > 1.0)
        return Failure(PrefPageDisplay, tPrefField::Gamma, kPrefGammaMessage);
    m_working.dGamma = *gamma;
    return std::nullopt;
}

std::optional<tPrefFailure> CPreferencesModel::Validate()
{
    if (auto failure = ValidateDisplay())
        return failure;

    const std::optional<int> quality = ParseIntegerText(Text(tPrefField::JPEGQuality));
    if (!quality || *quality < 1 || *quality > 100)
        return Failure(PrefPageImageIO, tPrefField::JPEGQuality, kPrefJPEGMessage);
    m_working.nJPEGQuality = *quality;

    const std::pair<tPrefField, double CSettingsRec::*> multipliers[] = {
        {tPrefField::MultiplierR, &CSettingsRec::dCameraMultR},
        {tPrefField::MultiplierG, &CSettingsRec::dCameraMultG},
        {tPrefField::MultiplierB, &CSettingsRec::dCameraMultB},
    };
    // The order of the rows decides which bad box is reported. A bad MultiplierG leaves the new
    // MultiplierR stored.
    for (const auto& [field, pMember] : multipliers) {
        const std::optional<double> value = ParseRealText(Text(field));
        if (!value || *value < 0.0)
            return Failure(PrefPageRaw, field, kPrefMultiplierMessage);
        m_working.*pMember = *value;
    }
    return std::nullopt;
}

std::optional<tPrefFailure> CPreferencesModel::SavePreferences()
{
    auto failure = Validate();
    // Nothing is stored yet: CommitPreferences does that after OK, with whatever the working copy
    // holds then. A failed validation clears a flag set earlier.
    m_bSave = !failure;
    return failure;
}

std::optional<tPrefFailure> CPreferencesModel::Ok(IPrefsImages* pImages)
{
    auto failure = Validate();
    if (!failure && pImages)
        pImages->StopDisplayCachePassAndWait();
    return failure;
}

std::optional<tPrefFailure> CPreferencesModel::Apply(IPrefsImages& images)
{
    if (auto failure = ValidateDisplay())
        return failure;
    images.StopDisplayCachePassAndWait();
    images.ApplyDisplaySettings(m_working);
    return std::nullopt;
}

void CommitPreferences(const CPreferencesModel& model, CSettingsRec& settings, IProfileStore* pStore)
{
    settings = model.Working();
    // Saved preferences reach the file at once: a crash later keeps them.
    if (model.SaveFlag() && pStore) {
        SaveSettings(*pStore, settings, SettingsPreferences);
        pStore->Flush();
    }
}

bool RunPreferencesCommand(IPrefsCommandHost& host, CSettingsRec& settings, IProfileStore& store)
{
    // Remembered so that an operation that was not paused here is not resumed at the end.
    const bool bPaused = host.IsOperationRunning();
    if (bPaused)
        host.PauseOperation();
    // The mark goes first, so that the pass cannot start again after it was asked to stop. The
    // stop does not wait here; Ok and Apply do the waiting.
    host.SetDisplayDialogOpen(true);
    host.StopDisplayCachePass(false);

    // The model holds its own copy, so leaving the dialog without OK keeps the settings as they
    // were; images changed by Apply are not set back here.
    CPreferencesModel model(settings);
    const bool bOk = host.RunPreferencesDialog(model);
    if (bOk)
        CommitPreferences(model, settings, &store);

    host.SetDisplayDialogOpen(false);
    if (bPaused)
        host.ResumeOperation();
    return bOk;
}
