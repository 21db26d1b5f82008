/*
 * Sets the documents' marks from the outcome of a finished Calibrate or Preprocess worker.
 */
#include "operations/OpnDone.h"

#include "documents/DocData.h"

void ApplyCalibrateDone(CQuenMarkDocData& result, CQuenMarkDocData* pReference, tOpnResult outcome)
{
    result.m_bCalibrated = outcome == OpnOk;
    if (pReference)
        pReference->m_bRequired = false;
}

void ApplyPreprocessDone(CQuenMarkDocData& result, const CQuenMarkDocData& source, tImageType frameType,
                         tOpnResult outcome)
{
    // The source's marks are taken over before the outcome is tested, so a failed or cancelled run
    // has them too.
    result.m_bDarkSubtracted = source.m_bDarkSubtracted;
    result.m_bFlatFielded = source.m_bFlatFielded;
    if (outcome != OpnOk)
        return;
    if (frameType == ImgDarkFrame)
        result.m_bDarkSubtracted = true;
    else
        result.m_bFlatFielded = true;
    result.SetImageModified(true, ModifiedMetrics, false);
}
