#pragma once

#include "control/OpnThreadParms.h"
#include "imagedata/Mask.h"
#include "registration/stars/CentroidAry.h"

#include <memory>
#include <string>

class CImageData;
class CQuenMarkDocData;

// The stars and stars mask that Crop/Pad carries into its result. The
// worker fills it; the done handler moves it into the result document, so
// that no worker writes a document the view is drawing.
struct tCropPadCarry {
    bool bStars = false;
    CCentroidAry stars;
    bool bStarsMask = false;
    CStarsMask starsMask;
};

// A Crop/Pad job, made at launch: the source (only read), the stars of the
// source's document, and the result image whose size and origin are the
// requested rectangle. carry is the worker's output.
struct tCropPadJob {
    const CImageData* pSource = nullptr;
    const CCentroidAry* pSourceStars = nullptr;  // null when the source has no located stars
    CImageData* pResult = nullptr;
    std::string strResultTitle;
    std::shared_ptr<tCropPadCarry> carry = std::make_shared<tCropPadCarry>();
};

tCropPadJob MakeCropPadJob(CQuenMarkDocData& result, const CQuenMarkDocData& source);

// Copies the stars and the stars mask of the source inside the rectangle
// (source coordinates) into the carry, shifted so that the rectangle's
// corner becomes the origin. A cancel leaves the carry empty.
void CopyStarsAndMask(tCropPadCarry& carry, const tImageRect& rc, const CCentroidAry* pStars, const CImageData& source,
                      IOpnInterrupt* pInterrupt);

// The done handler's part: the carried stars and mask become the result
// document's.
void ApplyCropPadCarry(CQuenMarkDocData& result, tCropPadCarry& carry);

// The whole operation: rows, stars and failure message; returns the
// outcome.
tOpnResult CropPad(tOpnThreadParms& parms, const tCropPadJob& job);

// The worker procedure: its data is a tCropPadJob.
tOpnResult CropPadProc(tOpnThreadParms& parms);
