#pragma once

#include "app/Settings.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The Preferences dialog without its window: a working copy of the
// settings, the texts of its edit boxes, the size-to-ask spin, validation
// with its messages, Factory Defaults by page, Save Preferences and Apply
// to the open images. The dialog (app/ui) shows and edits what this holds.

// The pages, in the order the dialog shows them.
enum tPrefPage : int {
    PrefPageGeneral = 0,
    PrefPageNewImages,
    PrefPageStars,
    PrefPageImageIO,
    PrefPageDisplay,
    PrefPageRaw,
    PrefPageInterpolation,
    PrefPageCount
};

// The settings category that the page's Factory Defaults reset.
unsigned PrefPageCategory(tPrefPage page);
// The help topic of the page (its dialog id; the help context is
// 0x20000 + the id).
unsigned PrefPageHelpId(tPrefPage page);

// The edit boxes whose texts are validated.
enum class tPrefField {
    Saturation,  // "Scale percentile"
    Background,  // "Scale percentile0"
    Gamma,
    JPEGQuality,
    MultiplierR,
    MultiplierG,
    MultiplierB,
};

// The page and box of a failed validation, and its message.
struct tPrefFailure {
    tPrefPage page = PrefPageDisplay;
    tPrefField field = tPrefField::Saturation;
    std::string strMessage;
};

inline constexpr const char* kPrefSaturationMessage =
    "Enter a number greater than the background percentile and at most 100.0";
inline constexpr const char* kPrefBackgroundMessage = "Enter a non-negative number less than the saturation percentile";
inline constexpr const char* kPrefGammaMessage = "Enter a number in the range 0 <= gamma <= 1";
inline constexpr const char* kPrefJPEGMessage = "Enter a positive integer at most 100";
inline constexpr const char* kPrefMultiplierMessage = "Enter a non-negative number";

// The size-to-ask spin: positions 1 to 20 and their sizes in MB.
inline constexpr int kSizeSpinMin = 1;
inline constexpr int kSizeSpinMax = 20;
// The size of a spin position (10 .. 6000 MB).
int SizeOfSpinPosition(int nPosition);
// The text of a size: "%dG" for whole thousands of MB from 1000 up, else
// "%dM" ("500M", "6G", "300M").
std::string SizeText(int nSizeMB);

// The open images as Apply and OK reach them. The application implements
// it over its documents.
class IPrefsImages {
public:
    virtual ~IPrefsImages() = default;
    // Stops the display-cache pass and waits until it has stopped; called
    // before any image's display settings change.
    virtual void StopDisplayCachePassAndWait() = 0;
    // Applies the display settings of the record to every loaded image (see
    // ApplyDisplayPrefs) and redraws their views.
    virtual void ApplyDisplaySettings(const CSettingsRec& settings) = 0;
};

// What decides the display defaults of one image.
enum class tDisplayFileKind { FITS, TIFF, JPEG, CameraRaw };
struct tImageDisplayKind {
    tDisplayFileKind kind = tDisplayFileKind::FITS;
    bool bBayer = false;  // the image has a Bayer pattern (a raw image)
    int nBitsPerSample = 16;
};
// Whether levels by percentile, respectively gamma adjustment, apply to an
// image under the settings' boxes by file type and bit depth.
bool IsAutoScaledBy(const tCoreSettings& settings, const tImageDisplayKind& image);
bool IsGammaAdjustedBy(const tCoreSettings& settings, const tImageDisplayKind& image);

// The display settings of one image.
struct tImageDisplayState {
    bool bAutoScale = false;
    double dSaturation = 99.9;  // percentiles
    double dBackground = 0.01;
    bool bGamma = false;
    double dGamma = 1.0;
    bool bReverseVideo = false;
};
// Brings one image's display settings to those of the record; snap moves a
// percentile to that of the histogram level it falls on (null: kept as
// is). True when the image's display changed, so that its display cache
// must be emptied.
bool ApplyDisplayPrefs(const CSettingsRec& settings, const tImageDisplayKind& image, tImageDisplayState& state,
                       const std::function<double(double)>& snap = {});

// Parses a real text (see IsRealText) to a finite number.
std::optional<double> ParseRealText(std::string_view strText);
// Parses an integer text (see IsIntegerText) that fits an int.
std::optional<int> ParseIntegerText(std::string_view strText);

class CPreferencesModel {
public:
    explicit CPreferencesModel(const CSettingsRec& settings);

    // The working copy. Check boxes and radios write into it directly.
    CSettingsRec& Working() { return m_working; }
    const CSettingsRec& Working() const { return m_working; }

    // Fills the page's texts and spin from the working copy, as when the
    // dialog opens.
    void FillPage(tPrefPage page);
    void FillAllPages();

    // The texts of the edit boxes.
    const std::string& Text(tPrefField field) const;
    void SetText(tPrefField field, std::string strText);

    // Factory Defaults for one page: that page's category in the working
    // copy, then the page is filled again. Other pages keep their values.
    void FactoryDefaults(tPrefPage page);

    // The size-to-ask spin. The position shown; for a stored size that no
    // position holds, the nearest position below it (1 for smaller sizes).
    int SizePosition() const;
    // The edit box's text: the working copy's size as it is.
    std::string SizeTextShown() const { return SizeText(m_working.nSizeToAsk); }
    // One spin step up (+1) or down (-1), with wrap; writes the size.
    void StepSize(int nDirection);
    // The size controls are enabled while "Don't ask" is clear.
    bool SizeControlsEnabled() const { return !m_working.bDontAskSize; }

    // Validates, in order, the Display Control texts, the JPEG quality and
    // the three multipliers; the first failure stops it. Values that pass
    // are written into the working copy.
    std::optional<tPrefFailure> Validate();
    // Only the Display Control page's texts (Apply).
    std::optional<tPrefFailure> ValidateDisplay();

    // Save Preferences: validates and sets the save flag to the result.
    std::optional<tPrefFailure> SavePreferences();
    bool SaveFlag() const { return m_bSave; }

    // OK: validates; when valid, stops the display-cache pass and waits for
    // it (the images' display settings change with the settings) and
    // returns nothing.
    std::optional<tPrefFailure> Ok(IPrefsImages* pImages);

    // Apply (Display Control page): validates that page, then stops the
    // display-cache pass, waits for it and applies the working copy's
    // display settings to every loaded image. The settings themselves do
    // not change.
    std::optional<tPrefFailure> Apply(IPrefsImages& images);

private:
    std::string& TextRef(tPrefField field);

    CSettingsRec m_working;
    bool m_bSave = false;
    std::string m_texts[7];
};

// After OK: copies the working copy into the program's settings and, when
// the save flag is set, stores every preference category.
void CommitPreferences(const CPreferencesModel& model, CSettingsRec& settings, IProfileStore* pStore);

// What the Preferences command needs of the application around the dialog.
class IPrefsCommandHost {
public:
    virtual ~IPrefsCommandHost() = default;
    virtual bool IsOperationRunning() const = 0;
    virtual void PauseOperation() = 0;
    virtual void ResumeOperation() = 0;
    // While set, the display-cache pass does not start again.
    virtual void SetDisplayDialogOpen(bool bOpen) = 0;
    virtual void StopDisplayCachePass(bool bWait) = 0;
    // Runs the dialog modally over the model; true after OK.
    virtual bool RunPreferencesDialog(CPreferencesModel& model) = 0;
};

// Operations > Preferences: pauses a running operation, marks the display
// dialog open and asks the display-cache pass to stop, runs the dialog on a
// copy of the settings, commits it after OK (storing every preference
// category when Save Preferences was pressed), then clears the mark and
// resumes the operation. True after OK.
bool RunPreferencesCommand(IPrefsCommandHost& host, CSettingsRec& settings, IProfileStore& store);
