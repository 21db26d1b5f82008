#pragma once

#include "registration/stars/CentroidAry.h"
#include "registration/matching/MatchSettings.h"
#include "registration/matching/MatchStars.h"
#include "registration/matching/RegisterDevParms.h"

#include "imagedata/Mask.h"

#include <cstdint>
#include <vector>

class IOpnInterrupt;

// The matching settings of a registration parameter block, with the
// derived tolerance.
tMatchSettings MatchSettingsFrom(const tRegisterDevParms& parms);

// The stars of an image as matching sees them (same rows and positions).
CMatchStars MatchStarsFrom(const CCentroidAry& stars);
// And back: matching's stars as an image's located stars.
CCentroidAry CentroidsFrom(const CMatchStars& stars);

// A crop mask as matching sees it: the image's size and the pixels inside.
CMatchMask MatchMaskFrom(const CMask& mask);

// The combined star field of a reference group: the stars of its images at
// their offsets in group coordinates, the densest image first, and the
// area their crop masks cover. Positions are relative to the field's origin.
class CReferenceField {
public:
    // The field's top-left corner in group coordinates and its size; no
    // stars, nothing covered.
    void SetOrigin(int32_t nRow, int32_t nCol, int32_t nRows, int32_t nCols);

    // Adds the stars of one image (offset = its origin in group
    // coordinates) that lie outside the area already covered; of two stars
    // within 2 pixels of each other the brighter stays. False when cancelled.
    bool AddStars(const CCentroidAry& stars, int32_t nOffsetRow, int32_t nOffsetCol, IOpnInterrupt* pInterrupt);

    // Adds an image's crop mask to the covered area. bAdded: it covered new
    // pixels; bLarge: more than a tenth of the area covered before. False
    // when cancelled (nothing changed then).
    bool CountOverlap(const CMask& mask, int32_t nOffsetRow, int32_t nOffsetCol, bool& bAdded, bool& bLarge,
                      IOpnInterrupt* pInterrupt);

    bool IsCovered(int32_t nRow, int32_t nCol) const;

    int32_t OriginRow() const { return m_nOriginRow; }
    int32_t OriginCol() const { return m_nOriginCol; }
    int32_t Rows() const { return m_nRows; }
    int32_t Cols() const { return m_nCols; }
    int64_t CoveredArea() const { return m_nCoveredArea; }
    const CCentroidAry& Stars() const { return m_Stars; }
    // The covered area as a mask of the field.
    CMatchMask CoveredMask() const;

private:
    int32_t m_nOriginRow = 0;
    int32_t m_nOriginCol = 0;
    int32_t m_nRows = 0;
    int32_t m_nCols = 0;
    int64_t m_nCoveredArea = 0;
    CCentroidAry m_Stars;
    std::vector<std::vector<int32_t>> m_covered;   // span boundaries per field row
};
