#pragma once

#include "control/OpnThreadParms.h"
#include "imagedata/ImageData.h"

class CQuenMarkDocData;

// What the GUI's done handlers change in the documents once a worker has
// ended. The workers only write the result's pixels, crop mask and last
// available row; the marks that views and commands read change here, on
// the GUI thread.

// Calibrate: the result is marked calibrated only when it succeeded; the
// reference is no longer needed by the operation whatever the outcome.
void ApplyCalibrateDone(CQuenMarkDocData& result, CQuenMarkDocData* pReference, tOpnResult outcome);

// Preprocess: the result starts with the image's dark-subtracted and
// flat-fielded marks; a completed run adds the mark of its frame's kind
// and marks the metrics changed.
void ApplyPreprocessDone(CQuenMarkDocData& result, const CQuenMarkDocData& source, tImageType frameType,
                         tOpnResult outcome);
