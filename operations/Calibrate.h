#pragma once

#include "control/OpnThreadParms.h"

#include <cstdint>
#include <string>
#include <vector>

class CImageData;
class CQuenMarkDocData;

// A Calibrate job, made at launch and not changed after. The result image
// has the source's description trimmed to the source's data box: result
// pixel (r, c) is source pixel (r + result origin row - source origin row,
// c + result origin column - source origin column).
struct tCalibrateJob {
    const CImageData* pSource = nullptr;
    const CImageData* pReference = nullptr;
    CImageData* pResult = nullptr;
    bool bLinearOnly = false;  // linear stretch instead of histogram matching
    int nInterpolation = 1;    // demosaicing of a Bayer source's rows
    std::string strResultTitle;
    int nFailThreadStart = -1;  // test hook: a row thread that cannot start
};

// The job of a result document whose source and reference are given.
tCalibrateJob MakeCalibrateJob(CQuenMarkDocData& result, const CQuenMarkDocData& source,
                               const CQuenMarkDocData& reference);

// Fewest paired samples from which tables are built.
inline constexpr std::int64_t kMinCalibrationPairs = 1000;

// The transfer tables: one per channel (3) or one (grey or luminance);
// entry j is the output level, in the source's scale, of source level j.
using tTransferTables = std::vector<std::vector<double>>;

// Samples the overlap of the source (its whole rectangle) with the
// reference's data rectangle, in passes of about a thousandth of the rows
// and columns each, until 1,000,000 pairs or every row phase, and builds
// nTables tables of nLevels entries when at least kMinCalibrationPairs
// pairs were found. Returns the pair count, 0 when interrupted.
std::int64_t ComputeCalibrationTables(const CImageData& source, const CImageData& reference, int nTables,
                                      bool bLinearOnly, int nLevels, tTransferTables& tables,
                                      IOpnInterrupt* pInterrupt);

// The tables of given sampled levels: the building step alone, for the
// histograms src and ref (counts per level, equal totals) with R the ratio
// of the source's to the reference's maximum level.
std::vector<double> BuildTransferTable(const std::vector<std::uint64_t>& src, const std::vector<std::uint64_t>& ref,
                                       double R, bool bLinearOnly, int nSourceMax, int nLevels);

// The whole operation: sampling and rows; returns the outcome. Fewer than kMinCalibrationPairs pairs fail (the done
// handler tells the user), or are cancelled when a stop came first.
tOpnResult Calibrate(tOpnThreadParms& parms, const tCalibrateJob& job);

// The worker procedure: its data is a tCalibrateJob.
tOpnResult CalibrateProc(tOpnThreadParms& parms);
