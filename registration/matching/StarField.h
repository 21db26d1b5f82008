#pragma once

#include "imagedata/Mask.h"
#include "registration/stars/CentroidAry.h"

#include <cstdint>
#include <utility>

class IOpnInterrupt;

// The combined star field of a reference group: the stars of several
// reference images, each at its offset in group coordinates, merged into one
// array, with a mask of the field pixels that the images' crop masks cover.
// Positions are relative to the field's origin. Images are added in order of
// decreasing star density: an area that an earlier image covers keeps that
// image's stars only.
class CStarField {
public:
    // Origin (row, column) of the field in group coordinates and its size.
    // The stars get one empty row per field row; the mask covers nothing.
    void SetOrigin(std::pair<int, int> origin, int nRows, int nCols);

    // True when the star, at the image offset (row, column), lies on a field
    // pixel already covered.
    bool IsMasked(const CStarInfo& star, std::pair<int, int> offset) const;

    // Adds the stars of one image at its offset, except those on covered
    // pixels; of two stars within 2 pixels the brighter stays. False when
    // cancelled (the rows added so far stay).
    bool AddStars(const CCentroidAry& src, std::pair<int, int> offset, IOpnInterrupt* pInterrupt);

    // Adds an image's crop mask to the covered pixels. bAdded: some pixel was
    // not covered before; bLarge: the new pixels are more than a tenth of
    // the area covered before. False when cancelled: both flags false and
    // the covered pixels unchanged.
    bool CountOverlap(const CMask& imageMask, std::pair<int, int> offset, bool& bAdded, bool& bLarge,
                      IOpnInterrupt* pInterrupt);

    std::pair<int, int> GetOrigin() const { return m_Origin; }
    int GetRows() const { return m_nRows; }
    int GetCols() const { return m_nCols; }
    std::int64_t GetCoveredArea() const { return m_nCovered; }
    const CCentroidAry& Stars() const { return m_Stars; }
    // The covered pixels: a mask of the field's size whose spans are
    // ascending, apart and never empty.
    const CMask& Mask() const { return m_Mask; }

private:
    std::pair<int, int> m_Origin{0, 0};
    int m_nRows = 0;
    int m_nCols = 0;
    std::int64_t m_nCovered = 0;
    CCentroidAry m_Stars;
    CMask m_Mask;
    // Every star the field was given has its rounded column within
    // kColumnSlack of its centroid column, so that a star far left in a row
    // in rounded columns is far from any point in true distance too, and
    // the separation search can pass such stars over.
    bool m_bNearSearch = true;
};
