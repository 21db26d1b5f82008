// Display Control: the level sliders' scale and the dialog's values.

#include "view/DisplayControl.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/Text.h"
#include "imagedata/ImageData.h"
#include "platform/AppSeam.h"
#include "view/Texts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double LogSliderPercent(int nPos, int n)
{
    const double t = n > 1 ? (nPos - 1) * 1.6 / (n - 1) : 0.0;
    if (t < 0)
        return 0.001;
    if (t < 0.3)
        return 100 * std::pow(10.0, 10 * t - 5);
    if (t < 1.3)
        return (t - 0.3) * 98 + 1;
    if (t < 1.6)
        return (1 - std::pow(10.0, 11 - 10 * t)) * 100;
    return 99.999;
}

// Inverse of LogSliderPercent, rounded to the nearest position: x = 50 gives a = 49 / 98 + 0.3 =
// 0.8, and with n = 161 that is 100 * 0.8 + 1 = 81.
int LogSliderPosition(double x, int n)
{
    // The clamp keeps both logarithms finite and the result within 1 to n for 0 and 100 too.
    x = std::clamp(x, 0.001, 99.999);
    double a;
    if (x < 1)
        a = std::log10(x) * 0.1 + 0.3;
    else if (x < 99)
        a = (x - 1) / 98 + 0.3;
    else
        a = 1.3 - std::log10(100 - x) * 0.1;
    return static_cast<int>(std::floor((n - 1) / 1.6 * a + 1 + 0.5));
}

tDisplaySettings ReadDisplaySettings(const CImageData& image)
{
    tDisplaySettings s;
    s.bAutoScale = image.m_bAutoScale != 0;
    s.dSatPercent = image.m_dSatPercent;
    s.dBgPercent = image.m_dBgPercent;
    s.bReverse = image.m_bReverse;
    s.nInterpolation = image.m_nInterpolation;
    if (image.m_pMx) {
        s.bGamma = image.m_pMx->m_bGamma;
        s.dGamma = image.m_pMx->m_dGamma;
    }
    return s;
}

void WriteDisplaySettings(CImageData& image, const tDisplaySettings& s)
{
    image.m_bAutoScale = s.bAutoScale;
    image.m_dSatPercent = s.dSatPercent;
    image.m_dBgPercent = s.dBgPercent;
    image.m_bReverse = s.bReverse;
    image.m_nInterpolation = s.nInterpolation;
    if (image.m_pMx) {
        image.m_pMx->m_bGamma = s.bGamma;
        image.m_pMx->m_dGamma = s.dGamma;
    }
}

CDisplayControlModel::CDisplayControlModel(CImageData& image, bool bRawAsRGB, tBeforeChange beforeChange)
    : m_Image(image), m_bRawHist(!bRawAsRGB), m_BeforeChange(std::move(beforeChange))
{
    m_Saved = ReadDisplaySettings(image);
    m_Values = m_Saved;
    m_bHasData = image.m_bDataPresent;
    m_bRaw = IsBayerImage(image);
    ComputeLevels();
}

double CDisplayControlModel::LevelPercent(int nLevel) const
{
    return m_Image.GetLevelPercentile(nLevel, m_bRawHist);
}
int CDisplayControlModel::PercentLevel(double d) const
{
    return m_Image.GetPercentileLevel(d, m_bRawHist);
}

// Derives the levels and the permitted ranges from the two percentages. The order matters: the
// background's upper limit comes from the saturation level, and the saturation's lower limit from
// the background after clamping. If both percentages fall on level 500 and the next used level
// below is 480, the background level becomes 480, while m_Values.dBgPercent stays as it was.
void CDisplayControlModel::ComputeLevels()
{
    CImageData& im = m_Image;
    m_nSatLevel = PercentLevel(m_Values.dSatPercent);
    m_nBgLevel = PercentLevel(m_Values.dBgPercent);
    m_nBgUpper = im.NextUsedLevelBelow(m_nSatLevel, m_bRawHist);
    m_nBgLevel = std::min(m_nBgLevel, m_nBgUpper);
    m_nTopLevel = PercentLevel(100);
    m_dTopPercent = 100;
    m_nBottomLevel = PercentLevel(0);
    m_dBottomPercent = 0;
    m_nSatLower = im.NextUsedLevelAbove(m_nBgLevel, m_bRawHist);
    m_nBottomLabel = im.NextUsedLevelAbove(m_nBottomLevel, m_bRawHist);
    m_nTopLabel = im.NextUsedLevelBelow(m_nTopLevel, m_bRawHist);
}

std::string CDisplayControlModel::SatPercentLabel() const
{
    // The tilde marks the end looked up from a neighbouring level; the other end is fixed at 100.
    return FormatText("Percentile\n(~%.3f - %.3f)", LevelPercent(m_nSatLower), m_dTopPercent);
}
std::string CDisplayControlModel::SatPixelLabel() const
{
    return FormatText("Pixel\n(%d - %d)", m_nSatLower, m_nTopLevel);
}
std::string CDisplayControlModel::BgPercentLabel() const
{
    return FormatText("Percentile\n(%.3f - ~%.3f)", m_dBottomPercent, LevelPercent(m_nBgUpper));
}
std::string CDisplayControlModel::BgPixelLabel() const
{
    return FormatText("Pixel\n(%d - %d)", m_nBottomLevel, m_nBgUpper);
}
double CDisplayControlModel::SatSliderMin() const
{
    return LevelPercent(m_nBottomLabel);
}
double CDisplayControlModel::BgSliderMax() const
{
    return LevelPercent(m_nTopLabel);
}

// Accepts a typed percentage only if it stays in order with the background both as a percentage
// and as a level, because two different percentages can share one level. False also means the
// value is unchanged. A refused text leaves the chosen values alone.
bool CDisplayControlModel::EditSatPercent(const std::string& str)
{
    if (!IsRealText(str))
        return false;
    const double d = std::atof(std::string(TrimBlanks(str)).c_str());
    if (d < m_Values.dBgPercent || d > m_dTopPercent || d == m_Values.dSatPercent)
        return false;
    const int nLevel = PercentLevel(d);
    m_nSatLower = m_Image.NextUsedLevelAbove(m_nBgLevel, m_bRawHist);
    if (nLevel < m_nSatLower || nLevel > m_nTopLevel)
        return false;
    m_Values.dSatPercent = d;
    m_nSatLevel = nLevel;
    m_nBgUpper = m_Image.NextUsedLevelBelow(m_nSatLevel, m_bRawHist);
    return true;
}

bool CDisplayControlModel::EditSatLevel(const std::string& str)
{
    if (!IsUnsignedText(str) || TrimBlanks(str).empty())
        return false;
    const long n = std::atol(std::string(TrimBlanks(str)).c_str());
    if (n < m_nSatLower || n > m_nTopLevel || n == m_nSatLevel)
        return false;
    m_nSatLevel = static_cast<int>(n);
    m_Values.dSatPercent = LevelPercent(m_nSatLevel);
    m_nBgUpper = m_Image.NextUsedLevelBelow(m_nSatLevel, m_bRawHist);
    return true;
}

bool CDisplayControlModel::EditBgPercent(const std::string& str)
{
    if (!IsRealText(str))
        return false;
    const double d = std::atof(std::string(TrimBlanks(str)).c_str());
    if (d < m_dBottomPercent || d > m_Values.dSatPercent || d == m_Values.dBgPercent)
        return false;
    const int nLevel = PercentLevel(d);
    m_nBgUpper = m_Image.NextUsedLevelBelow(m_nSatLevel, m_bRawHist);
    if (nLevel > m_nBgUpper || nLevel < 0)
        return false;
    m_Values.dBgPercent = d;
    m_nBgLevel = nLevel;
    m_nSatLower = m_Image.NextUsedLevelAbove(m_nBgLevel, m_bRawHist);
    return true;
}

bool CDisplayControlModel::EditBgLevel(const std::string& str)
{
    if (!IsUnsignedText(str) || TrimBlanks(str).empty())
        return false;
    const long n = std::atol(std::string(TrimBlanks(str)).c_str());
    if (n < m_nBottomLevel || n > m_nBgUpper || n == m_nBgLevel)
        return false;
    m_nBgLevel = static_cast<int>(n);
    m_Values.dBgPercent = LevelPercent(m_nBgLevel);
    m_nSatLower = m_Image.NextUsedLevelAbove(m_nBgLevel, m_bRawHist);
    return true;
}

bool CDisplayControlModel::EditGamma(const std::string& str)
{
    const std::string t(TrimBlanks(str));
    if (!IsRealText(t))
        return false;
    const double d = std::atof(t.c_str());
    if (d < 0 || d > 1 || d == m_Values.dGamma)
        return false;
    m_Values.dGamma = d;
    return true;
}

// Unlike the edits, a drag past the limit is held rather than refused: with m_nSatLower at 300, a
// percentage that falls on level 280 becomes level 300 and that level's percentage.
void CDisplayControlModel::SatSliderMoved(double dPercent)
{
    int nLevel = PercentLevel(dPercent);
    if (nLevel <= m_nSatLower) {
        nLevel = m_nSatLower;
        dPercent = LevelPercent(nLevel);
    }
    m_Values.dSatPercent = dPercent;
    m_nSatLevel = nLevel;
    m_nBgUpper = m_Image.NextUsedLevelBelow(m_nSatLevel, m_bRawHist);
}

// The background is held at m_nBgUpper in the same way, and its new level then sets the
// saturation's lower limit.
void CDisplayControlModel::BgSliderMoved(double dPercent)
{
    int nLevel = PercentLevel(dPercent);
    if (nLevel >= m_nBgUpper) {
        nLevel = m_nBgUpper;
        dPercent = LevelPercent(nLevel);
    }
    m_Values.dBgPercent = dPercent;
    m_nBgLevel = nLevel;
    m_nSatLower = m_Image.NextUsedLevelAbove(m_nBgLevel, m_bRawHist);
}

// One step is 0.01, so positions 0 to 100 cover the range EditGamma accepts; nothing is clamped
// here.
void CDisplayControlModel::GammaSliderMoved(int nPos)
{
    m_Values.dGamma = nPos * 0.01;
}

void CDisplayControlModel::ToggleDontScale()
{
    m_Values.bAutoScale = !m_Values.bAutoScale;
}
void CDisplayControlModel::ToggleGamma()
{
    m_Values.bGamma = !m_Values.bGamma;
}
void CDisplayControlModel::ToggleReverse()
{
    m_Values.bReverse = !m_Values.bReverse;
}
void CDisplayControlModel::SetInterpolationChoice(int nChoice)
{
    m_Values.nInterpolation = nChoice == 0 ? 1 : 2;
}

// Changes the dialog's values only; the image follows at the next Preview or Apply. The switches
// for scaling and gamma come from the caller, the rest from the settings.
void CDisplayControlModel::RestoreDefaults(const tCoreSettings& settings, bool bAutoScaled, bool bGammaAdjusted)
{
    m_Values.bAutoScale = bAutoScaled;
    m_Values.bReverse = settings.bReverseVideo;
    m_Values.dSatPercent = settings.dScalePercentile;
    m_Values.dBgPercent = settings.dScalePercentile0;
    m_Values.bGamma = bGammaAdjusted;
    m_Values.dGamma = settings.dGamma;
    m_Values.nInterpolation = settings.nInterpolation;
    ComputeLevels();
}

void CDisplayControlModel::ClearCache(CImageData& image)
{
    if (image.m_pMx)
        image.m_pMx->ClearDisplayCache();
}

// Writes the values to the image if they differ from what it holds now, and returns whether it
// did. Percentages count only while scaling is on, and the gamma value only while gamma is on;
// otherwise the image keeps its own, so editing them alone changes nothing.
bool CDisplayControlModel::Preview()
{
    const tDisplaySettings now = ReadDisplaySettings(m_Image);
    tDisplaySettings next = now;
    next.bAutoScale = m_Values.bAutoScale;
    if (m_Values.bAutoScale) {
        next.dSatPercent = m_Values.dSatPercent;
        next.dBgPercent = m_Values.dBgPercent;
    }
    next.bGamma = m_Values.bGamma;
    if (m_Values.bGamma)
        next.dGamma = m_Values.dGamma;
    next.bReverse = m_Values.bReverse;
    next.nInterpolation = m_Values.nInterpolation;
    if (next == now)
        return false;
    // Runs before the first write, because a cache pass on another thread may be reading these
    // settings.
    if (m_BeforeChange)
        m_BeforeChange(m_Image);
    WriteDisplaySettings(m_Image, next);
    ClearCache(m_Image);
    m_bCacheCleared = true;
    return true;
}

// Checks the texts themselves, since a refused edit leaves m_Values at the last accepted value.
// Returns 0 when all is in order, else the first bad field: 1 saturation, 2 background, 3 gamma.
// Fields whose switch is off are not checked.
int CDisplayControlModel::Validate(const std::string& strSatLevel, const std::string& strBgLevel,
                                   const std::string& strGamma) const
{
    auto level = [](const std::string& s, long nLow, long nHigh) {
        if (!IsUnsignedText(s) || TrimBlanks(s).empty())
            return false;
        const long n = std::atol(std::string(TrimBlanks(s)).c_str());
        return n >= nLow && n <= nHigh;
    };
    if (m_Values.bAutoScale) {
        if (!level(strSatLevel, m_nSatLower, m_nTopLevel))
            return 1;
        if (!level(strBgLevel, m_nBottomLevel, m_nBgUpper))
            return 2;
    }
    if (m_Values.bGamma) {
        const std::string t(TrimBlanks(strGamma));
        const double d = IsRealText(t) ? std::atof(t.c_str()) : -1;
        if (d < 0 || d > 1)
            return 3;
    }
    return 0;
}

void CDisplayControlModel::Apply(const std::vector<tOther>& others)
{
    // The percentages follow the levels, so that every image is scaled by
    // the same levels the user picked.
    const double dSatPrev = m_Values.dSatPercent;
    const double dBgPrev = m_Values.dBgPercent;
    m_Values.dSatPercent = LevelPercent(m_nSatLevel);
    m_Values.dBgPercent = LevelPercent(m_nBgLevel);
    Preview();
    // Preview leaves the percentages out while scaling is off, so they are stored here.
    if (!m_Values.bAutoScale) {
        if (m_BeforeChange)
            m_BeforeChange(m_Image);
        m_Image.m_bReverse = m_Values.bReverse;
        m_Image.m_dSatPercent = m_Values.dSatPercent;
        m_Image.m_dBgPercent = m_Values.dBgPercent;
    }
    for (const tOther& other : others) {
        CImageData& im = *other.pImage;
        if (&im == &m_Image)
            continue;
        if (m_BeforeChange)
            m_BeforeChange(im);
        im.m_bAutoScale = m_Values.bAutoScale;
        if (m_Values.bAutoScale) {
            int h = im.GetPercentileLevel(dSatPrev, other.bRawHist);
            int l = im.GetPercentileLevel(dBgPrev, other.bRawHist);
            // Equal levels would leave no range to scale. With h = l = 200 and 210 the next used
            // level, h becomes 210; if nothing lies above, l goes down instead.
            if (h == l) {
                const int nAbove = im.NextUsedLevelAbove(h, other.bRawHist);
                if (nAbove > h)
                    h = nAbove;
                else
                    l = im.NextUsedLevelBelow(l, other.bRawHist);
            }
            im.m_dSatPercent = im.GetLevelPercentile(h, other.bRawHist);
            im.m_dBgPercent = im.GetLevelPercentile(l, other.bRawHist);
        }
        im.m_bReverse = m_Values.bReverse;
        if (im.m_pMx) {
            im.m_pMx->m_bGamma = m_Values.bGamma;
            if (m_Values.bGamma)
                im.m_pMx->m_dGamma = m_Values.dGamma;
        }
        ClearCache(im);
    }
    // The flag is still unset when no Preview found a difference; the cache is then cleared here
    // once.
    if (!m_bCacheCleared) {
        ClearCache(m_Image);
        m_bCacheCleared = true;
    }
}

// Writes back the settings read at construction. Only this image is restored, not others that
// Apply changed. The cache needs clearing only if a preview cleared it before, since rows filled
// after that used the previewed settings.
void CDisplayControlModel::Cancel()
{
    if (m_BeforeChange)
        m_BeforeChange(m_Image);
    WriteDisplaySettings(m_Image, m_Saved);
    if (m_bCacheCleared)
        ClearCache(m_Image);
}
