#pragma once

#include "registration/stars/StarImage.h"

#include <cstdint>
#include <vector>

class CImageData;
class CImageMx;

// Star location's view of a document's image object: levels read as grey
// (demosaiced for a Bayer image, stretched when the image is), absent
// outside the crop mask, and the statistics of its full histogram, which
// the constructor builds when they are missing.
class CImageDataStarImage : public IStarImage {
public:
    // The image's pixels must be present; they and its colour adjustment
    // stay as they are while the view is used (a Bayer image's rows are
    // kept cleaned of hot pixels between reads). Its level tables are
    // filled on up to nThreads threads.
    explicit CImageDataStarImage(CImageData& image, int nThreads = 1);

    int Rows() const override { return m_nRows; }
    int Cols() const override { return m_nCols; }
    int MaxValue() const override { return m_nMaxValue; }
    bool IsBayer() const override { return m_bBayer; }
    bool IsStretched() const override;
    std::uint64_t SampleCount() const override;
    int PercentileLevel(double dPercent) const override;
    double PercentBelow(int nLevel, bool bStretched) const override;
    int StretchLevel(int nLevel) const override;
    double UnstretchLevel(int nStretched) const override;
    void ReadLevels(int nRow, bool bStretch, std::int32_t* pLevels) const override;

private:
    // The demosaiced grey levels of a Bayer row, for the pixels of a
    // rectangular crop mask (rows in memory); the getter otherwise. The same levels as
    // the getter, without its per-pixel set-up, except that the mosaic's
    // hot pixels are replaced before demosaicing (BayerHotPixels.h): they
    // are not stars.
    void ReadBayerLevels(int nRow, bool bStretch, std::int32_t* pLevels) const;
    // Mosaic row r (inside the mosaic) with its hot pixels replaced, from
    // the calling thread's store of the rows it cleaned last. The pointer
    // holds until the thread asks for more rows than the levels of one row
    // need.
    const std::uint16_t* CleanedRow(int r) const;
    void ReadByGetter(int nRow, int c0, int c1, unsigned nFlags, std::int32_t* pLevels) const;
    unsigned Adjust(unsigned nValue, int nChannel) const;

    CImageData& m_Image;
    const CImageMx& m_Mx;
    int m_nRows;
    int m_nCols;
    int m_nMaxValue;
    bool m_bBayer;
    // Tells this view's cleaned rows apart from those of other views, even
    // one made later at the same address.
    std::uint64_t m_nViewId;
    // The stretched level of a grey pixel of every value, as the getters
    // stretch it.
    std::vector<std::int32_t> m_StretchLut;
    // Per colour, the adjusted value of every sample value of a Bayer image
    // (black offset, multiplier, clip), taken when the view is made.
    std::vector<std::uint32_t> m_AdjustLut[3];
    // The adjusted colours of a pixel sum to less than 2^32: the vector
    // demosaicing can add them in 32-bit lanes.
    bool m_bAdjustInLanes = false;
    // Every table holds the sample value less m_nAdjustOffset[k], at least 0
    // and at most m_nAdjustClip.
    bool m_bAdjustOffsetClip = false;
    int m_nAdjustOffset[3] = {};
    int m_nAdjustClip = 0;
};
