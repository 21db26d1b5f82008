#pragma once

#include "control/OpnThreadParms.h"
#include "registration/stars/CentroidAry.h"
#include "registration/matching/MatchThread.h"
#include "registration/matching/MatchConversions.h"
#include "registration/matching/StarField.h"
#include "registration/transform/RegMap.h"
#include "registration/matching/RegisterDevParms.h"
#include "registration/transform/ShiftMx.h"

#include "imagedata/Mask.h"

#include <memory>
#include <optional>
#include <functional>
#include <vector>

// A registration found for an image: its map, its shift grid (positions in
// the image frame, shifts back from where the map puts a reference star to
// the image star), its rectangle in the reference frame and the reference
// field's origin in group coordinates.
struct tRegistration {
    std::unique_ptr<CRegMap> pRegMap;
    CShiftMx shiftMx;
    int rcRegistered[4] = {0, 0, 0, 0};  // top, left, bottom, right
    int ptRegOffset[2] = {0, 0};         // row, column
};

// What the registration-map worker reads and writes of an image document.
class IRegMapDoc {
public:
    virtual ~IRegMapDoc() = default;
    // Entry in the images array.
    virtual int ImageIndex() const = 0;
    virtual const CCentroidAry& Stars() const = 0;
    virtual const CMask& CropMask() const = 0;
    virtual int ImageWidth() const = 0;
    virtual int ImageHeight() const = 0;
    // Top-left corner of the image in group coordinates (row, column).
    virtual int OriginRow() const = 0;
    virtual int OriginCol() const = 0;
    virtual const tRegisterDevParms& MatchParms() const = 0;

    // The reference documents the map is built against.
    virtual void SetRegRefDocs(std::vector<IRegMapDoc*> docs) = 0;
    // Replaces the document's registration map, shift grid and rectangle.
    virtual void StoreRegistration(tRegistration&& registration) = 0;
};

// The group of each image of the images array.
class IImageGroups {
public:
    virtual ~IImageGroups() = default;
    // The group of the image at nImageIndex; nothing when the index lies
    // outside the array.
    virtual std::optional<int> GroupOf(int nImageIndex) const = 0;
};

// The data of a queued registration-map operation: the open documents of
// the reference group (the worker takes the list over), the image to
// register and the images array.
struct tBuildRegMapData {
    std::vector<IRegMapDoc*> refDocs;
    IRegMapDoc* pTarget = nullptr;
    const IImageGroups* pGroups = nullptr;
};

// Test hooks.
struct tBuildRegMapOptions {
    // Simulates a matching thread that cannot be started (the parallel
    // runner's hook): 0 or 1; -1 none.
    int nFailThreadStart = -1;
    // Called by each matching thread (0 the image as it is, 1 mirrored) when
    // its search has ended, before the worker is told: lets a test hold one
    // orientation back.
    std::function<void(int)> beforeThreadEnds;
};

// Builds the reference group's combined star field from its documents, the
// densest first. usedDocs gets the documents that added area; dDensity the
// density of the last of them that added more than a tenth of new area.
// False when cancelled or when no document has stars.
bool BuildReferenceField(const std::vector<IRegMapDoc*>& refDocs, CStarField& field, std::vector<IRegMapDoc*>& usedDocs,
                         double& dDensity, IOpnInterrupt* pInterrupt);

// Stores the winning match in the target document: the grid and map back
// in the true image frame (for a mirrored match), the rectangle the image
// covers in the reference frame, and the grid re-based on the map. Nothing
// is stored unless all of it could be computed; false then.
bool ApplyMatch(tMatchThreadParms& winner, const CMask& cropMask, int nImageWidth, int nImageHeight,
                int nFieldOriginRow, int nFieldOriginCol, IRegMapDoc& target);

// The registration-map worker: matches the target document's stars against
// the reference group's field, unchanged and mirrored at once, and stores
// the first accepted match. Posts step progress while it works and leaves
// its done message (result, reference group) in the block's m_DoneMsg for
// the operation runner to post.
tOpnResult BuildRegMap(tOpnThreadParms& parms, tBuildRegMapData& data, const tBuildRegMapOptions& options = {});

// The worker procedure: its data is a tBuildRegMapData.
tOpnResult BuildRegMapProc(tOpnThreadParms& parms);
