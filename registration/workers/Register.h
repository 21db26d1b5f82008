#pragma once

#include "control/OpnThreadParms.h"
#include "documents/OpnParms.h"
#include "registration/displacement/DisplaceFn.h"
#include "registration/transform/RegMap.h"
#include "registration/transform/ShiftMx.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

class CImageData;
class CImageMx;

// A source document as the Register worker reads it.
class IRegisterSourceDoc {
public:
    virtual ~IRegisterSourceDoc() = default;
    // The name used in messages.
    virtual std::string Title() const = 0;
    // The image object; null when the document holds no pixels.
    virtual const CImageData* Image() const = 0;
    // The registration map; null when none has been built.
    virtual const CRegMap* RegMap() const = 0;
    virtual const CShiftMx& ShiftMx() const = 0;
    // The rectangle the image covers in the map's reference frame (top,
    // left, bottom, right) and the frame's offset (row, column).
    virtual std::array<int, 4> Registered() const = 0;
    virtual std::array<int, 2> RegOffset() const = 0;
};

// One document entry of an operation's history record: a snapshot made
// when the record was, which outlives the document.
struct tOpnDocRec {
    int nRole = 0;  // 1 result, 2 source, 3 second source
    int nImageIndex = -1;
    IRegisterSourceDoc* pDoc = nullptr;  // null once the document has closed
    std::string strTitle;
    COpnParms parms;  // the document's parameters at the time
};

// The history record of a result: the documents that took part.
class IOpnRecord {
public:
    virtual ~IOpnRecord() = default;
    // The first entry of the role (0 any) and image index (-1 any); null
    // when there is none.
    virtual tOpnDocRec* FindDocRec(int nRole, int nImageIndex = -1) = 0;
};

// The result document of a Register operation, already set up: its image
// object is shaped by its description (origin at the registered rectangle's
// top-left corner) and its history record names the source.
class IRegisterResultDoc {
public:
    virtual ~IRegisterResultDoc() = default;
    virtual std::string Title() const = 0;
    // The image object; null when the set-up made none.
    virtual CImageData* Image() = 0;
    // The record of the result's origin; null when there is none.
    virtual IOpnRecord* GetOpnRec() = 0;
    // The document takes the displacement function over and keeps it with
    // its contents.
    virtual void SetDisplaceFn(std::unique_ptr<CDisplaceFn> pFn) = 0;
};

// The data of a queued Register operation.
struct tRegisterData {
    IRegisterResultDoc* pResult = nullptr;
};

// Test hooks.
struct tRegisterOptions {
    // Simulates a row thread that cannot be started: its index; -1 none.
    int nFailThreadStart = -1;
};

// Bin factor for a source whose map scales by dScale: 0 when the source is
// resampled as it is (below 1.5, or below 3 for a Bayer source), else
// floor(0.5 + s) for an ordinary source and floor(0.5 + s / 2) for a Bayer
// source.
int RegisterBinFactor(double dScale, bool bBayer);

// The polynomial displace-function code used for a grid of nCells cells
// when nCode (1 cubic .. 5 ignore local) was asked for: the degree is
// lowered until its terms are fewer than the cells. -1 for fewer than 3
// cells (not enough data).
int LowerDisplaceCode(int nCode, int nCells);

// Spline order for the grid: 3, 2 when it has fewer than 3 rows or columns
// of cells, 0 when it has fewer than 2 of either (not enough data).
int SplineOrderFor(const CShiftMx& grid);

// The grid of a source binned by f: positions and shifts divided by f,
// boundaries divided by f (integer division) and kept strictly ascending,
// so that cells that would collapse keep a width of one pixel.
void BinShiftGrid(const CShiftMx& grid, int f, CShiftMx& out);

// Runs rowFn(thread, row) for rows 0 .. nRows - 1 on n threads. Each thread
// takes the next row as soon as it has finished one, so none waits for a
// slower one. The rows are counted in batches of n: at each batch boundary
// the interrupt is checked (a stop or a pause holds the threads within a
// few batches; after a stop the rows in hand are finished and no more are
// taken) and, once every row before the boundary is finished,
// beforeBatch(boundary) is called on the calling thread. The threads run on
// the parallel runner (platform/ParallelBands.h): a thread that cannot be
// started marks the operation cancelled, and a row that throws stops the
// rows and its exception is rethrown here once every thread has ended.
// Returns the number of threads used.
int RunRowBatches(tOpnThreadParms& parms, int n, int nRows, const std::function<void(int, int)>& rowFn,
                  const std::function<void(int)>& beforeBatch, int nFailThreadStart = -1);

// A full-size RGB copy of a Bayer image (means of neighbours), and a binned
// copy: block (i, j) of f x f source pixels, per channel the truncated mean
// of those inside the crop mask when at least half of them are, else 0 and
// out of bounds. dst must be laid out already; its crop mask gets the spans
// of the pixels in bounds. Row threads as the worker's; WM_STEP_PROGRESS
// before each batch. False when cancelled.
bool DemosaicImage(const CImageMx& src, CImageMx& dst, tOpnThreadParms& parms);
bool BinImage(const CImageMx& src, CImageMx& dst, int f, tOpnThreadParms& parms);

// The Register worker: resamples the source of the result document's
// history record into the reference frame through a displacement function
// made from the source's registration map and shift grid, writing the
// result's rows on up to 32 threads. Posts WM_ROWS_PROGRESS as rows become
// ready; the operation runner posts its done message.
tOpnResult Register(tOpnThreadParms& parms, IRegisterResultDoc& result, const tRegisterOptions& options = {});

// The worker procedure: its data is a tRegisterData.
tOpnResult RegisterProc(tOpnThreadParms& parms);
