#pragma once

#include "imagedata/ImageDesc.h"

#include <memory>
#include <string>

class CQuenMarkDocData;
struct COpnParms;

// The requests that the launches of the group and directory operations queue
// as their operation's data (COpnData::Own). The worker copies what it needs
// at its start; the queue or the worker block frees the record.

// Calibrate every other open image of the reference image's group.
struct tCalibrateGroupParms {
    CQuenMarkDocData* pRefDoc = nullptr;  // not owned
    int bCloseOriginals = 0;
    int bLinearOnly = 0;
};

// Crop/Pad every open image of the operation document's group.
struct tCropPadGroupParms {
    CQuenMarkDocData* pRefDoc = nullptr;  // modes 1 to 3; null for 4 to 6
    std::unique_ptr<CImageDesc> pTarget;  // the geometry of modes 4 and 5
    int bCloseOriginals = 0;
    int nMode = 1;  // 1 match, 2 union, 3 intersection, 4 union of all, 5 intersection of all, 6 trim
};

// Apply the cropping mask of an image to every image file of a directory.
struct tMaskDirParms {
    CQuenMarkDocData* pMaskedDoc = nullptr;
    int bIncludeSubdirs = 0;
    std::string strDirectory;
};

// Register the images of a directory onto a reference group, or Preprocess
// the compatible open images or the images of a directory.
struct tBulkOpnParms {
    CQuenMarkDocData* pRefDoc = nullptr;   // Register: image of the reference group; Preprocess: the frame
    const COpnParms* pOpnParms = nullptr;  // Register: the reference's registration settings, not owned
    int bOption1 = 0;                      // Register: release each result; Preprocess: 1 open images, 0 the directory
    int bOption2 = 0;  // Register: apply the group's raw parameters; Preprocess of open images: close sources
    int bCloseResults = 0;
    int bSaveResults = 0;
    int bIncludeSubdirs = 0;
    std::string strSourceDir;
    std::string strDestDir;
};
