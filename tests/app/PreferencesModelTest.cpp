/*
 * Takes the preferences model from typed text to stored profile, with fakes that log each call by
 * name so that order can be compared. Text set for a field reaches the working copy when
 * validation accepts it. Apply and Ok validate before they touch the images, and CommitPreferences
 * later moves the copy into the settings and, after a successful SavePreferences, into the profile
 * store. These calls return a failure object that is empty on success, so EXPECT_FALSE marks the
 * good path. The last test runs the whole command against a fake host and checks what is paused,
 * opened, stopped and resumed around the dialog.
 */
#include "app/PreferencesModel.h"
#include "tests/support/MemoryProfileStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A working copy whose Display, JPEG and multiplier texts are all valid.
CPreferencesModel ValidModel()
{
    CPreferencesModel model{CSettingsRec()};
    return model;
}

// Each row types seven texts and names the first failure they must give. A row with two wrong
// texts fixes the order of the checks: with "x" for the red multiplier and "-1" for the green one,
// red is reported.
TEST(PreferencesModel, ValidationFollowsTheOrderAndMessages)
{
    struct tCase {
        const char* pszSat;
        const char* pszBack;
        const char* pszGamma;
        const char* pszJPEG;
        const char* pszMultR;
        const char* pszMultG;
        const char* pszMultB;
        // Expected failure; nullptr: valid.
        const char* pszMessage;
        // Read only for rows that expect a failure. A valid row carries placeholder values here,
        // because the loop continues before comparing them.
        tPrefPage page;
        tPrefField field;
    };
    // 400 digits exceed the largest double, about 1.8e308. The string has to outlive the table,
    // which keeps only the pointer from c_str().
    const std::string strHuge(400, '9');
    // Limits are tested from both sides: gamma 0 and 1 pass while -0.1 and 1.01 fail, and JPEG
    // quality 1 and 100 pass while 0 and 101 fail. Saturation 0.005 fails although the typed
    // background is 0.001, because it is compared with the background still in the copy, 0.010
    // from the factory record. A quality of "+50" is accepted, so that row gets as far as the
    // green multiplier.
    const tCase cases[] = {
        {"99.900", "0.010", "0.65", "75", "1.5", "1", "1.5", nullptr, PrefPageDisplay, tPrefField::Saturation},
        // Both percentiles 99.9: the saturation passes against the copy's
        // background, the background does not against the new saturation.
        {"99.9", "99.9", "0.65", "75", "1.5", "1", "1.5", kPrefBackgroundMessage, PrefPageDisplay,
         tPrefField::Background},
        {"100.5", "0.01", "0.65", "75", "1.5", "1", "1.5", kPrefSaturationMessage, PrefPageDisplay,
         tPrefField::Saturation},
        {"0.005", "0.001", "0.65", "75", "1.5", "1", "1.5", kPrefSaturationMessage, PrefPageDisplay,
         tPrefField::Saturation},
        {"abc", "0.01", "0.65", "75", "1.5", "1", "1.5", kPrefSaturationMessage, PrefPageDisplay,
         tPrefField::Saturation},
        {"100", "-0.5", "0.65", "75", "1.5", "1", "1.5", kPrefBackgroundMessage, PrefPageDisplay,
         tPrefField::Background},
        {"99", "0", "1", "100", "0", "0", "0", nullptr, PrefPageDisplay, tPrefField::Saturation},
        {"99", "0", "0", "1", "0", "0", "0", nullptr, PrefPageDisplay, tPrefField::Saturation},
        {"99", "0", "1.01", "75", "1", "1", "1", kPrefGammaMessage, PrefPageDisplay, tPrefField::Gamma},
        {"99", "0", "-0.1", "75", "1", "1", "1", kPrefGammaMessage, PrefPageDisplay, tPrefField::Gamma},
        {"99", "0", "0.5.1", "75", "1", "1", "1", kPrefGammaMessage, PrefPageDisplay, tPrefField::Gamma},
        // The first failure stops it: a bad gamma hides a bad JPEG quality.
        {"99", "0", "2", "0", "1", "1", "1", kPrefGammaMessage, PrefPageDisplay, tPrefField::Gamma},
        {"99", "0", "0.5", "0", "1", "1", "1", kPrefJPEGMessage, PrefPageImageIO, tPrefField::JPEGQuality},
        {"99", "0", "0.5", "101", "1", "1", "1", kPrefJPEGMessage, PrefPageImageIO, tPrefField::JPEGQuality},
        {"99", "0", "0.5", "75.0", "1", "1", "1", kPrefJPEGMessage, PrefPageImageIO, tPrefField::JPEGQuality},
        {"99", "0", "0.5", "", "1", "1", "1", kPrefJPEGMessage, PrefPageImageIO, tPrefField::JPEGQuality},
        // A number beyond int is refused, not wrapped into range.
        {"99", "0", "0.5", "4294967346", "1", "1", "1", kPrefJPEGMessage, PrefPageImageIO, tPrefField::JPEGQuality},
        {"99", "0", "0.5", "+50", "1", "-1", "1", kPrefMultiplierMessage, PrefPageRaw, tPrefField::MultiplierG},
        {"99", "0", "0.5", "50", "x", "-1", "1", kPrefMultiplierMessage, PrefPageRaw, tPrefField::MultiplierR},
        {"99", "0", "0.5", "50", "1", "1", "1e3", kPrefMultiplierMessage, PrefPageRaw, tPrefField::MultiplierB},
        // A multiplier too large for a double is not a number the camera
        // multipliers can hold.
        {"99", "0", "0.5", "50", strHuge.c_str(), "1", "1", kPrefMultiplierMessage, PrefPageRaw,
         tPrefField::MultiplierR},
    };
    for (const tCase& c : cases) {
        // A new model for each row is essential. Validation writes accepted values into the
        // working copy, so a background accepted in one row would otherwise become the limit for
        // the saturation of the next.
        CPreferencesModel model = ValidModel();
        model.SetText(tPrefField::Saturation, c.pszSat);
        model.SetText(tPrefField::Background, c.pszBack);
        model.SetText(tPrefField::Gamma, c.pszGamma);
        model.SetText(tPrefField::JPEGQuality, c.pszJPEG);
        model.SetText(tPrefField::MultiplierR, c.pszMultR);
        model.SetText(tPrefField::MultiplierG, c.pszMultG);
        model.SetText(tPrefField::MultiplierB, c.pszMultB);
        const auto failure = model.Validate();
        const std::string strCase =
            std::string(c.pszSat) + "/" + c.pszBack + "/" + c.pszGamma + "/" + c.pszJPEG + "/" + c.pszMultG;
        if (!c.pszMessage) {
            // The streamed text is evaluated only when the expectation fails, that is when a
            // failure object exists, so the dereference cannot hit an empty result.
            EXPECT_FALSE(failure) << strCase << ": " << failure->strMessage;
            continue;
        }
        // ASSERT rather than EXPECT, since the comparisons below dereference the result. It leaves
        // the whole test, so later rows do not run after a missing failure.
        ASSERT_TRUE(failure) << strCase;
        EXPECT_EQ(failure->strMessage, c.pszMessage) << strCase;
        EXPECT_EQ(failure->page, c.page) << strCase;
        EXPECT_EQ(failure->field, c.field) << strCase;
    }
}

// Validation is not all or nothing: each text is converted and stored as it passes, and the first
// bad one ends the run. A caller that gets a failure must therefore expect a working copy that is
// already partly updated.
TEST(PreferencesModel, ValuesThatPassAreWrittenBeforeAFailure)
{
    CPreferencesModel model{CSettingsRec()};
    model.SetText(tPrefField::Saturation, "98.5");
    model.SetText(tPrefField::Background, "0.5");
    model.SetText(tPrefField::Gamma, "0.8");
    model.SetText(tPrefField::JPEGQuality, "90");
    model.SetText(tPrefField::MultiplierR, "2.5");
    model.SetText(tPrefField::MultiplierG, "bad");
    ASSERT_TRUE(model.Validate());
    EXPECT_EQ(model.Working().dScalePercentile, 98.5);
    EXPECT_EQ(model.Working().dScalePercentile0, 0.5);
    EXPECT_EQ(model.Working().dGamma, 0.8);
    EXPECT_EQ(model.Working().nJPEGQuality, 90);
    EXPECT_EQ(model.Working().dCameraMultR, 2.5);
    // The rejected text leaves the previous value in place, here the factory multiplier of 1.0.
    EXPECT_EQ(model.Working().dCameraMultG, 1.0);
}

// Construction fills the texts from the record. Percentiles get three decimals and gamma two, so
// 0.456 is rounded to "0.46". Multipliers use six significant digits without trailing zeros, which
// turns 2.0 into "2" and 1234567 into "1.23457e+06".
TEST(PreferencesModel, PagesShowTheCopyInTheirFormats)
{
    CSettingsRec settings;
    settings.dScalePercentile = 99.5;
    settings.dScalePercentile0 = 0.25;
    settings.dGamma = 0.456;
    settings.nJPEGQuality = 88;
    settings.dCameraMultR = 2.0;
    settings.dCameraMultG = 0.125;
    settings.dCameraMultB = 1234567.0;
    const CPreferencesModel model(settings);
    EXPECT_EQ(model.Text(tPrefField::Saturation), "99.500");
    EXPECT_EQ(model.Text(tPrefField::Background), "0.250");
    EXPECT_EQ(model.Text(tPrefField::Gamma), "0.46");
    EXPECT_EQ(model.Text(tPrefField::JPEGQuality), "88");
    EXPECT_EQ(model.Text(tPrefField::MultiplierR), "2");
    EXPECT_EQ(model.Text(tPrefField::MultiplierG), "0.125");
    EXPECT_EQ(model.Text(tPrefField::MultiplierB), "1.23457e+06");
}

// A record whose every field differs from the factory value.
CSettingsRec Changed()
{
    CSettingsRec s;
    s.bResizeOnZoom = true;
    s.bGroupCoords = false;
    s.nRegisterView = 1;
    s.nSizeToAsk = 30;
    s.bDontAskSize = true;
    s.nRawToRGBFileType = 2;
    s.nStarsView = 2;
    s.bViewRevert = false;
    s.nJPEGQuality = 20;
    s.nFITSAxisOrigin = 1;
    s.nFITSColourScheme = 1;
    s.bFITSDataSigned = false;
    s.bScaleFITS = false;
    s.bScaleTIFF = true;
    s.bScaleDeep = false;
    s.bGammaJPEG = true;
    s.dScalePercentile = 95;
    s.dScalePercentile0 = 1;
    s.dGamma = 0.3;
    s.bReverseVideo = true;
    s.nFITSGreyscaleOpenMode = 2;
    s.bUseDisplayCache = false;
    s.nBayerArray = 3;
    s.dCameraMultR = 3;
    s.nInterpolation = 2;
    return s;
}

// The rows form a ring: the field that must be kept belongs to the page of the next row, and the
// last row looks back at the first page. A reset that spills over to that neighbour is thus caught
// for each page.
TEST(PreferencesModel, FactoryDefaultsResetOnlyTheActivePage)
{
    const CSettingsRec factory;
    struct tCase {
        tPrefPage page;
        // Checks that the page's fields are back to the factory values and
        // another page's field kept its changed value.
        bool (*reset)(const CSettingsRec&, const CSettingsRec&);
        bool (*kept)(const CSettingsRec&);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointers of the
    // struct. That is why the factory record is passed in as an argument.
    const tCase cases[] = {
        {PrefPageGeneral,
         [](const CSettingsRec& s, const CSettingsRec& f) {
             return s.bResizeOnZoom == f.bResizeOnZoom && s.bGroupCoords == f.bGroupCoords;
         },
         [](const CSettingsRec& s) { return s.nRegisterView == 1; }},
        {PrefPageNewImages,
         [](const CSettingsRec& s, const CSettingsRec& f) {
             return s.nRegisterView == f.nRegisterView && s.nSizeToAsk == f.nSizeToAsk &&
                    s.bDontAskSize == f.bDontAskSize && s.nRawToRGBFileType == f.nRawToRGBFileType;
         },
         [](const CSettingsRec& s) { return s.nStarsView == 2; }},
        {PrefPageStars,
         [](const CSettingsRec& s, const CSettingsRec& f) {
             return s.nStarsView == f.nStarsView && s.bViewRevert == f.bViewRevert;
         },
         [](const CSettingsRec& s) { return s.nJPEGQuality == 20; }},
        {PrefPageImageIO,
         [](const CSettingsRec& s, const CSettingsRec& f) {
             return s.nJPEGQuality == f.nJPEGQuality && s.nFITSAxisOrigin == f.nFITSAxisOrigin &&
                    s.nFITSColourScheme == f.nFITSColourScheme && s.bFITSDataSigned == f.bFITSDataSigned;
         },
         [](const CSettingsRec& s) { return s.dGamma == 0.3; }},
        {PrefPageDisplay,
         [](const CSettingsRec& s, const CSettingsRec& f) {
             return s.bScaleFITS == f.bScaleFITS && s.bScaleTIFF == f.bScaleTIFF && s.bScaleDeep == f.bScaleDeep &&
                    s.bGammaJPEG == f.bGammaJPEG && s.dScalePercentile == f.dScalePercentile &&
                    s.dScalePercentile0 == f.dScalePercentile0 && s.dGamma == f.dGamma &&
                    s.bReverseVideo == f.bReverseVideo;
         },
         [](const CSettingsRec& s) { return s.nBayerArray == 3; }},
        {PrefPageRaw,
         [](const CSettingsRec& s, const CSettingsRec& f) {
             return s.nFITSGreyscaleOpenMode == f.nFITSGreyscaleOpenMode && s.bUseDisplayCache == f.bUseDisplayCache &&
                    s.nBayerArray == f.nBayerArray && s.dCameraMultR == f.dCameraMultR;
         },
         [](const CSettingsRec& s) { return s.nInterpolation == 2; }},
        {PrefPageInterpolation,
         [](const CSettingsRec& s, const CSettingsRec& f) { return s.nInterpolation == f.nInterpolation; },
         [](const CSettingsRec& s) { return s.bResizeOnZoom; }},
    };
    for (const tCase& c : cases) {
        // Starts again from the changed record, because a page reset by an earlier row would make
        // the kept check of another row fail.
        CPreferencesModel model(Changed());
        model.FactoryDefaults(c.page);
        EXPECT_TRUE(c.reset(model.Working(), factory)) << "page " << c.page;
        EXPECT_TRUE(c.kept(model.Working())) << "page " << c.page;
    }

    // The page's texts are filled again; other pages' texts stay as typed.
    CPreferencesModel model(Changed());
    // The record holds 20 and the typed text is 33, so finding "33" at the end shows that the text
    // was not refilled from the copy either.
    model.SetText(tPrefField::JPEGQuality, "33");
    model.FactoryDefaults(PrefPageDisplay);
    EXPECT_EQ(model.Text(tPrefField::Saturation), "99.900");
    EXPECT_EQ(model.Text(tPrefField::Background), "0.010");
    EXPECT_EQ(model.Text(tPrefField::Gamma), "0.65");
    EXPECT_EQ(model.Text(tPrefField::JPEGQuality), "33");
}

TEST(PreferencesModel, SizeSpinPositionsAndSteps)
{
    // Every position's size and text, and back from the size to the position.
    const std::pair<int, const char*> table[] = {
        {10, "10M"},  {20, "20M"},  {30, "30M"},   {40, "40M"},   {50, "50M"},   {60, "60M"},   {70, "70M"},
        {80, "80M"},  {90, "90M"},  {100, "100M"}, {150, "150M"}, {200, "200M"}, {250, "250M"}, {500, "500M"},
        {1000, "1G"}, {2000, "2G"}, {3000, "3G"},  {4000, "4G"},  {5000, "5G"},  {6000, "6G"},
    };
    // Positions count from 1 and table rows from 0, hence the minus one. The table needs a row for
    // each position between the two constants.
    for (int nPosition = kSizeSpinMin; nPosition <= kSizeSpinMax; ++nPosition) {
        const auto& [nSize, pszText] = table[nPosition - 1];
        EXPECT_EQ(SizeOfSpinPosition(nPosition), nSize);
        CSettingsRec settings;
        settings.nSizeToAsk = nSize;
        CPreferencesModel model(settings);
        EXPECT_EQ(model.SizePosition(), nPosition) << nSize;
        EXPECT_EQ(model.SizeTextShown(), pszText);
        // One step up and one down come back to the same size.
        model.StepSize(+1);
        // The index of the next position's row is nPosition itself, and the remainder makes the
        // top wrap: position 3 gives row 3, "40M", while position 20 gives row 0, size 10.
        EXPECT_EQ(model.Working().nSizeToAsk, table[nPosition % 20].first) << nSize;
        model.StepSize(-1);
        EXPECT_EQ(model.Working().nSizeToAsk, nSize);
    }

    // One step from a stored size, with what is shown before it and the size after it. An unlisted
    // size takes the position of the nearest listed size below it, or position 1 if there is none:
    // 300 lies between 250 and 500 and shows 13. Stepping down from it gives 250, the size of that
    // same position, not the 200 before it. Text uses G only for whole thousands, so 1500 stays
    // "1500M" and 7000 becomes "7G".
    struct tStep {
        int nStored;
        int nDirection;
        int nPositionShown;
        const char* pszTextShown;
        int nAfter;
    };
    const tStep steps[] = {
        {6000, +1, 20, "6G", 10},  // wraps at the top
        {10, -1, 1, "10M", 6000},  // and at the bottom
        // Sizes that only the stored settings can hold show as they are and
        // the first step moves to a listed size.
        {300, +1, 13, "300M", 500},
        {300, -1, 13, "300M", 250},
        {1500, +1, 15, "1500M", 2000},
        {7000, +1, 20, "7G", 10},
        {7000, -1, 20, "7G", 6000},
        {5, -1, 1, "5M", 6000},
        {5, +1, 1, "5M", 10},
    };
    for (const tStep& s : steps) {
        CSettingsRec settings;
        settings.nSizeToAsk = s.nStored;
        CPreferencesModel model(settings);
        EXPECT_EQ(model.SizePosition(), s.nPositionShown) << s.nStored;
        EXPECT_EQ(model.SizeTextShown(), s.pszTextShown) << s.nStored;
        model.StepSize(s.nDirection);
        EXPECT_EQ(model.Working().nSizeToAsk, s.nAfter) << s.nStored << " " << s.nDirection;
    }
}

// Logs the two calls in one list, so that a test can compare their order as well as their number.
class CFakeImages : public IPrefsImages {
public:
    std::vector<std::string> calls;
    CSettingsRec applied;
    void StopDisplayCachePassAndWait() override { calls.push_back("stop"); }
    void ApplyDisplaySettings(const CSettingsRec& settings) override
    {
        calls.push_back("apply");
        // Keeps a copy of the record, so the values can be examined after Apply has returned.
        applied = settings;
    }
};

// One model goes through the steps in sequence, so each step relies on the texts left by the one
// before. The valid gamma of 0.4 has to stay in place for the JPEG quality to be the first failure
// later on.
TEST(PreferencesModel, ApplyStopsTheCachePassFirstAndLeavesSettingsToOk)
{
    CSettingsRec settings;
    CPreferencesModel model(settings);
    CFakeImages images;

    // An invalid page applies nothing and stops nothing.
    model.SetText(tPrefField::Gamma, "1.5");
    EXPECT_TRUE(model.Apply(images));
    EXPECT_TRUE(images.calls.empty());

    model.SetText(tPrefField::Gamma, "0.4");
    // Switches have no text to validate and are set directly in the working copy, from which Apply
    // passes them on together with the validated numbers.
    model.Working().bReverseVideo = true;
    EXPECT_FALSE(model.Apply(images));
    EXPECT_EQ(images.calls, (std::vector<std::string>{"stop", "apply"}));
    EXPECT_EQ(images.applied.dGamma, 0.4);
    EXPECT_TRUE(images.applied.bReverseVideo);
    // Apply does not touch the JPEG quality page, even when it is wrong.
    model.SetText(tPrefField::JPEGQuality, "0");
    // Emptied so that the expectations that follow do not see calls of an earlier step.
    images.calls.clear();
    EXPECT_FALSE(model.Apply(images));

    // OK validates everything and stops the pass before the settings change.
    images.calls.clear();
    const auto failure = model.Ok(&images);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->field, tPrefField::JPEGQuality);
    EXPECT_TRUE(images.calls.empty());
    model.SetText(tPrefField::JPEGQuality, "60");
    EXPECT_FALSE(model.Ok(&images));
    // There is no "apply" entry: Ok only halts the pass and leaves the change of settings to its
    // caller, which has to commit afterwards.
    EXPECT_EQ(images.calls, (std::vector<std::string>{"stop"}));
}

TEST(PreferencesModel, SavePreferencesStoresOnlyAfterAValidSaveAndOk)
{
    const CSettingsRec original;
    {
        // Save with an invalid gamma: the flag stays clear; OK after the fix
        // applies without storing.
        CPreferencesModel model(original);
        model.SetText(tPrefField::Gamma, "-1");
        EXPECT_TRUE(model.SavePreferences());
        EXPECT_FALSE(model.SaveFlag());
        model.SetText(tPrefField::Gamma, "0.5");
        // Ok accepts a null images pointer, in which case there is no pass to stop and validation
        // alone decides the result.
        EXPECT_FALSE(model.Ok(nullptr));
        CSettingsRec settings = original;
        CMemoryProfileStore store;
        // The commit updates the settings in either case. The save flag decides only whether the
        // store is written too, and here it is clear, so the store must stay empty.
        CommitPreferences(model, settings, &store);
        EXPECT_EQ(settings.dGamma, 0.5);
        EXPECT_TRUE(store.WrittenKeys().empty());
    }
    {
        // A valid save stores every preference category on OK.
        CPreferencesModel model(original);
        // 0 differs from the factory value of 1, so finding 0 in both the settings and the store
        // proves that the edit arrived.
        model.Working().nStarsView = 0;
        EXPECT_FALSE(model.SavePreferences());
        EXPECT_TRUE(model.SaveFlag());
        CSettingsRec settings = original;
        CMemoryProfileStore store;
        CommitPreferences(model, settings, &store);
        EXPECT_EQ(settings.nStarsView, 0);
        EXPECT_EQ(store.ReadInt(kSettingsSection, "Stars view"), 0);
        // Interpolation was not edited, yet its key is written: a save stores the preferences as a
        // whole, not just the differences. The raw suffixes share the section but are not part of
        // that set.
        EXPECT_TRUE(store.Contains(kSettingsSection, "Interpolation"));
        EXPECT_FALSE(store.Contains(kSettingsSection, "Camera Raw Suffixes"));
    }
}

// Automatic scaling needs the switch for the file type and, while bScaleDeep is set, more than 8
// bits. A FITS image of 16 bits is therefore scaled and one of 8 bits is not. The JPEG image stays
// unscaled after its own switch is set, until the depth condition is lifted as well.
TEST(PreferencesModel, ApplyDisplayPrefsDecidesByFileTypeAndDepth)
{
    CSettingsRec settings;  // factory: FITS and raw scaled, deep images only
    const tImageDisplayKind fits16{tDisplayFileKind::FITS, false, 16};
    const tImageDisplayKind fits8{tDisplayFileKind::FITS, false, 8};
    const tImageDisplayKind jpeg8{tDisplayFileKind::JPEG, false, 8};
    const tImageDisplayKind bayer{tDisplayFileKind::FITS, true, 16};
    EXPECT_TRUE(IsAutoScaledBy(settings, fits16));
    EXPECT_FALSE(IsAutoScaledBy(settings, fits8));
    EXPECT_TRUE(IsAutoScaledBy(settings, bayer));
    settings.bScaleJPEG = true;
    EXPECT_FALSE(IsAutoScaledBy(settings, jpeg8));
    settings.bScaleDeep = false;
    EXPECT_TRUE(IsAutoScaledBy(settings, jpeg8));

    // An image already as the settings want it is unchanged; a different
    // gamma while gamma is on changes it; the snap moves the percentiles.
    CSettingsRec s2;
    // The state begins as a scaled image with gamma on and the same numbers as the settings, so
    // the first call has nothing to change. The calls after it build on the state that the
    // previous one left.
    tImageDisplayState state{true, s2.dScalePercentile, s2.dScalePercentile0, true, s2.dGamma, false};
    EXPECT_FALSE(ApplyDisplayPrefs(s2, fits16, state));
    s2.dGamma = 0.9;
    EXPECT_TRUE(ApplyDisplayPrefs(s2, fits16, state));
    EXPECT_EQ(state.dGamma, 0.9);
    s2.dScalePercentile = 99.0;
    // The optional callable adjusts a percentile before it is stored: 99.0 becomes 98.5 in the
    // state, while the settings keep 99.0.
    EXPECT_TRUE(ApplyDisplayPrefs(s2, fits16, state, [](double d) { return d - 0.5; }));
    EXPECT_EQ(state.dSaturation, 98.5);
    // A gamma change on an image without gamma adjustment changes nothing.
    tImageDisplayState plain{false, 1, 0, false, 1.0, false};
    // The 8-bit image is not to be scaled and the state is not scaled, so gamma is the sole
    // difference, and it must not count while gamma is off.
    CSettingsRec s3;
    s3.dGamma = 0.2;
    EXPECT_FALSE(ApplyDisplayPrefs(s3, fits8, plain));
    EXPECT_EQ(plain.dGamma, 1.0);
}

}  // namespace

namespace {

// Stands in for the main window. The running flag is fixed by the test and is not altered by
// pausing or resuming, so the log alone shows whether the command paired the two.
class CFakeHost : public IPrefsCommandHost {
public:
    bool bRunning = false;
    std::vector<std::string> calls;
    // Plays the user's part and must be set before the command runs, since calling an empty
    // std::function throws.
    std::function<bool(CPreferencesModel&)> dialog;

    bool IsOperationRunning() const override { return bRunning; }
    void PauseOperation() override { calls.push_back("pause"); }
    void ResumeOperation() override { calls.push_back("resume"); }
    void SetDisplayDialogOpen(bool bOpen) override { calls.push_back(bOpen ? "open" : "closed"); }
    // Logs the wait argument under a separate name. The command is expected to stop the pass
    // without waiting when it opens the dialog.
    void StopDisplayCachePass(bool bWait) override { calls.push_back(bWait ? "stop+wait" : "stop"); }
    bool RunPreferencesDialog(CPreferencesModel& model) override
    {
        calls.push_back("dialog");
        return dialog(model);
    }
};

// The operation is paused only if it was running, and the closing steps mirror the opening ones.
// Rows two and three expect the same calls, so OK and Cancel differ just in what is kept.
TEST(PreferencesCommand, OrderOfStepsAndWhatOkAndCancelKeep)
{
    struct tCase {
        bool bRunning;
        bool bSave;
        bool bOk;
        std::vector<std::string> calls;
    };
    const tCase cases[] = {
        {false, false, true, {"open", "stop", "dialog", "closed"}},
        {true, true, true, {"pause", "open", "stop", "dialog", "closed", "resume"}},
        // Save Preferences then Cancel: nothing applied, nothing stored.
        {true, true, false, {"pause", "open", "stop", "dialog", "closed", "resume"}},
    };
    for (const tCase& c : cases) {
        CFakeHost host;
        host.bRunning = c.bRunning;
        // The edit and the save happen before the answer is returned, as they would with a user.
        // Changes made in the model must have no effect outside it if the answer is Cancel.
        host.dialog = [&c](CPreferencesModel& model) {
            model.Working().nStarsView = 0;
            if (c.bSave) {
                EXPECT_FALSE(model.SavePreferences());
            }
            return c.bOk;
        };
        CSettingsRec settings;
        CMemoryProfileStore store;
        EXPECT_EQ(RunPreferencesCommand(host, settings, store), c.bOk);
        EXPECT_EQ(host.calls, c.calls);
        EXPECT_EQ(settings.nStarsView, c.bOk ? 0 : 1);
        // Storing takes both a save and an OK. In the third row the save flag is set, but Cancel
        // leaves the store empty.
        EXPECT_EQ(store.WrittenKeys().empty(), !(c.bOk && c.bSave));
    }
}

}  // namespace
