#pragma once

#include "registration/matching/MatchRecords.h"
#include "registration/matching/MatchSettings.h"
#include "registration/matching/MatchStars.h"
#include "registration/transform/PolyXform.h"
#include "registration/transform/ShiftMx.h"
#include "registration/matching/StarMatch.h"
#include "registration/matching/VoteGrid.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <utility>
#include <vector>

// The four transforms of a registration map as matching fits them: an
// affine forward transform (reference frame to image), its exact inverse,
// and a second pair of the order the match chose (1 or 2), the second
// reverse one fitted separately.
struct tMatchXforms {
    CPolyXform forward{1};
    CPolyXform reverse{1};
    CPolyXform forward2{1};
    CPolyXform reverse2{1};
};

// The record of one matching thread. The worker makes two: the image's
// stars as they are, and mirrored left to right.
struct tMatchThreadParms {
    bool bMirrored = false;
    const tMatchSettings* pSettings = nullptr;
    // The reference group's combined field (shared, read only).
    tMatchSide ref;
    // The image's stars and crop mask in this thread's frame; the mask's
    // size is the image's.
    tMatchSide image;
    CMatchProgress* pProgress = nullptr;
    // The thread's interrupt check: its own stop flag, then the operation's.
    IOpnInterrupt* pInterrupt = nullptr;
    // Threads that the matching thread's own steps may spread their work
    // over (the results do not depend on it).
    int32_t nThreads = 1;

    // Results: whether an accepted match was found, its shift grid (in this
    // thread's image frame) and transforms, and the centre and radius of the
    // accepted candidate in the image.
    bool bSuccess = false;
    CShiftMx shiftMx;
    tMatchXforms xforms;
    CVector centre;
    double dRadius = 0.0;

    int32_t ImageRows() const { return image.pMask->Rows(); }
    int32_t ImageCols() const { return image.pMask->Cols(); }
};

// The body of a matching thread: passes over growing brightness bands,
// matching neighbour-star sets, building candidate maps and refining the
// largest ones until one is accepted. Sets the record's results.
void MatchThreadProc(tMatchThreadParms& parms);

// Whether a candidate map of nPairs pairs is tried in pass nPass (0..10),
// nMinSize being the pass's minimum map size and nFewerStars the smaller of
// the two sides' star counts for the pass. Maps of 8 pairs or more always
// are; smaller ones in the last pass when the minimum size allowed them, or
// once the passes have used enough stars for so few pairs to mean a match.
// The maps come largest first, so a refused one ends the pass's candidates.
bool TrySmallMap(int64_t nPairs, int32_t nPass, int32_t nMinSize, int64_t nFewerStars);

// Fits the second forward and reverse transforms to a candidate's pairs:
// quadratic from 100 pairs on (affine when the quadratic fit fails), else
// affine; the first reverse transform becomes the inverse of the first
// forward one. False when no forward fit could be made.
bool FitSecondTransforms(tMatchXforms& xf, const CBasedVectorLst& pairs);

using tCellList = std::list<std::pair<int, int>>;

// Checks a candidate map with all the stars: lays a shift grid over the
// image, measures each cell's local shift with a vote grid and decides
// acceptance, repeating with fewer, brighter stars while that helps. True
// when accepted; the record's grid holds the result.
bool RefineMatch(tMatchThreadParms& parms, const CMapBuildLst& candidate, double dProportion, double dScaledRefDensity,
                 bool bManyPairs, bool& bDistortion);

struct tBuildCounts {
    int32_t nMeasured = 0;
    int32_t nGood = 0;
    int32_t nWithPairs = 0;
    int32_t nWithoutPairs = 0;
};

// Whether a build measured enough of the cells that had stars: at least
// the proportion of those with pairs, or for few measured cells few cells
// in all.
bool EnoughCellsMeasured(const tBuildCounts& counts, double dProportion);

// Measures the cells of a freshly laid-out grid, outward from the start
// point, on stars laid out for searching (the lists' copies do not change
// while the grid is built). True when enough cells were measured.
bool BuildShiftMx(const CStarRowIndex& imageStars, const CStarRowIndex& movedRef, CBucketAry& votes, CShiftMx& grid,
                  const CVector& start, int32_t nDefaultRadius, int32_t nRadiusLimit, tBuildCounts& counts,
                  double dProportion, tCellList& unmeasured, double dScaleFactor, const tMatchSettings& settings,
                  CMatchProgress* pProgress, IOpnInterrupt* pInterrupt);

// Once a match is decided: every measured cell of the record's grid gets its
// shift again from its star pairs themselves (all the image's stars in the
// cell, each paired with the one moved reference star where the local
// shift puts it), the pairs weighted by the square of the fainter star's
// brightness; the decisions made on the vote's shifts stand.
void SharpenMeasuredCells(tMatchThreadParms& parms);

// Working storage of FindPairs, kept by a caller that measures many cells:
// the cell's image stars with their expected shifts and rounded expected
// positions, and the moved reference stars they can reach, by row.
struct tPairScratch {
    struct tImageStar {
        tMatchPoint centroid;
        CVector e;
        int64_t nRow = 0;
        int64_t nCol = 0;
        double dBrightness = 0.0;
    };
    struct tRefStar {
        int32_t nCol = 0;
        tMatchPoint centroid;
    };
    std::vector<tImageStar> image;
    std::vector<tRefStar> ref;
    std::vector<size_t> refRowStart;
};

// Pairs the image stars of one cell with nearby moved reference stars by
// voting, widening the radius until a peak is accepted; the cell becomes
// measured then.
void FindPairs(const CStarRowIndex& imageStars, const CStarRowIndex& movedRef, const tMatchRect& rcCell,
               const CPolyXform* pLocal, int32_t nStartRadius, int32_t nStep, int32_t nMaxRadius, int32_t nLimit,
               int32_t nRefLevel, int32_t nImageLevel, double dMinRatio, int32_t nNeeded, CBucketAry& votes,
               CShiftVector& cell, tPairScratch& scratch);

struct tAcceptResult {
    bool bAccepted = false;
    bool bDistortion = false;
    bool bStop = false;
    bool bRevert = false;
};

// The acceptance test of a built grid against the previous one.
tAcceptResult AcceptRegistration(const CMapBuildLst& candidate, const tMatchXforms& xforms, CShiftMx& grid,
                                 const CShiftMx& previous, const CVector& centre, int32_t nPrevRejected,
                                 int32_t nPrevMeasured, bool bPrevAccepted, int32_t nImageWidth);

// How well an accepted map explains the stars of both frames where they
// overlap: each image star is carried by the shift grid to where its
// reference star should lie, among the reference stars moved into the image
// by the second forward transform.
// The image stars are counted on a sample, every k-th of those in the
// image mask so that about kAgreementSample remain (all of them in smaller
// fields); the brightest are all examined.
struct tStarAgreement {
    int32_t nImageStars = 0;    // sampled image stars whose reference position lies in the reference mask
    int32_t nRefStars = 0;      // reference stars moved inside the image mask
    int32_t nPaired = 0;        // of the sampled overlap stars, those with a moved reference star within the radius
    double dChancePaired = 0;   // the pairs expected by chance: the mean count with the carried positions
                                // moved well off, four ways
    double dRms = 0;            // RMS distance of the paired stars
    int32_t nBright = 0;        // the brightest image stars of the overlap (at most kAgreementBright)
    int32_t nBrightPaired = 0;  // those of them paired
};

// The order of a list of stars by descending brightness, stars of equal
// brightness in their list order: the order a stable sort leaves. Sorted
// as far as asked, a few hundred stars at a time, so that finding the
// brightest few of a large list does not sort all of it. The list must
// outlive the order and not change.
class CBrightnessOrder {
public:
    explicit CBrightnessOrder(const std::vector<const tMatchStar*>& stars);
    // The list index of the n-th brightest star (n below the list's size).
    size_t operator[](size_t n);

private:
    const std::vector<const tMatchStar*>& m_stars;
    std::vector<size_t> m_order;
    size_t m_nSorted = 0;
    bool m_bPlain = false;
};

// Measures the agreement of the record's transforms and shift grid with the
// stars within dRadius image pixels. Empty when cancelled.
std::optional<tStarAgreement> MeasureStarAgreement(const tMatchThreadParms& parms, double dRadius);

// What an accepted map must explain. Within kAgreementRadius image pixels,
// the stars of the overlap are paired far beyond chance: by kAgreementSigmas
// standard deviations of the chance count, and so are the brightest of them,
// which both frames show whatever their depth and noise; of these at least
// kAgreementBrightShare are paired. Frames of one sky
// pair most of their stars within a fraction of a pixel, even when most of
// their faint detections are noise; a chance alignment of unrelated fields,
// which can pass the grid's tests on a few cells, pairs no more than chance
// does.
inline constexpr double kAgreementRadius = 1.5;
inline constexpr double kAgreementSigmas = 4.0;
inline constexpr int32_t kAgreementBright = 100;
inline constexpr size_t kAgreementSample = 4000;
inline constexpr double kAgreementBrightShare = 0.15;
bool ExplainsStars(const tStarAgreement& agreement);
