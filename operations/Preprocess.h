#pragma once

#include "control/OpnThreadParms.h"
#include "imagedata/ImageData.h"

#include <array>
#include <functional>
#include <optional>
#include <string>

class CQuenMarkDocData;

// A Preprocess job, made at launch and not changed after: the image, the
// calibration frame (a dark frame is subtracted, any other frame divides as
// a flat field) and the result, which has the image's geometry. The
// launcher makes sure the image data of both the image and the frame are
// in memory before it makes the job.
struct tPreprocessJob {
    const CImageData* pSource = nullptr;
    const CImageData* pFrame = nullptr;
    tImageType nFrameType = ImgDarkFrame;
    CImageData* pResult = nullptr;
    std::string strResultTitle;
    int nFailThreadStart = -1;  // test hook: a row thread that cannot start
};

// The job of a result document. ensureLoaded is the document's own
// EnsureImageData (pixels read back from its file when they were
// released); it runs for the image and for the frame, and when either
// cannot be loaded there is no job.
std::optional<tPreprocessJob> MakePreprocessJob(CQuenMarkDocData& result, CQuenMarkDocData& source,
                                                CQuenMarkDocData& frame,
                                                const std::function<bool(CQuenMarkDocData&)>& ensureLoaded);

// The levels of a flat field's red, green and blue (the 99.999 percentile
// of each channel over the middle 90% of the frame, a Bayer flat read
// demosaiced without black offsets and multipliers); a one-channel flat
// has its single level in all three.
std::array<double, 3> ComputeFlatLevels(const CImageData& flat);

// True when source, frame and result have the same size, channels and
// sample width and every row holds all its samples.
bool PreprocessRowsReady(const tPreprocessJob& job);

// The whole operation: rows; returns the outcome. The
// result's dark-subtracted or flat-fielded mark is the done handler's.
tOpnResult Preprocess(tOpnThreadParms& parms, const tPreprocessJob& job);

// The worker procedure: its data is a tPreprocessJob.
tOpnResult PreprocessProc(tOpnThreadParms& parms);
