#pragma once

#include "control/OpnThreadParms.h"
#include "registration/stars/StarImage.h"

#include <vector>

// Star location of one image: fills the target document's stars and the
// image's stars mask.
//
// Scanning threads (at most 8, and no more than the processor count, the
// strips and the rows) work through the image in a wavefront over column
// strips, one row of one strip at a time. Running units are always at least
// two strips apart, and a unit's regions stay within its strip and the
// largest star on either side, so that no two threads touch the same pixels
// and the stars found do not depend on the number of threads. Beside them,
// threads work units ahead of their turn against an untouched state map;
// a scanning thread takes such an outcome when nothing has touched its
// pixels since, which gives the same stars. The calling thread inserts
// each row's stars, strip by strip in a fixed order, once the row is done.
//
// The data number of the parameter block selects the mode: 0 full detection,
// nonzero the stars-mask mode, which measures the regions of the existing
// stars mask instead of searching the image.

// Test hooks.
struct tLocateStarsOptions {
    // Simulates a thread that cannot be started: 0 the first thread of the
    // run, 1 the first scanning thread, and so on; -1 none.
    int nFailThreadStart = -1;
};

// The stars mask of the image as span lists, one per row: ascending column
// boundaries where the mask is entered and left.
using tStarsMaskSpans = std::vector<std::vector<int>>;

// Runs star location on image for the document of parms: its stars and
// m_bStarsLocated, and its star-location parameters (m_OpnParms). maskSpans
// and bHasStarsMask are the image's stars mask and its flag: read in
// stars-mask mode, rebuilt from the stars found in both modes. Posts
// stars progress while running and returns the outcome; the operation
// runner (RunOpnWorker) posts the done message and sets the finished event.
tOpnResult LocateStars(tOpnThreadParms& parms, const IStarImage& image, tStarsMaskSpans& maskSpans, bool& bHasStarsMask,
                       const tLocateStarsOptions& options = {});

// The Locate Stars worker (operation OpnLocateStars) on the target
// document's image object: its stars mask is searched in stars-mask mode
// and rebuilt, and its m_bHasStarsMask set, in both modes.
tOpnResult LocateStarsProc(tOpnThreadParms& parms);

class CStarPrefetch;
// The same, taking the stars from pPrefetch when a folder run located them
// ahead on the same image (null: always located here). LocateStarsProc
// takes them from the program's folder prefetch.
tOpnResult LocateDocStars(tOpnThreadParms& parms, CStarPrefetch* pPrefetch);
