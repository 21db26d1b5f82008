#pragma once

#include "registration/transform/Vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A point in registration code: (row, column) in pixels.
using tMatchPoint = CVector;

// One vote cell of a CBucketAry.
struct CBucket {
    int32_t nCount = 0;
    // Cached count of this cell plus its left and right neighbours; -1 until
    // the peak search first needs it after a reset.
    int32_t nRowSum = -1;
    double dSecondRowSum = 0.0;
    double dSecondColSum = 0.0;
    double dShiftRowSum = 0.0;
    double dShiftColSum = 0.0;
};

// The dominant displacement found by CBucketAry::FindPeak: the mean position
// of the second stars that voted for it and the mean displacement, both
// weighted by the square of each cell's count, and the number of votes
// around the peak.
struct tVotePeak {
    int32_t nPairCount = 0;
    tMatchPoint ptPosition;
    tMatchPoint ptShift;
};

// A square grid of vote cells that collects star-pair displacements around
// an expected displacement and picks the dominant one. Grid row index runs
// with the row displacement, column index with the column displacement; the
// centre cell holds the expected displacement to within half a cell.
//
// Build once for the largest radius, then per measurement: Reset, Vote any
// number of times, FindPeak once. All cells are allocated at construction.
class CBucketAry {
public:
    // nCapacity x nCapacity cells, each nCellWidth pixels of displacement wide.
    CBucketAry(int32_t nCapacity, int32_t nCellWidth);

    // Capacity needed for a given search radius and cell width.
    static int32_t SizeForRadius(int32_t nRadius, int32_t nCellWidth);

    // Clears the active n x n block for search radius nRadius and returns n,
    // always odd and at least 3. Throws std::invalid_argument when n exceeds
    // the capacity.
    int32_t Reset(int32_t nRadius);

    // Counts the displacement first - second; returns false (grid unchanged)
    // when it falls outside the active block.
    bool Vote(const tMatchPoint& ptFirst, const tMatchPoint& ptSecond, const tMatchPoint& ptExpected);

    // Finds the dominant displacement; false when there is none (no votes in
    // any interior cell, or a peak on the outer interior ring when the ring
    // is not allowed). The output is zeroed first.
    bool FindPeak(tVotePeak& peak, bool bAllowRing);

    int32_t CellWidth() const { return m_nCellWidth; }
    int32_t Centre() const { return m_nCentre; }
    int32_t ActiveSize() const { return m_nSize; }
    int32_t Capacity() const { return m_nCapacity; }

private:
    // The tests read single cells of the vote.
    friend struct tBucketAryAccess;

    CBucket& At(int32_t i, int32_t j) { return m_cells[static_cast<size_t>(i) * m_nCapacity + j]; }
    int32_t RowSum(int32_t i, int32_t j);

    int32_t m_nCapacity;
    int32_t m_nCellWidth;
    int32_t m_nCentre = 0;
    int32_t m_nSize = 0;
    std::vector<CBucket> m_cells;
};
