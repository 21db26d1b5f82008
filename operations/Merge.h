#pragma once

#include "control/OpnThreadParms.h"

#include <array>
#include <string>

class CImageData;
class CImageDesc;
class CQuenMarkDocData;

// A Merge to RGB job, made at launch: the red, green and blue sources (null
// for a missing channel; only read) and the three-channel result, whose
// rectangle is the sources' common data rectangle.
struct tMergeJob {
    std::array<const CImageData*, 3> sources{nullptr, nullptr, nullptr};  // red, green, blue
    int nInterpolation = 1;                                               // demosaicing of Bayer sources
    CImageData* pResult = nullptr;
    std::string strResultTitle;
};

tMergeJob MakeMergeJob(CQuenMarkDocData& result, const CQuenMarkDocData* pRed, const CQuenMarkDocData* pGreen,
                       const CQuenMarkDocData* pBlue);

// The physical height and width of a merged image: its height over its x
// resolution and its width over its y resolution, 0 where the resolution is
// 0.
struct tPhysicalSize {
    double dHeight = 0.0;
    double dWidth = 0.0;
};
tPhysicalSize MergePhysicalSize(const CImageDesc& desc);

// The whole operation: rows and failure message; returns the outcome.
tOpnResult Merge(tOpnThreadParms& parms, const tMergeJob& job);

// The worker procedure: its data is a tMergeJob.
tOpnResult MergeProc(tOpnThreadParms& parms);
