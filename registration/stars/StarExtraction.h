#pragma once

#include "registration/stars/StarInfo.h"
#include "registration/stars/StarImage.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

// The level block of one star-location run: percentile levels of the image
// (on the stretched scale when the run is stretched, except 25 and 75), the
// level range and the flags that steer detection.
struct tStarLevels {
    int nP01 = 0, nP10 = 0, nP25 = 0, nP50 = 0, nP75 = 0, nP90 = 0, nP99 = 0, nP9999 = 0, nP100 = 0;
    int nRange = 1;       // p99.99 - p0.1, or 1 when below 2
    bool bFloor = false;  // p0.1 equals p50: a floored background
    bool bFlat = false;   // p50 equals p25 or p75
    bool bUniformNoise = false;
    bool bStretch = false;  // levels are read on the square-root scale
    double dFactor = 1.0;   // detection factor
};

// Pixel states of the state map.
enum : std::uint8_t {
    StateStar = 4,           // pixel of an accepted star
    StateRejected = 8,       // pixel of a rejected region
    StateExcluded = 12,      // outside the stars mask (stars-mask mode)
    StateCandidate = 16,     // not part of any region yet
    StateMaskRegion = 20,    // in the region of a stars-mask star
    StateBright = 24,        // in the brightness region (stars-mask mode)
    StateBrightPass = 25,    // visited by the current brightness pass
    StatePrevPass = 28,      // in the region of the previous growth pass
    StatePrevVisited = 29,   // previous-pass pixel visited by the current pass
    StateInPass = 2,         // added: in the region of the current growth pass
    StateBorder = 32,        // added: border pixel of the current growth pass
    StateBrightBorder = 64,  // added: border pixel of the current brightness pass
};

// The shared data of one run. The scanning threads read the image, the
// levels and the parameters, and write the state map only inside the rows
// and columns their unit reserves.
struct tStarRun {
    int nRows = 0;
    int nCols = 0;
    int nMaxValue = 0;
    int nD = 0;         // maximum star extent in pixels
    int nGap = 0;       // gap level
    double dGap = 0.0;  // background gap, a proportion of the range
    double dDensity = 0.0;
    double dVariation = 0.0;
    tStarLevels lv;
    // Pixel state and level of the rows in the band; other rows are empty.
    std::vector<std::vector<std::uint8_t>> State;
    std::vector<std::vector<std::int32_t>> Level;
    // The data of those rows (null for the others), kept by whoever moves
    // rows in and out of the band: the scanner's flat access to a pixel.
    // When empty, the scanner takes the rows from State and Level itself.
    std::vector<std::uint8_t*> StateRows;
    std::vector<const std::int32_t*> LevelRows;
    // The stars mask being searched, in stars-mask mode: per row, ascending
    // boundaries where the mask is entered and left.
    const std::vector<std::vector<int>>* pMaskSpans = nullptr;
    // For stretched levels, the linear level of each stretched level; empty
    // when the levels are linear.
    std::vector<double> LinearOf;
};

// One scanning thread's detection: works units (one strip of one row) and
// hands each star found to the sink, with its rounded position clamped to
// the image and its brightness scaled to 256 / the maximum value.
//
// Extracting a star from a candidate is most of the work, and depends only
// on the levels and on the pixel states inside the box its passes visit. So
// a unit can be worked ahead, out of order, against an untouched state map
// (every pixel a candidate): each extraction is kept with its box and the
// states it leaves there. When the unit is then worked in order and meets
// the same candidate with no star in its box yet, the kept outcome is the
// one the extraction would give, and is taken instead.
class CStarScanner {
public:
    using tSink = std::function<void(const CStarInfo&)>;

    // Added to the state of the region's pixels in an extraction kept ahead.
    static constexpr std::uint8_t kKnownRegion = 0x80;

    // The outcome of one extraction worked ahead.
    struct tKnownStar {
        int nPeakCol = 0;
        int nLower = 0, nUpper = 0, nValley = 0;
        bool bStar = false;
        CStarInfo star;  // before the hand-over
        // The box the extraction read and wrote, and its states afterwards,
        // row by row: the region's pixels with kKnownRegion added.
        int nRow0 = 0, nCol0 = 0, nRows = 0, nCols = 0;
        std::vector<std::uint8_t> States;
    };

    // A log of the extractions a scan makes, kept by whoever runs it: each
    // candidate is offered to Replay first, which may give its outcome
    // (and leave its states in the box itself); otherwise it is extracted
    // and handed to Extracted with the box it read and wrote (inclusive)
    // and the state map, where the log may take off the region marks.
    class IExtractionLog {
    public:
        struct tCandidate {
            int nRow, nPeakCol, nLower, nUpper, nValley;
        };
        struct tBox {
            int nRow0, nCol0, nRow1, nCol1;
        };
        virtual bool Replay(const tCandidate& cand, std::uint8_t* const* ppState, bool& bStar, CStarInfo& star) = 0;
        virtual void Extracted(const tCandidate& cand, bool bStar, const CStarInfo& star, const tBox& box,
                               std::uint8_t* const* ppState) = 0;
        virtual ~IExtractionLog() = default;
    };

    CStarScanner(tStarRun& run, tSink sink) : m_Run(run), m_Sink(std::move(sink)) {}

    // Extractions of the following units go through the log (null: none).
    // With bMarkRegions, an extraction leaves the states of its region's
    // pixels with kKnownRegion added, for the log to find (and take off).
    void UseLog(IExtractionLog* pLog, bool bMarkRegions)
    {
        m_pLog = pLog;
        m_bMarkRegions = bMarkRegions;
    }

    // Full detection of row nRow over the columns [nCol0, nCol1); returns
    // the number of candidates tried.
    int ScanUnit(int nRow, int nCol0, int nCol1);
    // Full detection of a unit ahead of its turn, on the scanner's own state
    // map, where every pixel stays a candidate: appends every extraction to
    // known and hands over nothing. The levels of the rows within the
    // largest star of the row must be in the run's band.
    void ScanUnitAhead(int nRow, int nCol0, int nCol1, std::vector<tKnownStar>& known);
    // The extractions of the next ScanUnit worked ahead, or null; the list
    // must stay as it is until ScanUnit returns.
    void UseKnown(const std::vector<tKnownStar>* pKnown) { m_pKnown = pKnown; }
    // Stars-mask mode: measures the mask regions whose spans start in the
    // unit; returns the number of regions tried.
    int ScanMaskUnit(int nRow, int nCol0, int nCol1);

private:
    struct tRegion {
        int nRow0 = 0, nCol0 = 0, nRow1 = 0, nCol1 = 0;
        std::int64_t nSum = 0;
        std::int64_t nBorderSum = 0;
        int nBorderCount = 0;
        int nPeak = 0, nLowest = 0, nPeakRow = 0, nPeakCol = 0;
        int nLargestBorder = 0, nSmallestBorder = 0;
        int nLeftOut = 0;
        int nCount = 0;
        double dRowMoment = 0.0, dColMoment = 0.0;
        // Moments of the linear levels, for the star's centroid.
        double dLinSum = 0.0, dLinRowMoment = 0.0, dLinColMoment = 0.0;
        double dRowSum = 0.0, dColSum = 0.0;  // sums of the pixel centres
    };
    struct tPt {
        int nRow, nCol;
    };

    std::uint8_t& St(int r, int c) { return m_ppState[r][c]; }
    std::int32_t Lv(int r, int c) const { return m_ppLevel[r][c]; }
    // Points the row tables at the run's rows before a unit.
    void TakeRows();
    int ScanUnitRows(int nRow, int nCol0, int nCol1);
    // A candidate peak found by the scan: extracted, taken from the known
    // extractions, or (ahead of its turn) extracted and kept.
    void Candidate(int r, int p, int nLower, int nUpper, int nValley);
    // The known extraction of the candidate, if its box is still untouched:
    // leaves its states there and gives its outcome.
    bool TakeKnown(int p, int nLower, int nUpper, int nValley, bool& bStar, CStarInfo& star);
    static int QuietStretchEnd(const std::uint8_t* pState, const std::int32_t* pLevel, int c, int c1, int nLast,
                               int nMinRise);
    static void StartRegion(tRegion& reg, int r, int c, int nLevel);
    void Join(tRegion& reg, int r, int c, int nLevel) const;
    // A growth pass's join: the box grows at once, the rest waits in
    // m_Joined until the pass succeeds.
    void JoinLater(tRegion& reg, int r, int c, int nLevel);
    double Linear(int nLevel) const
    {
        return m_Run.LinearOf.empty() ? nLevel
                                      : m_Run.LinearOf[static_cast<std::size_t>(
                                            std::clamp<int>(nLevel, 0, static_cast<int>(m_Run.LinearOf.size()) - 1))];
    }
    // The star's centroid: weighted by the linear level above the level nBase.
    void Centroid(const tRegion& reg, int nBase, double& dRow, double& dCol) const;
    void Border(tRegion& reg, int nLevel);

    // What an extraction carries from one growth pass to the next.
    struct tPeakPasses {
        std::uint8_t nLeave = StateRejected;  // the state its region's pixels are left in
        double dA = 4.0;                      // how much further a star's region may spread
        double u = 1.0;                       // how dense a star's region must stay
        bool bAcceptedBefore = false;
        bool bStarMade = false;
        bool bExtentCheck = false;
        int nPasses = 0;
        int nPrevH = 0, nPrevW = 0;  // the extent of the last pass
        int B = 0;                   // the lowest border level so far, from the valley on
        // The box of the passes that succeeded.
        int nKeptRow0 = 0, nKeptRow1 = 0, nKeptCol0 = 0, nKeptCol1 = 0;
    };

    // Extracts the star of a candidate peak at (r, c): passes of region
    // growth, each judged, until one fails or the region stops looking like
    // a star; true when the region is left as a star.
    bool ExtractPeakStar(int r, int c, int nLower, int nUpper, int nValley, CStarInfo& star);
    // Whether the extraction stops before judging the pass that just
    // succeeded.
    bool PassesEnd(const tRegion& reg, const tPeakPasses& ps) const;
    // Judges a pass that succeeded: its region may become the star (whose
    // position, size and brightness it sets); gives the next pass's levels.
    void JudgePass(const tRegion& reg, tPeakPasses& ps, CStarInfo& star, int& nLo, int& nUp);
    // Whether the pass's region is rejected; Q is the region's level.
    bool PassRejected(const tRegion& reg, const tPeakPasses& ps, std::int64_t nMean, std::int64_t& Q) const;
    // Makes the pass's region previous-pass pixels and clears its border
    // marks; with bCount, counts the holes and the core around its centroid.
    void SettlePass(const tRegion& reg, bool bCount, int& nHoles, int& nCore);
    double PassBrightness(const tRegion& reg, std::int64_t Q, int B) const;
    void NextPassLevels(const tRegion& reg, tPeakPasses& ps, int nMeanBorder, double dHoles, double dCore, int& nLo,
                        int& nUp) const;
    // Leaves the region's pixels as star, rejected or candidate, and notes
    // the box the extraction read and wrote.
    void LeaveRegion(const tRegion& reg, bool bOk, const tPeakPasses& ps);
    // The scan-line fill of the three growths: from the seed (r0, c0), each
    // seed popped goes through policy.Seed, then the fill runs down its
    // column and up through policy.Step, then the columns left and right of
    // the run are looked at through policy.Side, whose first pixel of each
    // stretch becomes a seed. Each call answers 1 (go on: join the run,
    // continue the stretch), 0 (skip the seed, end the run, break the
    // stretch) or -1 (the fill fails). True when the seeds run out.
    template <class TPolicy>
    bool Fill(int r0, int c0, TPolicy& policy);
    bool GrowWindowRegion(int r, int c, int nLower, int nUpper, tRegion& reg);
    bool ExtractStar(int r, int c, CStarInfo& star);
    bool GrowMaskRegion(int r, int c, tRegion& reg);
    double MeasureBrightness(const tRegion& star);
    void GrowBrightnessRegion(int r, int c, int nLower, const tRegion& star, tRegion& reg);
    void HandOver(CStarInfo star);

    tStarRun& m_Run;
    tSink m_Sink;
    std::vector<tPt> m_Stack;
    struct tJoined {
        int nRow, nCol, nLevel;
    };
    std::vector<tJoined> m_Joined;  // the pixels the growth pass has joined so far
    std::vector<tPt> m_Bordered;    // and those it has made border pixels
    bool m_bPassMetStar = false;    // the growth pass failed on a star's pixel
    // Per column of a region's box, the column distance from its centroid.
    std::vector<double> m_ColDist;
    // Row data of the state map and the levels, by row.
    std::uint8_t* const* m_ppState = nullptr;
    const std::int32_t* const* m_ppLevel = nullptr;
    // The row tables built here when the run keeps none.
    std::vector<std::uint8_t*> m_OwnStateRows;
    std::vector<const std::int32_t*> m_OwnLevelRows;
    // The last extraction's box (inclusive), where it read and wrote states.
    int m_nBoxRow0 = 0, m_nBoxRow1 = 0, m_nBoxCol0 = 0, m_nBoxCol1 = 0;
    const std::vector<tKnownStar>* m_pKnown = nullptr;
    IExtractionLog* m_pLog = nullptr;
    bool m_bMarkRegions = false;
    // Working ahead: the list being filled, and the private state map, whose
    // rows repeat every so many image rows (more than any extraction spans).
    std::vector<tKnownStar>* m_pAhead = nullptr;
    std::vector<std::uint8_t> m_AheadStates;
    std::vector<std::uint8_t*> m_AheadRows;
};
