#pragma once

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMxRow.h"
#include "imagedata/Mask.h"
#include "imagedata/PixelFlags.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CHistogramAry;
struct tCoreSettings;
namespace interpsimd {
struct tMatrixAccess;
}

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
    int m_nChannels = 0;     // samples per pixel: 1 or 3
    int m_nWhiteByte = 255;  // stretch levels of the getters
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
    std::int64_t m_nCacheSize = 0;          // bytes of the display cache (4 per pixel)
    std::atomic<int> m_nCachedRow{-1};      // last row the cache thread filled; -1 none
    mutable std::mutex m_csCache;           // serialises clearing, allocating and freeing the cache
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
    // mask pointer is pointed at this matrix's crop mask. dGamma is the
    // display gamma exponent ("Gamma" of the settings).
    void SetUp(CImageDesc& desc, int nCols, bool bWholeMask, double dGamma);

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
    // a row outside the matrix. A reference stays valid until the matrix is
    // set up or resized again.
    int RowCount() const { return static_cast<int>(m_nRowsHeld); }
    CImageMxRow& Row(int nRow)
    {
        if (m_bWordRows)
            return m_WordRows.at(RowIndex(nRow));
        return m_ByteRows.at(RowIndex(nRow));
    }
    const CImageMxRow& Row(int nRow) const { return const_cast<CImageMx*>(this)->Row(nRow); }

    // Typed access to a row's samples for loops: no check beyond the row
    // kind. RowBytes is null for a 16-bit matrix, RowWords for an 8-bit one.
    // The pointers stay valid until the row is resized or freed.
    std::uint8_t* RowBytes(int nRow)
    {
        return m_bWordRows ? nullptr : m_ByteRows[static_cast<std::size_t>(nRow)].Data();
    }
    const std::uint8_t* RowBytes(int nRow) const { return const_cast<CImageMx*>(this)->RowBytes(nRow); }
    std::uint16_t* RowWords(int nRow)
    {
        return m_bWordRows ? m_WordRows[static_cast<std::size_t>(nRow)].Data() : nullptr;
    }
    const std::uint16_t* RowWords(int nRow) const { return const_cast<CImageMx*>(this)->RowWords(nRow); }

    // The largest sample value of the rows' width.
    unsigned SampleMax() const { return m_b16Bit ? 65535u : 255u; }

    // ---- Reading and writing pixels ----
    // Triples are blue, green, red. A getter returns 1 when the pixel is
    // inside the crop mask, else 0 with a zero triple; a pixel whose samples
    // are not in memory (freed or short rows) also reads as absent. Flags
    // choose channels (a channel not asked for reads 0 in a three-channel
    // image), MXF_GREY gives the mean in all three and MXF_STRETCH applies
    // the square-root stretch between the getter's black and white levels.
    // nShift > 0 shifts samples left, < 0 right; the value is then cut to
    // the triple's width. None of them locks or allocates.
    int GetPixelBytes(int nRow, int nCol, std::uint8_t out[3], unsigned nFlags, int nShift) const;
    int GetPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags, int nShift) const;
    int GetPixelInts(int nRow, int nCol, unsigned out[3], unsigned nFlags, int nShift) const;

    // Setters: positions outside the matrix are ignored; the crop mask is not
    // consulted. Channel i of the row takes element m_nChannels - 1 - i.
    // 8-bit rows take the low byte of a word.
    void SetPixelBytes(int nRow, int nCol, const std::uint8_t in[3]);
    void SetPixelWords(int nRow, int nCol, const std::uint16_t in[3]);

    // ---- Bayer demosaicing and sub-pixel interpolation ----
    // The demosaiced pixel of a Bayer image (method 2: means of neighbours,
    // else cubic). Black offsets and multipliers are applied unless
    // MXF_RAWBAYER. A negative shift shifts right; a positive one is ignored.
    int GetBayerPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags, int nMethod, int nShift) const;
    int GetBayerPixelInts(int nRow, int nCol, unsigned out[3], unsigned nFlags, int nMethod, int nShift) const;

    // The image interpolated at a real position (y a row, x a column), with
    // method 1 bicubic, else bilinear; a Bayer image is interpolated on each
    // colour's own sites. Returns 0 with a zero triple when the nearest pixel
    // is outside the crop mask, the position is not finite or lies far
    // outside any image, or no site of a colour lies inside the crop mask.
    int GetPixelWordsAt(double y, double x, std::uint16_t out[3], int nMethod) const;
    // GetPixelWordsAt for a run of positions, with the same results: for
    // each i < nCount whose pUse entry is non-zero, the pixel at (pY[i],
    // pX[i]) into pOut[3 i .. 3 i + 2] and its return value into pIn[i];
    // the others get a zero triple and 0. The rows a Bayer image's taps
    // need are looked up once for the run instead of once per position.
    void GetPixelWordsRowAt(const double* pY, const double* pX, const std::uint8_t* pUse, int nCount,
                            std::uint16_t* pOut, std::uint8_t* pIn, int nMethod) const;

    // ---- Statistics ----
    // The square-root display level of one level between the int black and
    // white levels, on the scale 65535 (16-bit) or 255.
    int StretchLevel(int nLevel) const;
    // Black offsets and clip maximum of a Bayer image from a histogram of
    // the crop mask's bounds; clears the display cache.
    void ComputeBlackOffsets(const CImageDesc& desc);

    // ---- Display mapping ----
    // Fills a display table for maximum value nMax between black and white.
    void BuildLUT(std::vector<int>& table, int nMax, int nBlack, int nWhite) const;
    // The display bytes (5 to 255) of one pixel through the display tables;
    // returns the underlying getter's result.
    int GetDisplayPixel(int nRow, int nCol, std::uint8_t out[3], unsigned nFlags, int nMethod, bool bInvert) const;
    // The display bytes of a run of pixels of one row, each exactly as
    // GetDisplayPixel gives it: nCount columns from nFirstCol, nStep (1 or
    // more) apart, three bytes each in bgr. Only pixels whose pNeed entry
    // is non-zero are computed; they must lie inside the crop mask. The
    // row's samples, the table and the gamma factors are looked up once.
    // With pGreyMemo (one entry per sample value, 0 = not computed yet) a
    // one-channel matrix computes each sample value once and reuses it; the
    // caller keeps a memo only while the tables, gamma and flags stay.
    // With pQuotientMemo (kColourSums entries, NaN = not computed yet) a
    // matrix of colour words computes the scale factor of each sum of a
    // pixel's three words once; it stays valid while the display table does.
    void GetDisplayRow(int nRow, int nFirstCol, int nStep, int nCount, std::uint8_t* bgr, const std::uint8_t* pNeed,
                       unsigned nFlags, int nMethod, bool bInvert, std::vector<std::uint32_t>* pGreyMemo = nullptr,
                       std::vector<double>* pQuotientMemo = nullptr) const;
    // How many sums three words can have.
    static constexpr std::size_t kColourSums = 3 * 65535 + 1;
    // The gamma transfer of a byte triple (in place) and of a word triple.
    void GammaRGB(std::uint8_t bgr[3]) const;
    void GammaRGBWords(const std::uint16_t in[3], std::uint8_t out[3]) const;

    // ---- Display cache ----
    // One 32-bit entry per pixel (blue, green, red in the low three bytes;
    // 0 = empty), so that readers without a lock never see half an entry.
    // Allocating and freeing are for a caller that has stopped every reader
    // (the display-cache pass, the drawing threads).
    void AllocDisplayCache(const CImageDesc& desc);
    void ClearDisplayCache();
    void FreeDisplayCache();
    bool HasCacheBytes() const { return m_pCache != nullptr; }
    // The entry of a pixel; 0 when empty or outside the cache.
    std::uint32_t LoadCacheEntry(int nRow, int nCol) const;
    // Stamp of the last clear. Take it before computing an entry and pass
    // it to StoreCacheEntry: an entry computed before a clear is dropped.
    std::uint64_t CacheGeneration() const { return m_nCacheGeneration.load(std::memory_order_acquire); }
    bool StoreCacheEntry(int nRow, int nCol, const std::uint8_t bgr[3], std::uint64_t nGeneration);

private:
    // The vector interpolation kernels read the rows directly.
    friend struct interpsimd::tMatrixAccess;

    // The samples of a row of type T, or null (size 0) when the row does not
    // exist or holds the other type.
    template <class T>
    const T* RowSamples(int nRow, std::size_t& nSamples) const
    {
        nSamples = 0;
        if (m_bWordRows != (sizeof(T) == 2))
            return nullptr;
        if (nRow < 0 || static_cast<std::size_t>(nRow) >= m_nRowsHeld)
            return nullptr;
        const auto& samples = RowsOf<T>()[static_cast<std::size_t>(nRow)].Samples();
        nSamples = samples.size();
        return samples.data();
    }
    // Fills rows[0..nCount) with the samples of rows nFirst onwards when all
    // of them exist, hold type T and have at least nNeed samples; else
    // false. One bounds test for the whole block, for the interpolation
    // loops.
    template <class T>
    bool InteriorRows(int nFirst, int nCount, std::size_t nNeed, const T** rows) const
    {
        if (m_bWordRows != (sizeof(T) == 2))
            return false;
        if (nFirst < 0 || static_cast<std::size_t>(nFirst) + static_cast<std::size_t>(nCount) > m_nRowsHeld)
            return false;
        const auto& all = RowsOf<T>();
        for (int i = 0; i < nCount; ++i) {
            const auto& samples = all[static_cast<std::size_t>(nFirst + i)].Samples();
            if (samples.size() < nNeed)
                return false;
            rows[i] = samples.data();
        }
        return true;
    }
    // The rows of type T (empty when the matrix holds the other type).
    template <class T>
    std::vector<CImageMxRowOf<T>>& RowsOf()
    {
        if constexpr (sizeof(T) == 2)
            return m_WordRows;
        else
            return m_ByteRows;
    }
    template <class T>
    const std::vector<CImageMxRowOf<T>>& RowsOf() const
    {
        return const_cast<CImageMx*>(this)->RowsOf<T>();
    }
    template <class T>
    void ResizeRows(std::size_t nRows, std::size_t nSamples);
    // Lets go of the blocks in which no row lies any more.
    void DropUnusedBlocks();
    template <class T, class TOut, bool bHighByte>
    int GetPixelT(int nRow, int nCol, TOut out[3], unsigned nFlags, int nShift, std::int64_t nBlack,
                  std::int64_t nWhite) const;
    template <class TOut>
    int GetPixelAny(int nRow, int nCol, TOut out[3], unsigned nFlags, int nShift, std::int64_t nBlack,
                    std::int64_t nWhite, bool bHighByte) const;
    template <class T>
    int BayerPixelT(int nRow, int nCol, unsigned out[3], unsigned nFlags, int nMethod) const;
    template <class TOut>
    int GetBayerPixelT(int nRow, int nCol, TOut out[3], unsigned nFlags, int nMethod, int nShift, std::int64_t nBlack,
                       std::int64_t nWhite) const;
    template <class T>
    int PixelAtT(double y, double x, std::uint16_t out[3], int nMethod) const;
    template <class T>
    int BayerPixelAtT(double y, double x, std::uint16_t out[3], int nMethod) const;
    template <class T>
    int BayerInteriorT(const T* const* rows, int nBaseRow, double y, double x, bool bCubic, std::uint16_t out[3]) const;
    template <class T>
    void BayerRowAtT(const double* pY, const double* pX, const std::uint8_t* pUse, int nCount, std::uint16_t* pOut,
                     std::uint8_t* pIn, int nMethod) const;
    template <class T>
    void SetPixelT(int nRow, int nCol, const unsigned in[3], unsigned nMax, bool bLowByte);
    unsigned AdjustBayer(unsigned nValue, int nChannel) const;

    // Gamma factors (S / m)^gamma by the sum of a triple (m = sum / 3),
    // S = 255 for bytes and 65535 for words; entry 0 unused.
    struct tGammaTable {
        double dGamma = 0;
        std::vector<double> byteFactors;
        std::vector<double> wordFactors;
    };
    const tGammaTable& GammaTable() const;
    static std::shared_ptr<const tGammaTable> SharedGammaTable(double dGamma);
    // GetDisplayRow for a matrix of colour words.
    void ColourWordsRow(const std::uint16_t* pWords, std::size_t nSamples, int nRow, int nFirstCol, int nStep,
                        int nCount, std::uint8_t* bgr, const std::uint8_t* pNeed, unsigned nFlags, int nMethod,
                        bool bInvert, const std::vector<int>& table, const tGammaTable* pGamma,
                        std::vector<double>* pQuotients) const;

    static std::size_t RowIndex(int nRow) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(nRow)); }

    // The rows, held in place (no object of their own on the heap): only
    // the vector of the matrix's sample type holds rows, the other is empty.
    std::vector<CImageMxRowChar> m_ByteRows;
    std::vector<CImageMxRowShort> m_WordRows;
    bool m_bWordRows = false;
    // The size of the vector that holds rows, kept apart so that the
    // getters' row test is one comparison.
    std::size_t m_nRowsHeld = 0;
    // The blocks that rows made together share, ordered by address.
    struct tRowBlock {
        std::shared_ptr<void> block;
        std::size_t nBytes = 0;
    };
    std::vector<tRowBlock> m_RowBlocks;

    // Display cache.
    std::unique_ptr<std::atomic<std::uint32_t>[]> m_pCache;
    int m_nCacheRows = 0;
    int m_nCacheCols = 0;
    std::atomic<std::uint64_t> m_nCacheGeneration{0};
    // Stores lock the stripe of their row, so that threads filling different
    // rows do not wait for each other; a clear takes every stripe.
    struct alignas(64) tCacheStripe {
        std::mutex mutex;
    };
    // A clear holds them all at once; thread checkers follow at most 64
    // locks held by one thread.
    static constexpr int kCacheStripes = 32;
    mutable std::array<tCacheStripe, kCacheStripes> m_CacheStripes;
    // Holds every stripe (no store is under way while they are held) and
    // starts a new cache generation; called under m_csCache.
    std::array<std::unique_lock<std::mutex>, kCacheStripes> LockStripesForNewGeneration();

    // Gamma factors by the sum of a triple, built for the gamma in use.
    // Tables are kept until the matrix goes, so a reader never holds a
    // table that is freed under it. The tables depend on the gamma alone
    // (1.6 MB each): the matrices share them, each gamma's table made once
    // while any matrix holds it.
    mutable std::mutex m_csGamma;
    mutable std::vector<std::shared_ptr<const tGammaTable>> m_GammaTables;
    mutable std::atomic<const tGammaTable*> m_pGammaTable{nullptr};
};
