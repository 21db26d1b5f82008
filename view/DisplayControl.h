#pragma once

#include <functional>
#include <string>
#include <vector>

class CImageData;
struct tCoreSettings;

// The level sliders' scale: positions 1..n map to a percentage on a
// log-linear-log scale (0.001 to 1 %, 1 to 99 % linear, 99 to 99.999 %).
double LogSliderPercent(int nPos, int n);
int LogSliderPosition(double dPercent, int n);
inline constexpr int kLevelSliderPositions = 10000;

// The display settings of an image that Display Control edits.
struct tDisplaySettings {
    bool bAutoScale = false;
    double dSatPercent = 99.9;
    double dBgPercent = 0.01;
    bool bReverse = false;
    bool bGamma = false;
    double dGamma = 0.65;
    int nInterpolation = 1;  // 1 bicubic, 2 bilinear
    friend bool operator==(const tDisplaySettings&, const tDisplaySettings&) = default;
};
tDisplaySettings ReadDisplaySettings(const CImageData& image);
void WriteDisplaySettings(CImageData& image, const tDisplaySettings& s);

// The values of the Display Control dialog, without any window: the
// levels and their bounds in the image's histogram, the rules of every
// edit, the preview, OK and Cancel. The dialog shows what it holds.
//
// Every change to an image goes through beforeChange first (the caller
// stops the display-cache pass and waits), and the display cache is
// cleared whenever what it was filled with changes.
class CDisplayControlModel {
public:
    using tBeforeChange = std::function<void(CImageData&)>;
    CDisplayControlModel(CImageData& image, bool bRawAsRGB, tBeforeChange beforeChange);

    // The dialog's values.
    tDisplaySettings m_Values;
    int m_nSatLevel = 0, m_nBgLevel = 0;
    int m_nTopLevel = 0, m_nBottomLevel = 0;
    double m_dTopPercent = 100, m_dBottomPercent = 0;
    int m_nSatLower = 0;  // lowest saturation level: next used above the background
    int m_nBgUpper = 0;   // highest background level: next used below the saturation
    int m_nTopLabel = 0, m_nBottomLabel = 0;
    int m_nApplyTo = 0;  // 0 this image, 1 its group's open images, 2 all open images
    bool m_bHasData = true;
    bool m_bRaw = false;

    // Texts of the labels and edits.
    std::string SatPercentLabel() const;  // "Percentile\n(~%.3f - %.3f)"
    std::string SatPixelLabel() const;    // "Pixel\n(%d - %d)"
    std::string BgPercentLabel() const;
    std::string BgPixelLabel() const;
    // Slider ranges (minimum and maximum percentage).
    double SatSliderMin() const;
    double BgSliderMax() const;

    // Edits as typed: false (nothing changes) for a text that is not a
    // valid value in range, or that changes nothing.
    bool EditSatPercent(const std::string& str);
    bool EditSatLevel(const std::string& str);
    bool EditBgPercent(const std::string& str);
    bool EditBgLevel(const std::string& str);
    bool EditGamma(const std::string& str);
    // Sliders moved by the user.
    void SatSliderMoved(double dPercent);
    void BgSliderMoved(double dPercent);
    void GammaSliderMoved(int nPos);
    // Boxes and buttons.
    void ToggleDontScale();
    void ToggleGamma();
    void ToggleReverse();
    void SetInterpolationChoice(int nChoice);  // 0 bicubic, 1 bilinear
    void RestoreDefaults(const tCoreSettings& settings, bool bAutoScaled, bool bGammaAdjusted);

    // The preview: writes the values into the image; true when anything
    // differed (the display cache was then cleared).
    bool Preview();
    // OK. The three edits are checked (the first invalid one is returned:
    // 1 saturation level, 2 background level, 3 gamma; 0 all valid); the
    // texts are those the dialog shows. Then the values go to this image
    // and, with their own percentiles, to the other images given (each
    // with whether its histogram is the raw one).
    int Validate(const std::string& strSatLevel, const std::string& strBgLevel, const std::string& strGamma) const;
    struct tOther {
        CImageData* pImage;
        bool bRawHist;
    };
    void Apply(const std::vector<tOther>& others);
    // Cancel: the image's settings as they were at opening, exactly.
    void Cancel();
    bool PreviewClearedCache() const { return m_bCacheCleared; }
    const tDisplaySettings& Saved() const { return m_Saved; }

private:
    void ComputeLevels();
    void ClearCache(CImageData& image);
    double LevelPercent(int nLevel) const;
    int PercentLevel(double d) const;

    CImageData& m_Image;
    bool m_bRawHist;
    tBeforeChange m_BeforeChange;
    tDisplaySettings m_Saved;
    bool m_bCacheCleared = false;
};
