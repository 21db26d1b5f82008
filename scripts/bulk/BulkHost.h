#pragma once

#include "imagedata/ImageRect.h"

#include <string>
#include <vector>

class CQuenMarkDocData;
class CScriptProcessor;
class IScriptHost;

// What the group and directory workers need of the application beyond the
// script host. The application implements it on its documents, images array
// and operation history; the workers call it from the operation worker
// thread while the GUI thread changes none of these.
class IBulkHost {
public:
    virtual ~IBulkHost() = default;

    // Identifier counter, message boxes, groups and the open documents.
    virtual IScriptHost& ScriptHost() = 0;
    // The processor of the running script or sequence; null when none runs.
    virtual CScriptProcessor* RunningProcessor() = 0;
    // The bounding box of the image's cropping mask in group coordinates.
    virtual tImageRect GroupRect(CQuenMarkDocData& doc) = 0;
    // The result of the latest valid Calibrate of the source onto the
    // reference with the current interpolation and the same linear choice;
    // null when there is none.
    virtual CQuenMarkDocData* FindCalibration(CQuenMarkDocData& source, CQuenMarkDocData& ref, bool bLinear) = 0;
    // The group of the images array's first entry of that path; -1 none.
    // The worker passes canonical paths; the paths are compared exactly
    // after canonicalisation, so two files whose names differ only in case
    // are two files.
    virtual int GetGroupOfPath(const std::string& strPath) = 0;
    // Every loaded image that the calibration frame can be applied to, in
    // the application's order.
    virtual std::vector<CQuenMarkDocData*> CompatibleDocuments(CQuenMarkDocData& frame) = 0;
};
