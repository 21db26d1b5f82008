#pragma once

#include "documents/OpnParms.h"
#include "imagedata/ImageData.h"
#include "imagefiles/FITSDesc.h"
#include "imagefiles/FITSParms.h"
#include "registration/stars/CentroidAry.h"
#include "registration/displacement/DisplaceFn.h"
#include "registration/transform/RegMap.h"
#include "registration/transform/ShiftMx.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One raw-parameter candidate: a Bayer pattern index (-1 none) and the red,
// green and blue multipliers (0 unset).
struct tRawParms {
    double dBayerPattern = -1.0;
    double dMult[3] = {0.0, 0.0, 0.0};
};

// Change marks of a document (SetImageModified).
enum : unsigned {
    ModifiedImage = 0x01,    // pixels or FITS header
    ModifiedMetrics = 0x10,  // stars, masks, offsets, raw parameters, display settings
};

// The data of one image document, without any window: what the operation
// workers, the metrics file and the file code read and write. The GUI
// document derives from it and adds the framework's parts (views, commands,
// the file dialogs); workers and tests use this class alone.
//
// Everything here belongs to the document; the pointers to other documents
// (registration reference, view partners) refer to documents it does not
// own, and are cleared by the document that goes.
//
// Threads: the GUI thread owns it. A running operation writes the stars,
// the stars mask, the registration data and the operation parameters of the
// documents taking part (m_bInOperation); the GUI refuses the commands that
// would touch them meanwhile. The star count may be read at any time.
class CQuenMarkDocData {
public:
    CQuenMarkDocData() = default;
    CQuenMarkDocData(const CQuenMarkDocData&) = delete;
    CQuenMarkDocData& operator=(const CQuenMarkDocData&) = delete;
    virtual ~CQuenMarkDocData() = default;

    // Identity and state
    int m_nImageIndex = -1;            // entry in the images array, -1 until registered
    std::string m_strName;             // the name in messages: result title or full path
    std::filesystem::path m_PathName;  // the file opened from or saved to; empty for a new result
    bool m_bImageLoaded = false;
    bool m_bRequired = false;  // a running script or multi-image operation needs it
    bool m_bDisplayFromMetrics = false;
    bool m_bReloading = false;
    bool m_bInOperation = false;
    bool m_bCloseAfterOpn = false;
    bool m_bResult = false;  // made by an operation other than Preprocess

    // Change marks. m_bModified is the document's overall modified flag.
    bool m_bModified = false;
    bool m_bImageModified = false;
    bool m_bMetricsModified = false;

    // The image: description, pixels, crop and stars masks, statistics.
    // Null until the document is opened or set up as a result.
    std::unique_ptr<CImageData> m_pImageData;
    // The FITS header (every loaded document has one) and FITS settings.
    std::unique_ptr<CFITSDesc> m_pFITSDesc;
    CFITSParms m_FITSParms;

    // Saving
    int m_nJPEGQuality = 75;
    bool m_bWholeImageOnly = false;  // no part of the image may be saved alone (a deep Bayer image)

    // Located stars
    bool m_bStarsLocated = false;
    CCentroidAry m_Stars;

    // Registration. The displacement function refers to the map, so it is
    // declared after it and goes first.
    CQuenMarkDocData* m_pRefDoc = nullptr;  // reference of the registration, not owned
    bool m_bHasRegMap = false;
    std::unique_ptr<CRegMap> m_pRegMap;           // the registration map, owned
    CShiftMx m_ShiftMx;                           // local shifts beyond the map
    std::unique_ptr<CDisplaceFn> m_pDisplaceFn;   // of a Register result
    int m_rcRegistered[4] = {0, 0, 0, 0};         // top, left, bottom, right in the reference frame
    int m_ptRegOffset[2] = {0, 0};                // row, column offset in the reference frame
    std::vector<CQuenMarkDocData*> m_RegRefDocs;  // reference documents of the map, not owned
    bool m_bHasRegRefDocs = false;                // the map was built against m_RegRefDocs

    // Calibration history of the pixels
    bool m_bDarkSubtracted = false;
    bool m_bFlatFielded = false;
    bool m_bCalibrated = false;

    // Views that show this document with others; not owned.
    CQuenMarkDocData* m_pBlueDoc = nullptr;
    CQuenMarkDocData* m_pGreenDoc = nullptr;
    CQuenMarkDocData* m_pDiffRefDoc = nullptr;

    // Operation parameters and whether the program's defaults were copied in.
    COpnParms m_OpnParms;
    bool m_bStarParmsSet = false;
    bool m_bMatchParmsSet = false;
    bool m_bRegParmsSet = false;

    // Raw images
    int m_nRawKind = 0;  // greyscale open mode recorded: 0 none, 1 normal, 2 raw
    bool m_bCameraRaw = false;
    tRawParms m_RawParms[5];

    // Marks changes: bit ModifiedImage sets m_bImageModified, ModifiedMetrics
    // m_bMetricsModified (only when bChanged). Never clears either; saves do.
    // Returns true when the metrics should be written now: bWriteNow was
    // given, metrics are pending and the document has a file. The caller
    // writes them and then calls MetricsWritten.
    bool SetImageModified(bool bChanged, unsigned nWhat, bool bWriteNow);
    // After the metrics file was written: metrics no longer pending, and the
    // overall flag follows the image flag.
    void MetricsWritten();

    // The metrics file of an image file: its full name with ".qmx" appended
    // (M31.fit gives M31.fit.qmx). An empty path means the document's own;
    // empty when that is empty too.
    std::filesystem::path GetMetricsFileName(const std::filesystem::path& path = {}) const;

    // Empties the stars and clears m_bStarsLocated.
    void ClearStars();
    // Forgets the registration against the reference: shift grid, map flag,
    // reference list.
    void ClearRegistration();

    // The first time an operation runs on the document, its parameters come
    // from the program's defaults; a document that already has its own keeps
    // them. Each sets its mark.
    void EnsureStarParms(const COpnParms& defaults);
    void EnsureMatchParms(const COpnParms& defaults);
    void EnsureRegParms(const COpnParms& defaults);
};
