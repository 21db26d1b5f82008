#pragma once

#include "control/OpnThreadParms.h"

#include <string>
#include <vector>

class CImageData;
class CQuenMarkDocData;

// The combine functions, in the order of the Combine dialog's buttons.
enum tCombineFn : int {
    CombineAverage = 0,
    CombineMax = 1,
    CombineMin = 2,
    CombineMedian = 3,
    CombineMedianMean = 4,
    CombineSum = 5,
    CombineDifference = 6,
    CombineAbsDifference = 7,
    CombineOverlay = 8,
};

// Rectangle rules of a result made from several images.
enum : int {
    CombineUnion = 2,
    CombineIntersection = 3,
};

// One source of a combine: its image (only read) and weight as requested.
struct tCombineSource {
    const CImageData* pImage = nullptr;
    double dWeight = 1.0;
};

// A Combine job, made at launch and not changed after: the sources in
// combining order, the request's parameters and the result image, whose
// description, size and origin are already set. The worker writes the
// result's samples, its crop mask and its last available row, nothing else.
struct tCombineJob {
    std::vector<tCombineSource> sources;
    int nFunction = CombineAverage;
    int nRectMode = CombineUnion;
    bool bAbsWeights = false;
    int nInterpolation = 1;  // demosaicing of Bayer sources
    CImageData* pResult = nullptr;
    std::string strResultTitle;
    int nFailThreadStart = -1;  // test hook: a row thread that cannot start
    bool bGeneralRows = false;  // every row through the general code, for checking and measuring
                                // the faster paths against it
};

// The job of a result document: sources and weights in order, the
// parameters from the result's operation parameters.
tCombineJob MakeCombineJob(CQuenMarkDocData& result, const std::vector<const CQuenMarkDocData*>& sources);

// The weights the rows use. Relative weights are divided by their mean;
// a mean below 0.0001 in absolute value (the sum being what the Combine
// dialog checks) is refused: false. bWeighted tells whether any final
// weight differs from 1.
bool CombineFinalWeights(const tCombineJob& job, std::vector<double>& weights, bool& bWeighted);

// The function the rows compute: Median and Median/Mean of fewer than three
// sources are the Average.
int CombineEffectiveFunction(int nFunction, std::size_t nSources);

// Computes every result row on the row threads. Returns the outcome without
// posting anything but the row progress; bAnyData tells whether any pixel
// had source data.
tOpnResult CombineRows(tOpnThreadParms& parms, const tCombineJob& job, bool& bAnyData);

// The whole operation: rows and failure message; returns the outcome.
tOpnResult Combine(tOpnThreadParms& parms, const tCombineJob& job);

// The worker procedure: its data is a tCombineJob.
tOpnResult CombineProc(tOpnThreadParms& parms);
