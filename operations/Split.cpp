/*
 * Splits a colour image, or the cells of a raw Bayer image, into separate red, green and blue
 * images. The colour split runs on the calling thread and copies one element of each source triple
 * into each result. The raw split maps every result pixel back to a source cell and gives red and
 * blue one thread each, while green is shared out by interleaved rows. Its green threads meet in a
 * small locked record that finds how far the green image is complete. Both splits return through
 * one helper, which tells the red and green views the outcome and names the target of the final
 * message.
 */
#include "operations/Split.h"

#include "control/OpnData.h"
#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"
#include "platform/ParallelBands.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace {

const char* const kCaption = "Split by Color";

// Posts to a result's view; a result without a view of its own reports to
// the operation's view.
void PostTo(tOpnThreadParms& parms, tTargetId nView, tWorkerPayload payload)
{
    parms.PostMsg({nView != kNoTarget ? nView : parms.m_nTargetId, std::move(payload)});
}

// The red and green views are told that their images are complete; the
// operation's own done message, which completes it, is the runner's and
// goes to the blue view.
tOpnResult Done(tOpnThreadParms& parms, const tSplitJob& job, tOpnResult result)
{
    // Both split operations end here on failure and cancellation too, so the red and green views
    // are not left waiting.
    PostTo(parms, job.targets[0], tOpnDoneMsg{result, false});
    PostTo(parms, job.targets[1], tOpnDoneMsg{result, false});
    parms.m_nDoneTarget = job.targets[2];
    return result;
}

bool ResultsReady(const tSplitJob& job)
{
    if (!job.pSource || !job.pSource->m_pMx)
        return false;
    return std::all_of(job.results.begin(), job.results.end(), [](const CImageData* p) { return p && p->m_pMx; });
}

// The result's crop mask at its size; spans are rebuilt when bSpans.
void PrepareResultMask(CImageData& result, bool bSpans)
{
    CImageMx& mx = *result.m_pMx;
    mx.m_CropMask.InitWhole(mx.m_nRows, mx.m_nCols);
    // The raw split's threads read this flag to decide whether to build spans, so it has to be set
    // before they start.
    mx.m_CropMask.m_bWhole = !bSpans;
    result.m_bStatsDone = false;
}

// The state shared by the raw split's threads.
struct tRawShared {
    // Guards the two members below, which the green threads share.
    std::mutex mutex;
    std::vector<int> greenDone;  // last row finished by each green thread, -1 none yet
    int nGreenPosted = -1;       // the green rows last reported ready
};

// Records a green thread's finished row and, when the rows ready below
// every green thread have moved on, makes them the green result's last
// available row and reports them (under the lock, so reports stay in
// order whichever thread moved them).
void GreenRowDone(tOpnThreadParms& parms, tTargetId nView, tRawShared& shared, CImageData& green, int nGreenIndex,
                  int nRow)
{
    std::lock_guard lock(shared.mutex);
    shared.greenDone[static_cast<std::size_t>(nGreenIndex)] = nRow;
    // Each green thread works downwards, so once all have reached the smallest recorded row, no
    // row above it is missing. With three threads at rows 6, 4 and 2 the answer is 2, although
    // rows 3 and 4 are done too; the report may trail but never runs ahead. While one thread still
    // has -1, nothing is reported.
    const int nReady = *std::min_element(shared.greenDone.begin(), shared.greenDone.end());
    if (nReady <= shared.nGreenPosted)
        return;
    shared.nGreenPosted = nReady;
    // Stored before the message is posted, so a view that acts on the message finds the rows
    // available.
    green.m_nLastReadyRow.store(nReady);
    if (!parms.IsCancelled())
        PostTo(parms, nView, tRowsProgressMsg{nReady, true});
}

struct tRawThread {
    int nChannel = 0;
    int nFirstRow = 0;
    int nStep = 1;
    // Slot in greenDone; -1 marks the red and blue threads, which report without the lock.
    int nGreenIndex = -1;
};

void SplitRawThreadProc(tOpnThreadParms& parms, const tSplitJob& job, const tRawSplitGeometry& geo, tRawShared& shared,
                        const tRawThread& t)
{
    const CImageMx& src = *job.pSource->m_pMx;
    CImageData& result = *job.results[static_cast<std::size_t>(t.nChannel)];
    CImageMx& mx = *result.m_pMx;
    const tTargetId nView = job.targets[static_cast<std::size_t>(t.nChannel)];
    const bool bSpans = !mx.m_CropMask.m_bWhole;
    const bool bAdjust = !(job.nRawFlags & kRawNoColourAdjust);
    const unsigned nBlack = src.m_nChanOffset[t.nChannel];
    const double dMult = src.m_dMult[t.nChannel];
    const double dClip = src.m_nClipMax;
    const int e = geo.box.Height() / 2;
    // A green thread whose first row lies beyond the image skips the loop and goes straight to the
    // final GreenRowDone. Without that call its -1 would hold back every green report.
    for (int r = t.nFirstRow; r < mx.m_nRows; r += t.nStep) {
        // Returning here also skips the final GreenRowDone, so a cancelled thread does not declare
        // its unwritten rows ready.
        if (parms.CheckOpnInterrupt())
            return;
        std::vector<int> unused;
        CSpanWriter spans(bSpans ? mx.m_CropMask.m_Spans[static_cast<std::size_t>(r)] : unused);
        for (int c = 0; c < mx.m_nCols; ++c) {
            int y = 0, x = 0;
            GetSplitRawSourcePos(t.nChannel, r, c, geo.pr, geo.pc, e, y, x);
            std::uint16_t v[3] = {0, 0, 0};
            bool bIn = false;
            // The turned green image has corners that map outside the box. They keep the value 0
            // and stay out of the spans.
            if (y >= 0 && y < geo.box.Height() && x >= 0 && x < geo.box.Width())
                bIn = src.GetPixelWords(geo.box.nFirstRow + y, geo.box.nFirstCol + x, v, 0, 0) != 0;
            if (bIn && bAdjust) {
                // The subtraction is done in double, so a sample below the black offset becomes
                // negative and is cut to 0 instead of wrapping. With offset 64 and multiplier 1.5,
                // a sample of 100 becomes 54. The result is limited to dClip before it is narrowed
                // to 16 bits.
                const double d = std::max(0.0, static_cast<double>(v[0]) - nBlack) * dMult;
                v[0] = static_cast<std::uint16_t>(std::min(dClip, std::floor(d + 0.5)));
            }
            mx.SetPixelWords(r, c, v);
            if (bSpans)
                spans.Add(c, bIn);
        }
        if (t.nGreenIndex >= 0) {
            GreenRowDone(parms, nView, shared, result, t.nGreenIndex, r);
        } else {
            // Red and blue each have a single thread that goes down the rows in order, so the row
            // just finished is also the last one ready.
            result.m_nLastReadyRow.store(r);
            if (!parms.IsCancelled())
                PostTo(parms, nView, tRowsProgressMsg{r, false});
        }
    }
    // A green thread with all its rows done no longer holds the others back.
    if (t.nGreenIndex >= 0)
        GreenRowDone(parms, nView, shared, result, t.nGreenIndex, mx.m_nRows - 1);
}

}  // namespace

tSplitJob MakeSplitJob(const CQuenMarkDocData& source, CQuenMarkDocData& red, CQuenMarkDocData& green,
                       CQuenMarkDocData& blue)
{
    tSplitJob job;
    job.pSource = source.m_pImageData.get();
    job.results = {red.m_pImageData.get(), green.m_pImageData.get(), blue.m_pImageData.get()};
    // The flags are read from the red result alone. The targets keep kNoTarget, and whoever needs
    // separate views fills them in afterwards.
    job.nRawFlags = red.m_OpnParms.m_nRawFlags;
    job.strSourceTitle = source.m_strName;
    return job;
}

tRawSplitGeometry RawSplitGeometry(const CImageData& source)
{
    tRawSplitGeometry geo;
    CImageDesc desc(source.m_Desc);
    if (source.m_pMx)
        desc.FitToMask(source.m_pMx->m_CropMask, false);
    geo.box = desc.m_rcMaskBox;
    // The half p / 2 is the row parity of red in the full image and p % 2 its column parity;
    // adding the box origin moves them into the box. Pattern 1 with a box starting at row 0,
    // column 3 gives pr = 0 and pc = 0, so the box starts on red. Patterns out of range are
    // clamped.
    const int p = std::clamp(source.m_Desc.m_nBayerPattern, 0, 3);
    geo.pr = (p / 2 + geo.box.nFirstRow) & 1;
    geo.pc = (p % 2 + geo.box.nFirstCol) & 1;
    geo.g = (geo.pr + geo.pc) % 2;
    const int H = std::max(geo.box.Height(), 0), W = std::max(geo.box.Width(), 0);
    const int d = geo.g == 0 ? 1 : 0;
    // Halving drops the last line of an odd box, which keeps red and blue positions inside it for
    // either parity. A box of 4 rows by 6 columns that starts on red gives red and blue 2 by 3 and
    // green 4 by 6.
    geo.nRedRows = H / 2;
    geo.nRedCols = W / 2;
    geo.nGreenRows = H / 2 + W / 2 - d;
    geo.nGreenCols = H / 2 + W / 2 + d;
    return geo;
}

void GetSplitRawSourcePos(int nChannel, int a, int b, int pr, int pc, int e, int& y, int& x)
{
    const int g = (pr + pc) % 2;
    switch (nChannel) {
    case 0:
        y = pr + 2 * a;
        x = pc + 2 * b;
        break;
    case 1:
        // Here y + x is 2a + 1 - g, so each result row follows one diagonal of green cells: a step
        // in b goes one cell up and right, a step in a one cell down and right. The position may
        // lie outside the box, which the caller has to test: with g = 0 and e = 2, (0, 0) gives y
        // = 2, x = -1.
        y = a + e - g - b;
        x = b + a - e + 1;
        break;
    case 2:
        // Blue has the opposite parity to red in both directions: pr = 0 starts at row 1, pr = 1
        // at row 0.
        y = 2 * a - pr + 1;
        x = 2 * b - pc + 1;
        break;
    default:
        y = x = 0;
        break;
    }
}

int SplitRawThreads(int nProcessors, int nSourceRows)
{
    // The lower limit is applied last and wins, so one processor still gives 3 threads. That
    // leaves at least one green thread, which GreenRowDone needs to find a minimum.
    return std::max(3, std::min({6, nProcessors, nSourceRows}));
}

tOpnResult SplitColour(tOpnThreadParms& parms, const tSplitJob& job)
{
    auto done = [&](tOpnResult result) { return Done(parms, job, result); };
    if (!ResultsReady(job))
        return done(OpnFailed);
    if (parms.IsCancelled())
        return done(OpnCancelled);
    const CImageData& source = *job.pSource;
    const CImageMx& src = *source.m_pMx;
    const bool bSpans = !src.m_CropMask.m_bWhole;
    for (CImageData* p : job.results)
        PrepareResultMask(*p, bSpans);
    const CImageData& red = *job.results[0];
    // A result may cover just a part of the source. If the source's origin row is 10 and the
    // result's is 25, result row 0 is read from source row 15. Red's offsets and size serve green
    // and blue too.
    const int dr = red.m_Desc.m_nOriginRow - source.m_Desc.m_nOriginRow;
    const int dc = red.m_Desc.m_nOriginCol - source.m_Desc.m_nOriginCol;
    const int nRows = red.m_pMx->m_nRows, nCols = red.m_pMx->m_nCols;
    for (int r = 0; r < nRows && !parms.CheckOpnInterrupt(); ++r) {
        std::vector<int> unused;
        for (std::size_t i = 0; i < 3; ++i) {
            CImageMx& mx = *job.results[i]->m_pMx;
            if (r >= mx.m_nRows)
                continue;
            // Red takes element 2 of the triple, green 1, blue 0.
            CSpanWriter spans(bSpans ? mx.m_CropMask.m_Spans[static_cast<std::size_t>(r)] : unused);
            for (int c = 0; c < std::min(nCols, mx.m_nCols); ++c) {
                std::uint16_t v[3];
                const bool bIn = src.GetPixelWords(r + dr, c + dc, v, MXF_RGB, 0) != 0;
                // All three words carry the chosen channel, so the one-channel result gets the
                // same value whichever word it takes.
                const std::uint16_t s[3] = {v[2 - i], v[2 - i], v[2 - i]};
                mx.SetPixelWords(r, c, s);
                if (bSpans)
                    spans.Add(c, bIn);
            }
        }
        for (std::size_t i = 0; i < 3; ++i) {
            PostTo(parms, job.targets[i], tRowsProgressMsg{r, i == 2});
            job.results[i]->m_nLastReadyRow.store(r);
        }
    }
    return done(parms.IsCancelled() ? OpnCancelled : OpnOk);
}

tOpnResult SplitRaw(tOpnThreadParms& parms, const tSplitJob& job)
{
    if (!ResultsReady(job))
        return Done(parms, job, OpnFailed);
    const tRawSplitGeometry geo = RawSplitGeometry(*job.pSource);
    // A smaller box does not hold one full 2 by 2 cell, so at least red and blue would have no
    // pixels.
    if (geo.box.Height() < 2 || geo.box.Width() < 2) {
        ShowOpnFailure(parms, ImageMessage(job.strSourceTitle, "Image has no in-bounds pixels"), kCaption);
        return Done(parms, job, OpnFailed);
    }
    const int n = SplitRawThreads(parms.m_nProcessors, job.pSource->m_pMx->m_nRows);
    const int nGreen = n - 2;
    const bool bSourceWhole = job.pSource->m_pMx->m_CropMask.m_bWhole;
    PrepareResultMask(*job.results[0], !bSourceWhole);
    PrepareResultMask(*job.results[1], true);  // the turned checkerboard always has spans
    PrepareResultMask(*job.results[2], !bSourceWhole);

    tRawShared shared;
    shared.greenDone.assign(static_cast<std::size_t>(nGreen), -1);
    // The plan and the shared record are completed before any thread starts, and neither vector
    // changes size afterwards, so the threads can hold references into them.
    std::vector<tRawThread> plan(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        tRawThread& t = plan[static_cast<std::size_t>(i)];
        // With n = 6, thread 0 does red, threads 1 to 4 do green and thread 5 does blue. The green
        // threads start at rows 0 to 3 and step by 4, so together they cover each green row once.
        t.nChannel = i == 0 ? 0 : (i == n - 1 ? 2 : 1);
        t.nFirstRow = t.nChannel == 1 ? i - 1 : 0;
        t.nStep = t.nChannel == 1 ? nGreen : 1;
        t.nGreenIndex = t.nChannel == 1 ? i - 1 : -1;
    }
    // Every thread of the split is a helper of the parallel runner; one
    // that cannot be started cancels the operation, and the threads already
    // running stop at their next row.
    RunOnThreads(
        n, [&](int i) { SplitRawThreadProc(parms, job, geo, shared, plan[static_cast<std::size_t>(i)]); },
        [&](int nStarted) {
            if (nStarted < n)
                parms.SetCancelled();
        },
        job.nFailThreadStart);
    return Done(parms, job, parms.IsCancelled() ? OpnCancelled : OpnOk);
}

namespace {

// The job of a split whose results the operation queue made: the source is
// the operation's document.
std::optional<tSplitJob> JobOf(const tOpnThreadParms& parms)
{
    // A job made at launch is copied as it is, with its own targets. Otherwise one is built from
    // the queue's three results, and it is given up if one of them has no document.
    if (const tSplitJob* pJob = OpnJob<tSplitJob>(parms))
        return *pJob;
    const tSplitResults* pResults = parms.m_Data.Get<tSplitResults>();
    if (!pResults || !parms.m_pDocument)
        return std::nullopt;
    const tSplitResults::tResult* r = pResults->results.data();
    if (!r[0].pData || !r[1].pData || !r[2].pData)
        return std::nullopt;
    tSplitJob job = MakeSplitJob(*parms.m_pDocument, *r[0].pData, *r[1].pData, *r[2].pData);
    // MakeSplitJob knows nothing of views, so they are added here; without this the messages would
    // go to the operation's own view.
    job.targets = {r[0].nView, r[1].nView, r[2].nView};
    return job;
}

}  // namespace

tOpnResult SplitProc(tOpnThreadParms& parms)
{
    const std::optional<tSplitJob> job = JobOf(parms);
    // With no job there are no known red and green views, so the failure is just returned, without
    // passing through Done.
    return job ? SplitColour(parms, *job) : OpnFailed;
}

tOpnResult SplitRawProc(tOpnThreadParms& parms)
{
    const std::optional<tSplitJob> job = JobOf(parms);
    // The raw split finds its job in the same way as SplitProc; only the operation it starts
    // differs.
    return job ? SplitRaw(parms, *job) : OpnFailed;
}
