#pragma once

#include "control/OpnThreadParms.h"

#include <string>

class CImageData;
class CQuenMarkDocData;

// A Capture Display job, made at launch: the source whose display is
// captured (its display cache may be filled on the way), the result (8-bit,
// sized to the source's crop-mask box, 3 channels for a raw image shown in
// colour, else the source's channel count), the demosaicing method of the
// reads (the image's method for a raw image, else 3) and the source position
// of the result's pixel (0, 0): the first row and column of the source's
// crop-mask box.
struct tCaptureDisplayJob {
    CImageData* pSource = nullptr;
    CImageData* pResult = nullptr;
    int nInterpolation = 3;
    int nRowOffset = 0;
    int nColOffset = 0;
    std::string strResultTitle;
    int nFailThreadStart = -1;  // test hook: a row thread that cannot start
};

// The job of a result document whose source is given.
tCaptureDisplayJob MakeCaptureDisplayJob(CQuenMarkDocData& result, CQuenMarkDocData& source);

// Rows a cached source lets the worker draw itself before any row thread
// starts: the result rows whose source rows the display cache has filled
// completely (nCachedRow is the last such source row, -1 for none), all of
// them when fewer than 40 would be left to the threads, never fewer than 0.
int CaptureDisplayOwnRows(bool bCacheInUse, int nCachedRow, int nRowOffset, int nResultRows);

// Row threads for the rows left after the worker's own: at most 8, one per
// processor, none without a row.
int CaptureDisplayThreads(int nProcessors, int nRowsLeft);

// The read flags of the display: every colour channel, demosaiced for a
// raw image shown in colour.
unsigned CaptureDisplayFlags(const CImageData& source);

// The whole operation; OpnOk or OpnCancelled.
tOpnResult CaptureDisplay(tOpnThreadParms& parms, const tCaptureDisplayJob& job);

// The worker procedure: its data is a tCaptureDisplayJob.
tOpnResult CaptureDisplayProc(tOpnThreadParms& parms);
