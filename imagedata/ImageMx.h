#pragma once

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMxRow.h"
#include "imagedata/Mask.h"
#include "imagedata/PixelFlags.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CHistogramAry;
struct tCoreSettings;

// The pixels of one image: one row object per image row, all channels of a
// pixel side by side within a row (red, green, blue for three channels; a
// Bayer image has one raw sample per pixel). Samples are 8 or 16 bits; all
// rows of a matrix have the width m_b16Bit says.
//
// Beside the samples the matrix carries what reading a pixel depends on:
// the crop mask, the stretch levels, the Bayer pattern with its multipliers
// and black offsets, and the display state (lookup tables, gamma, display
// cache).
//
// The matrix has no lock for its samples: writers of a result write
// distinct rows, and readers read rows already finished.
class CImageMx {
public:
    int m_nChannels = 0;                    // samples per pixel: 1 or 3
    int m_nWhiteByte = 255;                 // stretch levels of the getters
    int m_nWhiteWord = 65535;
    unsigned m_nWhiteUInt = 0xFFFFFFFFu;
    int m_nBlackByte = 0;
    int m_nBlackWord = 0;
    unsigned m_nBlackUInt = 0;
    CHistogramAry* m_pHistogram = nullptr;  // the image object's full histogram; not owned
    CMask m_CropMask;                       // pixels outside it read as absent
    bool m_bGamma = false;                  // the display applies the gamma transfer
    double m_dGamma = 0.65;                 // exponent of the gamma transfer
    std::vector<int> m_ColourLUT;           // display table for colour display
    std::vector<int> m_RawLUT;              // display table for a Bayer image shown raw
    bool m_bDisplayCache = false;           // the image uses a display cache
    std::int64_t m_nCacheSize = 0;          // bytes of the display cache
    std::atomic<int> m_nCachedRow{-1};      // last row the cache thread filled; -1 none
    std::mutex m_csCache;                   // guards clearing and storing cache entries
    bool m_b16Bit = false;                  // rows are CImageMxRowShort, else CImageMxRowChar
    int m_nRows = 0;
    int m_nCols = 0;
    int m_nBayerPattern = -1;               // -1 none, 0 "RG/GB", 1 "GR/BG", 2 "GB/RG", 3 "BG/GR"
    double m_dMult[3] = {1.0, 1.0, 1.0};    // red, green, blue multipliers of a Bayer image
    unsigned m_nChanOffset[3] = {0, 0, 0};  // red, green, blue black offsets of a Bayer image
    unsigned m_nClipMax = 255;              // largest adjusted Bayer sample

    CImageMx();
    CImageMx(const CImageMx&) = delete;
    CImageMx& operator=(const CImageMx&) = delete;
    ~CImageMx();

    // Prepares the matrix for the image the description describes, with
    // nCols columns (0 for a compact matrix filled by appending). With
    // bWholeMask the crop mask becomes the whole image. The description's
    // mask pointer is pointed at this matrix's crop mask.
    void SetUp(CImageDesc& desc, int nCols, bool bWholeMask, const tCoreSettings& settings);

    // Resizes to nRows rows of nCols pixels. Samples already there keep
    // their values; new ones are 0. Rows of the wrong width for m_b16Bit
    // (after a set-up with another depth) are replaced by zeroed rows of
    // the right kind.
    void SetDimensions(int nRows, int nCols);

    // Both display tables sized to the sample range and filled with the identity.
    void InitLUTs();

    // Copies the description's Bayer pattern and multipliers; with
    // bZeroOffsets the black offsets become 0.
    void SetBayerParms(const CImageDesc& desc, bool bZeroOffsets);
    void CopyChannelOffsets(const CImageMx& other);

    // Empties every row and keeps the row objects; m_nRows and m_nCols stay.
    void FreeRows();

    // Row access for file readers and writers; throws std::out_of_range for
    // a row outside the matrix.
    int RowCount() const { return static_cast<int>(m_Rows.size()); }
    CImageMxRow& Row(int nRow) { return *m_Rows.at(RowIndex(nRow)); }
    const CImageMxRow& Row(int nRow) const { return *m_Rows.at(RowIndex(nRow)); }

    // Typed access to a row's samples for loops: no check beyond the row
    // kind. RowBytes is null for a 16-bit matrix, RowWords for an 8-bit one.
    // The pointers stay valid until the row is resized or freed.
    std::uint8_t* RowBytes(int nRow)
    {
        CImageMxRow* p = m_Rows[static_cast<std::size_t>(nRow)].get();
        return p->IsWordRow() ? nullptr : static_cast<CImageMxRowChar*>(p)->Data();
    }
    const std::uint8_t* RowBytes(int nRow) const { return const_cast<CImageMx*>(this)->RowBytes(nRow); }
    std::uint16_t* RowWords(int nRow)
    {
        CImageMxRow* p = m_Rows[static_cast<std::size_t>(nRow)].get();
        return p->IsWordRow() ? static_cast<CImageMxRowShort*>(p)->Data() : nullptr;
    }
    const std::uint16_t* RowWords(int nRow) const { return const_cast<CImageMx*>(this)->RowWords(nRow); }

    // The largest sample value of the rows' width.
    unsigned SampleMax() const { return m_b16Bit ? 65535u : 255u; }

private:
    static std::size_t RowIndex(int nRow) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(nRow)); }
    std::unique_ptr<CImageMxRow> MakeRow(int nSamples) const;

    std::vector<std::unique_ptr<CImageMxRow>> m_Rows;
};
