/*
 * Prepares an image's samples for display and measurement, and keeps a small part of them once the
 * rest is freed. CreateMx sets up the matrix and marks the data present. The percentile getters
 * build the statistics on demand, SetDisplayLevels turns percentiles into a black and a white
 * level and a lookup table, and the display getters read pixels through that table and the display
 * cache. After ReleaseImageData the pixel getters answer from the compact matrix instead. The
 * statistics, their flags and the percentile questions share one re-entrant lock.
 */
#include "imagedata/ImageData.h"

#include "imagedata/BayerPatterns.h"

#include "platform/AppSeam.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The channels a display pixel (blue, green, red) shows: their mean in grey,
// one of them in all three for a single channel, and 5 in those switched off.
inline void ApplyChannelFlags(std::uint8_t* out, unsigned nFlags)
{
    // Grey wins over a single channel, and a single channel over the switches. The mean is cut,
    // not rounded: (10, 20, 31) sums to 61 and gives 20. The sum is taken as unsigned, so three
    // bytes cannot overflow it.
    if (nFlags & MXF_GREY) {
        const std::uint8_t m = static_cast<std::uint8_t>((unsigned{out[0]} + out[1] + out[2]) / 3);
        out[0] = out[1] = out[2] = m;
    } else if (nFlags & MXF_SINGLE) {
        // Red is tested before green, and blue is what remains when neither is set.
        const std::uint8_t v = (nFlags & MXF_RED) ? out[2] : (nFlags & MXF_GREEN) ? out[1] : out[0];
        out[0] = out[1] = out[2] = v;
    } else if ((nFlags & MXF_RGB) != MXF_RGB) {
        if (!(nFlags & MXF_RED))
            out[2] = 5;
        if (!(nFlags & MXF_GREEN))
            out[1] = 5;
        if (!(nFlags & MXF_BLUE))
            out[0] = 5;
    }
}

// The top of the level range. A maximum given by the description is capped at 65535, the largest
// 16-bit sample; without one the bit depth decides, so 8 bits give 255 and 12 bits give 65535, not
// 4095.
int MaxValue(const CImageDesc& desc)
{
    if (desc.m_nMaxValue > 0)
        return std::min(desc.m_nMaxValue, 65535);
    return desc.m_nBits > 8 ? 65535 : 255;
}

}  // namespace

bool IsBayerImage(const CImageData& image)
{
    return IsBayerPattern(image.m_Desc.m_nBayerPattern);
}

bool IsDisplayTransformed(const CImageData& image)
{
    // For a Bayer image the colour choice alone decides; auto-scaling, reverse video and gamma are
    // not looked at.
    if (IsBayerImage(image))
        return image.m_bShowColour;
    return image.m_bAutoScale != 0 || image.m_bReverse || (image.m_pMx && image.m_pMx->m_bGamma);
}

CImageData::CImageData(int nKind, const CImageDesc* pDesc, const tCoreSettings& settings)
    : m_nKind(nKind),
      m_dSatPercent(settings.dScalePercentile),
      m_dBgPercent(settings.dScalePercentile0),
      m_nInterpolation(settings.nInterpolation),
      m_dGammaSetting(settings.dGamma)
{
    if (pDesc) {
        // The geometry must be in the record before CreateMx, which sizes the matrix and takes the
        // white level from it.
        m_Desc.CopyGeometry(*pDesc);
        CreateMx();
        m_StarsMask.InitEmpty(m_Desc.m_nHeight, m_Desc.m_nWidth);
    } else {
        // The 0 by 0 size is the mark by which CreateMx later knows that the mask still has to be
        // sized.
        m_StarsMask.InitEmpty(0, 0);
    }
}

CImageData::~CImageData() = default;

void CImageData::CreateMx()
{
    if (!m_pMx) {
        m_pMx = std::make_unique<CImageMx>();
        m_pMx->SetUp(m_Desc, m_Desc.m_nWidth, true, m_dGammaSetting);
        m_pMx->InitLUTs();
        // The matrix points at a member of this object, so the two must stay together; the deleted
        // copy operations help to keep that true.
        m_pMx->m_pHistogram = &m_FullHist;
        m_nWhite = m_nFixedWhite = m_Desc.m_nMaxValue;
        // An image object made before its file was read gets its stars
        // mask sized now.
        if (m_StarsMask.m_nRows == 0 && m_StarsMask.m_nCols == 0)
            m_StarsMask.InitEmpty(m_Desc.m_nHeight, m_Desc.m_nWidth);
    } else {
        // The pixels are read again (a reload of released data, or a file
        // read into an existing image object): the statistics describe the
        // old samples and must be built again before they are used. The
        // display levels the matrix held are kept meanwhile, so that pixel
        // getters do not fall back to the full range; SetUp would reset them.
        CImageMx& mx = *m_pMx;
        // The levels are saved before SetUp and put back after it only when the sample range is
        // the same. Levels of an 8-bit image would mean nothing on 16-bit samples, so a changed
        // range starts from fresh tables instead.
        const bool b16Bit = mx.m_b16Bit;
        const int nWhiteByte = mx.m_nWhiteByte, nBlackByte = mx.m_nBlackByte;
        const int nWhiteWord = mx.m_nWhiteWord, nBlackWord = mx.m_nBlackWord;
        const unsigned nWhiteUInt = mx.m_nWhiteUInt, nBlackUInt = mx.m_nBlackUInt;
        mx.SetUp(m_Desc, m_Desc.m_nWidth, false, m_dGammaSetting);
        if (b16Bit != mx.m_b16Bit) {
            mx.InitLUTs();  // the tables follow the sample range
        } else {
            mx.m_nWhiteByte = nWhiteByte;
            mx.m_nBlackByte = nBlackByte;
            mx.m_nWhiteWord = nWhiteWord;
            mx.m_nBlackWord = nBlackWord;
            mx.m_nWhiteUInt = nWhiteUInt;
            mx.m_nBlackUInt = nBlackUInt;
        }
        // UpdateStatistics holds this lock for its whole run, so a build in another thread cannot
        // mark the statistics as done after they have been cleared here.
        std::lock_guard lock(m_csStats);
        m_bStatsDone = false;
        m_bRawHistDone = false;
        m_bStatsEverDone = false;  // black offsets of a Bayer image are measured again
    }
    m_bDataPresent = true;
}

bool CImageData::ReleaseImageData()
{
    // A Bayer image is drawn and measured demosaiced, which the compact
    // matrix of single pixels cannot give; it keeps its data.
    if (IsBayerImage(m_Desc) || !m_pMx)
        return false;
    // The compact matrix is copied out of the rows, so it has to be built before they are freed. A
    // second call finds the data absent and goes straight to compacting the masks.
    if (m_bDataPresent) {
        BuildStarsMx();
        m_pMx->FreeRows();
    }
    m_bDataPresent = false;
    // What a released image keeps may stay for the rest of the session: its
    // masks are gathered here, out of the pools of the threads that made
    // them, so that those pools can go back to the system.
    m_StarsMask.CompactSpans();
    m_StarsMask.m_Backup.CompactSpans();
    m_pMx->m_CropMask.CompactSpans();
    return true;
}

void CImageData::BuildStarsMx()
{
    if (m_pStarsMx || !m_pMx)
        return;
    const CImageMx& mx = *m_pMx;
    auto pStars = std::make_unique<CImageMx>();
    CImageDesc descCopy(m_Desc);  // a copy, so the record stays attached to the main crop mask
    // The width is 0 because the rows are filled by appending: compact column 0 must be the first
    // pixel appended to a row.
    pStars->SetUp(descCopy, 0, true, m_dGammaSetting);
    pStars->CopyChannelOffsets(mx);
    // The compact matrix is drawn through the colour table alone: only a
    // Bayer image is shown raw, and a Bayer image is never released.
    pStars->m_ColourLUT = mx.m_ColourLUT;
    pStars->m_bGamma = mx.m_bGamma;
    pStars->m_nChannels = m_Desc.m_nChannels;
    m_nStarsSamples = 0;

    const int nChannels = mx.m_nChannels >= 3 ? 3 : 1;
    const int nWidth = m_Desc.m_nWidth;
    // The smallest of the three row counts keeps every row index below within the matrix, the
    // compact matrix and the mask. A negative count is raised to 0 before it becomes a size.
    const int nRows = std::min({mx.m_nRows, pStars->RowCount(), static_cast<int>(m_StarsMask.m_Spans.size())});
    m_ReleasedSpans.assign(static_cast<std::size_t>(std::max(nRows, 0)), {});
    m_ReleasedStarts.assign(static_cast<std::size_t>(std::max(nRows, 0)), {});
    for (int r = 0; r < nRows; ++r) {
        const auto& spans = m_StarsMask.m_Spans[static_cast<std::size_t>(r)];
        auto& kept = m_ReleasedSpans[static_cast<std::size_t>(r)];
        auto& starts = m_ReleasedStarts[static_cast<std::size_t>(r)];
        kept.reserve(spans.size() + 1);
        starts.reserve(spans.size() / 2 + 1);
        CImageMxRow& dst = pStars->Row(r);
        int nCompact = 0;
        for (std::size_t j = 0; j < spans.size(); j += 2) {
            // Boundaries come in pairs of start and end, the end not included. They are clamped to
            // the image, and a last start without an end runs to the right edge. With a width of
            // 100, the boundaries 5, 9, 90 are kept as 5, 9, 90, 100, with the compact starts 0
            // and 4.
            const int s = std::clamp(spans[j], 0, nWidth);
            const int e = std::clamp(j + 1 < spans.size() ? spans[j + 1] : nWidth, s, nWidth);
            kept.push_back(s);
            kept.push_back(e);
            starts.push_back(nCompact);
            for (int c = s; c < e; ++c) {
                // Bytes are copied in the order in which they are stored, with 0 for samples past
                // the end of a short row.
                if (!mx.m_b16Bit) {
                    const CImageMxRow& src = mx.Row(r);
                    for (int k = 0; k < nChannels; ++k)
                        dst.AppendByte(src.GetSize() > c * nChannels + k ? src.GetByte(c * nChannels + k) : 0);
                } else {
                    std::uint16_t t[3];
                    mx.GetPixelWords(r, c, t, MXF_RGB, 0);
                    if (nChannels == 1) {
                        dst.AppendWord(t[0]);
                    } else {
                        // The words arrive blue first and are appended red first. An image of one
                        // channel needs just the first word.
                        dst.AppendWord(t[2]);
                        dst.AppendWord(t[1]);
                        dst.AppendWord(t[0]);
                    }
                }
                m_nStarsSamples += nChannels;
            }
            nCompact += e - s;
        }
    }
    m_pStarsMx = std::move(pStars);
}

// Finds the span by its boundary index: an even index is a start, so the column is inside, and an
// odd one is an end. With spans 10, 14, 20, 23 and starts 0, 4, column 21 has boundary 2 at its
// left and gives 4 + (21 - 20) = 5, while column 15 has boundary 1 and gives -1. The spans saved
// at the release are used, not the current mask, which may have changed since.
int CImageData::CompactColumn(int nRow, int nCol) const
{
    if (nRow < 0 || static_cast<std::size_t>(nRow) >= m_ReleasedSpans.size())
        return -1;
    const auto& spans = m_ReleasedSpans[static_cast<std::size_t>(nRow)];
    const int k = CMask::LastBoundaryAtOrLeft(spans, nCol);
    if (k < 0 || (k & 1) || static_cast<std::size_t>(k) + 1 >= spans.size() ||
        nCol >= spans[static_cast<std::size_t>(k) + 1])
        return -1;
    return m_ReleasedStarts[static_cast<std::size_t>(nRow)][static_cast<std::size_t>(k / 2)] +
           (nCol - spans[static_cast<std::size_t>(k)]);
}

int CImageData::GetPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags) const
{
    if (!m_pMx) {
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    if (!m_bDataPresent)
        return GetReleasedPixelWords(nRow, nCol, out, nFlags);
    if (nFlags & MXF_BAYER)
        return m_pMx->GetBayerPixelWords(nRow, nCol, out, nFlags, m_nInterpolation, 0);
    return m_pMx->GetPixelWords(nRow, nCol, out, nFlags, 0);
}

int CImageData::GetReleasedPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags) const
{
    if (!m_pMx || !m_pMx->m_CropMask.IsInside(nRow, nCol))
        return 0;
    const int nCompact = m_pStarsMx ? CompactColumn(nRow, nCol) : -1;
    if (nCompact < 0) {
        out[0] = out[1] = out[2] = 0;
        return 1;
    }
    // Neighbouring compact columns can come from different spans, far apart in the image, so the
    // pixel is read without demosaicing.
    m_pStarsMx->GetPixelWords(nRow, nCompact, out, nFlags & ~MXF_BAYER, 0);
    return 1;
}

// ---- Statistics -------------------------------------------------------------

void CImageData::UpdateStatistics(bool bForce, bool bPatternChanged, bool bForceRaw)
{
    std::lock_guard lock(m_csStats);
    if (m_nKind != 0 || (m_bStatsDone && !bForce))
        return;
    // Released rows hold no samples: the statistics stay as they were.
    if (!m_bDataPresent || !m_pMx)
        return;
    CImageMx& mx = *m_pMx;
    const tImageRect rc = mx.m_CropMask.m_rcBounds;
    const bool bBayer = IsBayerImage(m_Desc);
    if (bBayer) {
        // The black offsets are measured before either histogram is built. They are kept over
        // later forced builds unless the pattern changes or the pixels were read again.
        if (!m_bStatsEverDone || bPatternChanged) {
            mx.m_nClipMax = 65535;
            mx.ComputeBlackOffsets(m_Desc);
        }
        if (!m_bRawHistDone || bForceRaw) {
            // The raw steps are odd, so that successive cells begin on rows and columns of
            // alternating parity in the mosaic. A height of 5000 gives 2 * 2 + 1 = 5; anything
            // below 2000 gives 1, which counts every row.
            const int a = (rc.Height() / 2000) * 2 + 1;
            const int b = (rc.Width() / 2000) * 2 + 1;
            m_RawHist.Build(m_Desc, mx, rc, a, b, MXF_GREY | MXF_RAWBAYER);
            m_RawHist.ComputePercentiles(mx, false, 1);
            m_bRawHistDone = true;
        }
    }
    // The steps leave roughly a thousand or more cells along a long side: 5000 rows give a step of
    // 5, and 1999 rows still give 1. The lower bound of 1 covers sides shorter than 1000.
    m_FullHist.Build(m_Desc, mx, rc, std::max(1, rc.Height() / 1000), std::max(1, rc.Width() / 1000), MXF_GREY);
    m_nWhite = MaxValue(m_Desc);
    m_nBlack = 0;
    // This must be set before the percentile questions below. They call UpdateStatistics again
    // under the same lock, and would start another build without end if the statistics were not
    // already marked as done.
    m_bStatsDone = true;
    m_bStatsEverDone = true;
    ++m_nStatsBuilds;

    const int nWhite = GetPercentileLevel(99.99, false);
    const int nBlack = GetPercentileLevel(0.01, false);
    // The matrix takes its black and white levels before ComputePercentiles, because the table by
    // stretched level is based on the levels the matrix holds at that moment.
    mx.m_nWhiteWord = nWhite;
    mx.m_nWhiteUInt = static_cast<unsigned>(std::max(nWhite, 0));
    mx.m_nBlackWord = nBlack;
    mx.m_nBlackUInt = static_cast<unsigned>(std::max(nBlack, 0));
    if (!mx.m_b16Bit) {
        mx.m_nWhiteByte = nWhite;
        mx.m_nBlackByte = nBlack;
    }
    m_FullHist.ComputePercentiles(mx, true, 1);

    if (m_Desc.m_nBits <= 8) {
        m_bStretched = bBayer;
    } else {
        // The square-root scale is chosen when the top percent of the samples spreads over more
        // than 0.7 of the range from black to white. With black 100, white 10100 and the level one
        // percent lower at 2100, the share is 8000 / 10000 = 0.8, so the scale is used. The
        // percent table must exist by now, since GetLevelPercentile reads it.
        const double p = GetLevelPercentile(nWhite, false);
        const int l = GetPercentileLevel(std::max(p - 1, 0.0), false);
        int d = nWhite - nBlack;
        // Keeps the divisor at 1 or more when white and black coincide.
        if (d < 2)
            d = 1;
        m_bStretched = static_cast<double>(nWhite - l) / d > 0.7 || bBayer;
    }
}

// The raw histogram is filled for Bayer images alone, so a raw request for another image is
// answered from the full one.
const CHistogramAry& CImageData::HistFor(bool bRaw) const
{
    return bRaw && IsBayerImage(m_Desc) ? m_RawHist : m_FullHist;
}

// The lock is held over both the update and the lookup, so the histogram cannot be rebuilt between
// them. The getters below work in the same way. When no build is possible, as for released pixels,
// the answer comes from what the histogram already holds.
int CImageData::GetPercentileLevel(double x, bool bRaw)
{
    std::lock_guard lock(m_csStats);
    UpdateStatistics(false, false, false);
    return HistFor(bRaw).GetPercentileLevel(x, 0);
}

double CImageData::GetLevelPercentile(int nLevel, bool bRaw)
{
    std::lock_guard lock(m_csStats);
    UpdateStatistics(false, false, false);
    return HistFor(bRaw).GetTableValue(nLevel, 0, 0);
}

int CImageData::NextUsedLevelAbove(int nLevel, bool bRaw)
{
    std::lock_guard lock(m_csStats);
    UpdateStatistics(false, false, false);
    return HistFor(bRaw).NextUsedLevelAbove(nLevel, 0);
}

int CImageData::NextUsedLevelBelow(int nLevel, bool bRaw)
{
    std::lock_guard lock(m_csStats);
    UpdateStatistics(false, false, false);
    return HistFor(bRaw).NextUsedLevelBelow(nLevel, 0);
}

int CImageData::PercentOfMax(double x) const
{
    // Rounds to the nearest level, halves upwards: 50 percent of 255 is 127.5 and gives 128.
    return static_cast<int>(std::floor(MaxValue(m_Desc) * x / 100 + 0.5));
}

// The pixels counted in the histogram, one per cell of the sampling grid, which for a large image
// is far fewer than its pixels.
std::int64_t CImageData::GetSampleCount()
{
    std::lock_guard lock(m_csStats);
    UpdateStatistics(false, false, false);
    return static_cast<std::int64_t>(m_FullHist.m_nTotal);
}

// ---- Display ----------------------------------------------------------------

void CImageData::SetDisplayLevels(bool bColour)
{
    m_bShowColour = bColour;
    int nWhite, nBlack;
    // This call may build the statistics, which reset m_nWhite and m_nBlack to the full range. The
    // levels are therefore collected in locals and stored afterwards.
    DisplayLevelsFor(bColour, nWhite, nBlack);
    m_nWhite = nWhite;
    m_nBlack = nBlack;
    if (!m_pMx)
        return;
    CImageMx& mx = *m_pMx;
    // The table is rebuilt only when a level or the colour choice differs from the last build.
    // DisplayTableChanges tests the same condition and has to be kept in step with it.
    if (nWhite != m_nLUTWhite || nBlack != m_nLUTBlack || bColour != m_bLUTColour) {
        mx.BuildLUT(bColour ? mx.m_ColourLUT : mx.m_RawLUT, MaxValue(m_Desc), nBlack, nWhite);
        m_nLUTWhite = nWhite;
        m_nLUTBlack = nBlack;
        m_bLUTColour = bColour;
    }
    if (mx.m_bDisplayCache && bColour && IsBayerImage(m_Desc) && !mx.HasCacheBytes())
        mx.AllocDisplayCache(m_Desc);
}

bool CImageData::DisplayTableChanges(bool bColour)
{
    int nWhite, nBlack;
    DisplayLevelsFor(bColour, nWhite, nBlack);
    return m_pMx && (nWhite != m_nLUTWhite || nBlack != m_nLUTBlack || bColour != m_bLUTColour);
}

void CImageData::DisplayLevelsFor(bool bColour, int& nWhite, int& nBlack)
{
    if (m_nKind == 1) {
        nWhite = m_nFixedWhite;
        nBlack = m_nFixedBlack;
    } else if (m_bAutoScale) {
        // The second argument asks for the raw histogram when colour is off, so a Bayer mosaic
        // shown raw is scaled by its own samples.
        nWhite = GetPercentileLevel(m_dSatPercent, !bColour);
        nBlack = GetPercentileLevel(m_dBgPercent, !bColour);
    } else {
        nWhite = PercentOfMax(100);
        nBlack = PercentOfMax(0);
    }
    // Equal levels would leave no range between black and white, so they are moved one apart
    // without going below 0: 0 and 0 become white 1, black 0, while 255 and 255 become white 255,
    // black 254.
    if (nWhite == nBlack) {
        if (nBlack <= 0)
            nWhite = nBlack + 1;
        else
            nBlack = nBlack - 1;
    }
}

int CImageData::GetDisplayPixel(int nRow, int nCol, std::uint8_t out[3], unsigned nFlags, int nMethod)
{
    if (nMethod == -1)
        nMethod = m_nInterpolation;
    if (!m_pMx || !m_pMx->m_CropMask.IsInside(nRow, nCol))
        return 0;
    CImageMx& mx = *m_pMx;
    // The full triple is computed whatever channels are asked for, and ApplyChannelFlags reduces
    // it at the end. The cache thus holds complete pixels that serve a later request for other
    // channels.
    const unsigned nCompute = (nFlags & ~(MXF_SINGLE | MXF_GREY)) | MXF_RGB | (mx.m_bGamma ? MXF_STRETCH : 0u);

    if (m_bDataPresent) {
        const bool bCache = mx.m_bDisplayCache && mx.HasCacheBytes();
        bool bValid = false;
        if (bCache && m_bShowColour) {
            const std::uint32_t nEntry = mx.LoadCacheEntry(nRow, nCol);
            // The low byte is the blue one; an entry with 0 there counts as absent and the pixel
            // is computed.
            if (nEntry & 0xFF) {
                out[0] = static_cast<std::uint8_t>(nEntry);
                out[1] = static_cast<std::uint8_t>(nEntry >> 8);
                out[2] = static_cast<std::uint8_t>(nEntry >> 16);
                const unsigned nSum = unsigned{out[0]} + out[1] + out[2];
                // An entry made by method 1 has an odd sum and serves both
                // methods; one made otherwise serves only the other method.
                bValid = !(nMethod == INTERP_BICUBIC && (nSum & 1) == 0);
            }
        }
        if (!bValid) {
            // Read before the pixel is computed, so that the number passed to StoreCacheEntry
            // belongs to the state the computation started from.
            const std::uint64_t nGeneration = mx.CacheGeneration();
            mx.GetDisplayPixel(nRow, nCol, out, nCompute, nMethod, m_bReverse);
            // The parity of the sum records the method, at the cost of at most one step of red.
            // For (10, 20, 30) the sum is 60: bicubic lowers red to 29 for an odd sum of 59, and
            // any other method leaves it as it is.
            const unsigned p = (unsigned{out[0]} + out[1] + out[2]) & 1;
            out[2] = static_cast<std::uint8_t>(out[2] - (nMethod == INTERP_BICUBIC ? 1 - p : p));
            if (bCache && (nFlags & MXF_BAYER))
                mx.StoreCacheEntry(nRow, nCol, out, nGeneration);
        }
    } else {
        const int nCompact = m_pStarsMx ? CompactColumn(nRow, nCol) : -1;
        if (nCompact < 0) {
            out[0] = out[1] = out[2] = 0;
            return 1;
        }
        m_pStarsMx->GetDisplayPixel(nRow, nCompact, out, nCompute & ~MXF_BAYER, nMethod, m_bReverse);
    }

    ApplyChannelFlags(out, nFlags);
    return 1;
}

void CImageData::GetDisplayRow(int nRow, int nFirstCol, int nStep, int nCount, std::uint8_t* bgr, std::uint8_t* pInside,
                               unsigned nFlags, int nMethod, tDisplayMemo* pMemo)
{
    if (nCount <= 0)
        return;
    // Without pixels or with a step below 1 each pixel is asked for singly. The span walk below
    // moves only to the right and needs a positive step.
    if (!m_pMx || !m_bDataPresent || nStep < 1) {
        for (int k = 0; k < nCount; ++k)
            pInside[k] = static_cast<std::uint8_t>(
                GetDisplayPixel(nRow, nFirstCol + k * nStep, bgr + 3 * k, nFlags, nMethod) != 0);
        return;
    }
    if (nMethod == -1)
        nMethod = m_nInterpolation;
    CImageMx& mx = *m_pMx;

    // The crop mask along the row, walking its boundaries once.
    const CMask& crop = mx.m_CropMask;
    const tImageRect& rcBounds = crop.m_rcBounds;
    const bool bRowIn = nRow >= rcBounds.nFirstRow && nRow < rcBounds.nEndRow;
    const CMask::tSpanList* pSpans = nullptr;
    if (bRowIn && !crop.m_bWhole) {
        if (nRow < 0 || static_cast<std::size_t>(nRow) >= crop.m_Spans.size())
            pSpans = nullptr;
        else
            pSpans = &crop.m_Spans[static_cast<std::size_t>(nRow)];
    }
    const bool bSpansMissing = bRowIn && !crop.m_bWhole && !pSpans;
    int nBoundary = pSpans ? CMask::LastBoundaryAtOrLeft(*pSpans, nFirstCol) : -1;
    const int nBoundaries = pSpans ? static_cast<int>(pSpans->size()) : 0;
    for (int k = 0; k < nCount; ++k) {
        const int c = nFirstCol + k * nStep;
        bool bIn = bRowIn && c >= rcBounds.nFirstCol && c < rcBounds.nEndCol;
        if (bIn && !crop.m_bWhole) {
            if (bSpansMissing) {
                bIn = crop.IsInside(nRow, c);
            } else {
                // Moves on to the last boundary at or left of the column; an even index means
                // inside. With boundaries 10, 20, 30, 40 and columns 5, 15, 25, 35 the index goes
                // -1, 0, 1, 2, so the second and the fourth column are inside.
                while (nBoundary + 1 < nBoundaries && (*pSpans)[static_cast<std::size_t>(nBoundary + 1)] <= c)
                    ++nBoundary;
                bIn = nBoundary >= 0 && nBoundary % 2 == 0;
            }
        }
        pInside[k] = bIn ? 1 : 0;
    }

    // Entries of the display cache that serve this method.
    const unsigned nCompute = (nFlags & ~(MXF_SINGLE | MXF_GREY)) | MXF_RGB | (mx.m_bGamma ? MXF_STRETCH : 0u);
    const bool bCache = mx.m_bDisplayCache && mx.HasCacheBytes();
    const std::uint64_t nGeneration = mx.CacheGeneration();
    // Rows are drawn by several threads at once; each keeps its own list.
    thread_local std::vector<std::uint8_t> need;
    need.assign(static_cast<std::size_t>(nCount), 0);
    bool bAnyToCompute = false;
    if (!(bCache && m_bShowColour)) {
        // Without a usable cache every pixel inside the crop mask has to be computed.
        std::copy(pInside, pInside + nCount, need.begin());
        bAnyToCompute = true;
    } else {
        for (int k = 0; k < nCount; ++k) {
            if (!pInside[k])
                continue;
            std::uint8_t* out = bgr + 3 * k;
            bool bValid = false;
            const std::uint32_t nEntry = mx.LoadCacheEntry(nRow, nFirstCol + k * nStep);
            if (nEntry & 0xFF) {
                // The bytes are written even if the entry then proves to be of the wrong method;
                // such a pixel is marked as needed and overwritten by the computation.
                out[0] = static_cast<std::uint8_t>(nEntry);
                out[1] = static_cast<std::uint8_t>(nEntry >> 8);
                out[2] = static_cast<std::uint8_t>(nEntry >> 16);
                const unsigned nSum = unsigned{out[0]} + out[1] + out[2];
                bValid = !(nMethod == INTERP_BICUBIC && (nSum & 1) == 0);
            }
            if (!bValid) {
                need[static_cast<std::size_t>(k)] = 1;
                bAnyToCompute = true;
            }
        }
    }
    if (bAnyToCompute) {
        std::vector<std::uint32_t>* pGrey = nullptr;
        std::vector<double>* pQuotients = nullptr;
        const bool bColourWords = mx.m_b16Bit && mx.m_nChannels >= 3;
        if (pMemo && (mx.m_nChannels == 1 || bColourWords)) {
            // The table is part of the memo's key: the raw one for a Bayer image read without
            // demosaicing, otherwise the colour one. Only its address is compared, so a table
            // rebuilt in place goes unnoticed, and the caller must start a new memo then.
            const bool bBayerTable = IsBayerPattern(mx.m_nBayerPattern) && !(nCompute & MXF_BAYER);
            const int* pTable = (bBayerTable ? mx.m_RawLUT : mx.m_ColourLUT).data();
            if (pMemo->nFlags != nCompute || pMemo->bInvert != m_bReverse || pMemo->pTable != pTable ||
                pMemo->dGamma != mx.m_dGamma) {
                pMemo->nFlags = nCompute;
                pMemo->bInvert = m_bReverse;
                pMemo->pTable = pTable;
                pMemo->dGamma = mx.m_dGamma;
                pMemo->entries.clear();
                pMemo->quotients.clear();
            }
            if (bColourWords) {
                // The slots start as NaN here and as 0 for single-channel entries, and are filled
                // as values turn up. The sizes are checked too, since a memo may come from an
                // image of another sample range.
                if (pMemo->quotients.size() != CImageMx::kColourSums)
                    pMemo->quotients.assign(CImageMx::kColourSums, std::numeric_limits<double>::quiet_NaN());
                pQuotients = &pMemo->quotients;
            } else {
                const std::size_t nValues = mx.m_b16Bit ? 65536 : 256;
                if (pMemo->entries.size() != nValues)
                    pMemo->entries.assign(nValues, 0);
                pGrey = &pMemo->entries;
            }
        }
        mx.GetDisplayRow(nRow, nFirstCol, nStep, nCount, bgr, need.data(), nCompute, nMethod, m_bReverse, pGrey,
                         pQuotients);
        const bool bStore = bCache && (nFlags & MXF_BAYER);
        // Pixels taken from the cache are skipped, as they already carry their parity; adjusting
        // them again could change red for an entry made by the other method.
        for (int k = 0; k < nCount; ++k) {
            if (!need[static_cast<std::size_t>(k)])
                continue;
            std::uint8_t* out = bgr + 3 * k;
            const unsigned p = (unsigned{out[0]} + out[1] + out[2]) & 1;
            out[2] = static_cast<std::uint8_t>(out[2] - (nMethod == INTERP_BICUBIC ? 1 - p : p));
            if (bStore)
                mx.StoreCacheEntry(nRow, nFirstCol + k * nStep, out, nGeneration);
        }
    }

    // The channels asked for.
    if (!(nFlags & (MXF_GREY | MXF_SINGLE)) && (nFlags & MXF_RGB) == MXF_RGB)
        return;
    // The reduction comes after the cache has been filled, so the stored pixels stay complete.
    // Bytes of pixels outside the crop mask are left as the caller had them.
    for (int k = 0; k < nCount; ++k) {
        if (!pInside[k])
            continue;
        std::uint8_t* out = bgr + 3 * k;
        ApplyChannelFlags(out, nFlags);
    }
}
