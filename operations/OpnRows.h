#pragma once

#include "control/OpnThreadParms.h"
#include "imagedata/ImageMx.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CImageData;

// What the image operations share: the thread count of row threads, the
// row runner with its progress messages, the fast walk over the in-bounds
// runs of a source row and the rebuilding of a result row's spans. Workers
// return their outcome; the operation runner (control/OpnRunner.h) posts the
// done message and sets the finished event.

// Row threads of Calibrate, Combine and Preprocess: at most 32, one per
// processor, none without a row.
int OpnRowThreads(const tOpnThreadParms& parms, int nRows);

// Runs rowFn(thread, row) for every result row on nThreads row threads.
// The rows' progress (tRowsProgressMsg with the status shown) is posted before the first row when
// bFirstProgress (row -1), before each batch for the rows finished so far
// and once at the end, never after a cancel; the result's last available
// row follows the same rows. A thread that cannot be started cancels the
// operation (nFailThreadStart simulates one). True unless cancelled.
bool RunOpnRows(tOpnThreadParms& parms, CImageData& result, int nThreads, bool bFirstProgress,
                const std::function<void(int, int)>& rowFn, int nFailThreadStart = -1);

// Calls run(first, end) for every run of columns first .. end - 1 within
// nFirstCol .. nEndCol - 1 whose pixels of row nRow read as present: inside
// the crop mask and with samples in memory. The columns are the matrix's
// own. Runs come in ascending order.
template <class F>
void ForEachPresentRun(const CImageMx& mx, int nRow, int nFirstCol, int nEndCol, F&& run)
{
    const CMask& mask = mx.m_CropMask;
    if (nRow < 0 || nRow >= mx.RowCount() || !mask.m_rcBounds.Contains(nRow, mask.m_rcBounds.nFirstCol))
        return;
    const CImageMxRow& row = mx.Row(nRow);
    const std::size_t nChannels = mx.m_nChannels >= 3 ? 3 : 1;
    // Short or freed rows read as absent past their samples; rows of the
    // other width read as absent altogether.
    const std::size_t nSamples = row.IsWordRow() == mx.m_b16Bit ? static_cast<std::size_t>(row.GetSize()) : 0;
    const int nHave = static_cast<int>(std::min<std::size_t>(nSamples / nChannels, 0x7FFFFFFF));
    const int nLo = std::max({nFirstCol, mask.m_rcBounds.nFirstCol, 0});
    const int nHi = std::min({nEndCol, mask.m_rcBounds.nEndCol, nHave});
    if (nLo >= nHi)
        return;
    if (mask.m_bWhole) {
        run(nLo, nHi);
        return;
    }
    if (static_cast<std::size_t>(nRow) >= mask.m_Spans.size())
        return;
    const CMask::tSpanList& spans = mask.m_Spans[static_cast<std::size_t>(nRow)];
    for (std::size_t i = 0; i < spans.size(); i += 2) {
        const int a = std::max(spans[i], nLo);
        const int b = std::min(i + 1 < spans.size() ? spans[i + 1] : nHi, nHi);
        if (a < b)
            run(a, b);
        if (b >= nHi)
            break;
    }
}

// Rebuilds the span list of one result row from the in-bounds state of its
// pixels, column after column: a boundary wherever the state changes,
// starting from "out".
class CSpanWriter {
public:
    explicit CSpanWriter(std::vector<int>& spans) : m_Spans(spans) { m_Spans.clear(); }
    void Add(int nCol, bool bIn)
    {
        if (bIn != m_bIn) {
            m_Spans.push_back(nCol);
            m_bIn = bIn;
        }
    }

private:
    std::vector<int>& m_Spans;
    bool m_bIn = false;
};

// Makes the result's crop mask whole-image at its size and then clears the
// whole-image flag once, before any row writer rebuilds spans.
void PrepareSpanMask(CImageData& result);

// The text of a failure about an image: "Image: <title>", a blank line, the
// text.
std::string ImageMessage(const std::string& strTitle, const std::string& strText);

// Shows a worker's failure through the program's message box (OK,
// exclamation, the application's box policy).
void ShowOpnFailure(tOpnThreadParms& parms, const std::string& strText, const std::string& strCaption);

// One row of a result finished on the worker's own thread: its progress
// (unless the operation is cancelled) and the result's last ready row.
void ResultRowDone(tOpnThreadParms& parms, CImageData& result, int nRow);

// How a worker ends once its rows are done: cancelled, or failed with
// "Image has no in-bounds pixels" when no row held source data, else OK.
tOpnResult EndOfResultRows(tOpnThreadParms& parms, bool bAnyData, const std::string& strTitle,
                           const std::string& strCaption);

// The job a worker procedure was given, or null when its data is not one.
template <class TJob>
const TJob* OpnJob(const tOpnThreadParms& parms)
{
    return parms.m_Data.Get<TJob>();
}
