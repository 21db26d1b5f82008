#pragma once

#include "imagedata/Mask.h"
#include "registration/matching/MatchSettings.h"
#include "registration/matching/MatchStars.h"
#include "registration/matching/RegisterDevParms.h"
#include "registration/stars/CentroidAry.h"

#include <cstdint>
#include <vector>

// Conversions between what Locate Stars and the documents keep and the
// forms matching works on.

// The matching settings of a registration parameter block, with the
// derived tolerance.
tMatchSettings MatchSettingsFrom(const tRegisterDevParms& parms);

// The stars of an image as matching sees them (same rows and positions).
CMatchStars MatchStarsFrom(const CCentroidAry& stars);

// A mask as matching sees it: the mask's size and the pixels inside.
CMatchMask MatchMaskFrom(const CMask& mask);

// The pixels of one row of a mask as [start, end) pairs, ascending and
// apart: clipped to the mask's bounds and size, an open last span closed at
// the row's end, touching spans joined. Empty outside the mask.
std::vector<int32_t> MaskRowSpans(const CMask& mask, int32_t nRow);
