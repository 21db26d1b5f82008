#pragma once

#include "control/OpnThreadParms.h"
#include "imagedata/ImageRect.h"

#include <string>

class CImageData;
class CImageDesc;
struct COpnParms;
class CQuenMarkDocData;

// A Rotate/Flip job, made at launch: the source (only read), the quarter
// turns clockwise (0 to 3) and the flip across the vertical centre line
// that follows, and the result, set up by SetUpRotateFlipResult.
struct tRotateFlipJob {
    const CImageData* pSource = nullptr;
    int nAngle = 0;
    bool bFlip = false;
    CImageData* pResult = nullptr;
    std::string strResultTitle;
};

tRotateFlipJob MakeRotateFlipJob(CQuenMarkDocData& result, const CQuenMarkDocData& source);

// The source position (row, column) of result pixel (i, j) for the data
// box rows R0 .. R1 - 1, columns C0 .. C1 - 1.
void RotateFlipSourcePos(const tImageRect& box, int nAngle, bool bFlip, int i, int j, int& nRow, int& nCol);

// The Bayer pattern of a raw image turned and flipped: the colours of the
// source cells that land on the result's first two pixels. -1 for a source
// without pattern.
int RotateFlipBayerPattern(int nSourcePattern, const tImageRect& box, int nAngle, bool bFlip);

// The result's description, made at launch before the result is shown: the
// source's trimmed to its data box, height and width exchanged for quarter
// and three-quarter turns, and a raw image's pattern turned with it.
void SetUpRotateFlipResult(CImageDesc& desc, const CImageData& source, int nAngle, bool bFlip);

// The whole operation: rows; returns the outcome.
tOpnResult RotateFlip(tOpnThreadParms& parms, const tRotateFlipJob& job);

// The worker procedure: its data is a tRotateFlipJob.
tOpnResult RotateFlipProc(tOpnThreadParms& parms);
