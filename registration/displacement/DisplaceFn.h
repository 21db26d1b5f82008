#pragma once

#include "imagedata/DblMatrix.h"
#include "registration/transform/PolyXform.h"
#include "registration/transform/RegMap.h"
#include "registration/displacement/SplineBasis.h"
#include "registration/transform/Vector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CImageMx;
class CShiftMx;

// Grid rectangle of a displacement function: the first and last row and
// column boundaries of the shift grid, in source pixels.
struct tGridRect {
    int nTop = 0;
    int nLeft = 0;
    int nBottom = 0;
    int nRight = 0;
};

// The part of the reference frame that the registered image covers; the
// ends are inclusive.
struct tDestRect {
    int nTop = 0;
    int nLeft = 0;
    int nBottom = 0;
    int nRight = 0;

    bool Contains(double dRow, double dCol) const
    {
        return dRow >= nTop && dRow <= nBottom && dCol >= nLeft && dCol <= nRight;
    }
};

// A displacement function maps each pixel of a registered image back to a
// position in the source image. It is built once from the registration map
// and the local shift grid, then evaluated by many resampling threads at
// once (read-only apart from each thread's own correction cache).
//
// Points are (row, column) in continuous pixel coordinates: pixel (r, c)
// covers [r, r + 1) x [c, c + 1), its centre at (r + 0.5, c + 0.5).
class CDisplaceFn {
public:
    // dSourceWidth: width W of the source image (mirrored maps take a
    // column c as W - c); a binned source gives the original width over
    // the bin factor. The function keeps its own copy of the map, so it
    // stays usable after the map it was made from has gone (a binned copy
    // of the worker, a source document that closed). nInterpolation: 1
    // bicubic, 2 bilinear.
    CDisplaceFn(double dSourceWidth, const tGridRect& rcGrid, const tDestRect& rcDest, const CRegMap& map,
                int nInterpolation)
        : m_dSourceWidth(dSourceWidth), m_rcGrid(rcGrid), m_rcDest(rcDest), m_map(map), m_nInterpolation(nInterpolation)
    {}
    virtual ~CDisplaceFn() = default;
    CDisplaceFn(const CDisplaceFn&) = delete;
    CDisplaceFn& operator=(const CDisplaceFn&) = delete;

    // Prepares the function from a shift grid whose positions, shifts and
    // boundaries are in source pixels. Returns false when the function could
    // not be fitted to the grid; it then maps with the registration map's
    // polynomial alone, and the caller decides whether that will do.
    virtual bool Build(const CShiftMx& grid) = 0;

    // The source position of result pixel (row, column), the pixel offset
    // placing the result in the map's reference frame. False when the
    // pixel lies outside the destination rectangle (or, for a spline,
    // when its source position lies outside the grid rectangle): the
    // result pixel is then 0. The source is sampled at src - (0.5, 0.5).
    virtual bool SourcePosition(long nRow, long nCol, const CVector& offset, CVector& src) const = 0;

    // The same for nCount pixels of one result row from column nCol on, in
    // one call (no virtual call per pixel): pSrc[k] and pInside[k] (1 or 0)
    // for column nCol + k. Gives exactly what SourcePosition gives. The
    // polynomial and spline functions reduce their polynomial to a cubic in
    // the column once per row and keep the spline's partial sums while the
    // row stays in one cell.
    virtual void SourceRow(long nRow, long nCol, long nCount, const CVector& offset, CVector* pSrc,
                           std::uint8_t* pInside) const = 0;

    // Working storage of ResampleRow, one per thread, reused from row to
    // row: the row's source positions and the source's typed row table.
    struct tRowScratch {
        struct tSourceTable;
        std::vector<CVector> positions;
        std::vector<std::uint8_t> mapped;
        std::unique_ptr<tSourceTable> pTable;

        tRowScratch();
        ~tRowScratch();
        tRowScratch(const tRowScratch&) = delete;
        tRowScratch& operator=(const tRowScratch&) = delete;
    };

    // Resamples the whole result row nRow: each result pixel is the source
    // (the source image or its binned copy) interpolated at the pixel's
    // source position, or 0 in every channel when that position lies
    // outside the source's crop mask. The row's source positions come first
    // (SourceRow), then the samples, written straight into the row. spans becomes the columns
    // where the in-bounds state changes from that of the column before (the
    // state before column 0 counting as out of bounds). Returns true when
    // any pixel of the row was in bounds. Safe from many threads for
    // distinct rows.
    bool ResampleRow(const CImageMx& source, CImageMx& result, int nRow, const CVector& offset, tRowScratch& scratch,
                     std::vector<int>& spans) const;

    double GetSourceWidth() const { return m_dSourceWidth; }
    int GetInterpolation() const { return m_nInterpolation; }
    const tGridRect& GetGridRect() const { return m_rcGrid; }
    const tDestRect& GetDestRect() const { return m_rcDest; }

protected:
    double m_dSourceWidth;
    tGridRect m_rcGrid;
    tDestRect m_rcDest;
    CRegMap m_map;
    int m_nInterpolation;
};

// Polynomial displacement: a transform of the registration map's reference
// frame fitted to the measured cells of the shift grid.
class CDisplaceFnPoly : public CDisplaceFn {
public:
    // Displacement codes: 1 cubic, 2 quadratic, 3 linear, 4 rectilinear (a
    // similarity), 5 the map's polynomial alone (local shifts ignored).
    CDisplaceFnPoly(double dSourceWidth, const tGridRect& rcGrid, const tDestRect& rcDest, const CRegMap& map,
                    int nCode, int nInterpolation);

    bool Build(const CShiftMx& grid) override;
    bool SourcePosition(long nRow, long nCol, const CVector& offset, CVector& src) const override;
    void SourceRow(long nRow, long nCol, long nCount, const CVector& offset, CVector* pSrc,
                   std::uint8_t* pInside) const override;

    // -1 the map's polynomial, 0 a similarity (applied in the map's own,
    // possibly mirrored, coordinates), 1 to 3 a polynomial of that order.
    int GetDegree() const { return m_nDegree; }
    const CPolyXform& GetTransform() const { return m_transform; }

private:
    void UseMapPolynomial();

    CPolyXform m_transform;
    int m_nDegree;
};

// Spline displacement: the map's polynomial plus a tensor-product B-spline
// of the grid's shifts, on the grid rectangle only.
class CDisplaceFnSpline : public CDisplaceFn {
public:
    // nOrder 2 (linear pieces) or 3 (quadratic pieces); an axis with fewer
    // than 3 cells uses order 2.
    CDisplaceFnSpline(double dSourceWidth, const tGridRect& rcGrid, const tDestRect& rcDest, const CRegMap& map,
                      int nOrder, int nInterpolation);

    bool Build(const CShiftMx& grid) override;
    bool SourcePosition(long nRow, long nCol, const CVector& offset, CVector& src) const override;
    void SourceRow(long nRow, long nCol, long nCount, const CVector& offset, CVector* pSrc,
                   std::uint8_t* pInside) const override;

    // The spline's shift at a source pixel given relative to the grid
    // rectangle's top-left corner (row offset 0 .. height - 1, column
    // offset 0 .. width - 1). Uses the calling thread's cache of partial
    // sums, which is keyed by this function (and its build), so a thread
    // that moves between functions never reuses another's sums.
    void GetCorrection(int nRowOffset, int nColOffset, double& dRowShift, double& dColShift) const;

    // Empties the calling thread's correction cache (resampling threads do
    // so when they start; not needed for correctness).
    static void ResetThreadCache();

    int GetOrder() const { return m_nOrder; }

private:
    int m_nOrder;
    std::optional<CSplineBasis> m_rowBasis;
    std::optional<CSplineBasis> m_colBasis;
    CDblMatrix m_rowShiftCoeffs;  // row-basis count x column-basis count
    CDblMatrix m_colShiftCoeffs;
    std::vector<CSplineVal> m_rowValues;  // one per pixel row of the grid rectangle
    std::vector<CSplineVal> m_colValues;  // one per pixel column
    // The column values again, inline, for the loops along a row.
    struct tColumnValues {
        int nFirst = 0;
        int nCount = 0;
        double v[3] = {0, 0, 0};
    };
    std::vector<tColumnValues> m_colFlat;
    std::uint64_t m_nGeneration = 0;  // new for every construction and build
    bool m_bBuilt = false;
};
