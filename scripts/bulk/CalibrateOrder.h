#pragma once

#include "imagedata/ImageRect.h"

#include <cstdint>
#include <vector>

// The order in which Calibrate over a group calibrates its images. Each
// step takes, among every pair of a candidate not calibrated yet and a
// reference, the pair with the largest overlap in group coordinates; a
// calibrated candidate then becomes a reference itself, with its own
// rectangle. Equal areas go to the earlier reference row, then to the
// earlier candidate. Candidates that overlap no reference are left out.
//
// Reference rows are numbered in the order they become references: first
// the initial references, then one per pick.
struct tCalibratePick {
    int nCandidate = 0;  // index into the candidates
    int nRefRow = 0;     // the reference row it is calibrated onto
    std::int64_t nArea = 0;
};

// The area two rectangles share; 0 when they are disjoint. 64-bit: group
// coordinates may lie far apart.
std::int64_t OverlapArea(const tImageRect& a, const tImageRect& b);

// The picks in order. Runs in time proportional to (references +
// candidates) x candidates.
std::vector<tCalibratePick> CalibrateOrder(const std::vector<tImageRect>& refs,
                                           const std::vector<tImageRect>& candidates);
