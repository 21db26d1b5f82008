#pragma once

#include "registration/matching/RegisterDevParms.h"

#include <cstdint>
#include <vector>

// The parameters with which each operation was last run, or is to be run, on
// one image. Every document holds one; result requests and the operation
// history hold copies, and the operation commands compare them to tell
// whether an operation has already been done.
//
// Fields that the program always writes before reading them (the star
// location fields and the capture multipliers) start at zero here, and the
// matching block at its factory values; the program's defaults come from
// SetDefaultOpnParms.
struct COpnParms {
    // Calibrate
    int m_nCalInterpolation = 1;
    bool m_bCalLinearOnly = false;
    bool m_bCalRawSource = false;
    // Capture Display
    int m_nCapInterpolation = 1;  // 3: no interpolation
    bool m_bCapAutoScale = false;
    double m_dCapSatPercent = 100.0;
    double m_dCapBgPercent = 0.0;
    bool m_bCapReverse = false;
    bool m_bCapGamma = false;
    double m_dCapGamma = 0.0;
    int m_nCapBayer = -1;
    double m_dCapMult[3] = {0.0, 0.0, 0.0};  // red, green, blue
    // Locate Stars
    double m_dBackgroundGap = 0.0;  // proportion of the level range
    double m_dMaxDiameter = 0.0;    // thousands of pixels
    double m_dDensity = 0.0;
    double m_dVariationRatio = 0.0;
    double m_dMinDiameter = 0.0;  // thousands of pixels; carried, not used by detection
    // Combine
    int m_nCombineRect = 2;  // 2 union, 3 intersection
    int m_nCombineMethod = 1;
    bool m_bCombineAbsWeights = false;
    std::vector<double> m_CombineWeights;
    int m_nCombineInterpolation = 1;
    int m_nCombineExtra = 16;
    int m_nCombineChannels = 3;
    // Crop/Pad
    int m_nCropPadMode = 1;
    // Register
    int m_nDisplaceFn = 0;        // 0 spline, 1 cubic, 2 quadratic, 3 linear, 4 rectilinear, 5 ignore local
    int m_nRegInterpolation = 1;  // 1 bicubic, 2 bilinear
    int m_nRegRectMode = 0;       // 0 default, 1 match, 2 union, 3 intersect
    // Merge
    int m_nMergeInterpolation = 1;
    int m_nMergeBits = 16;
    // Rotate/Flip
    int m_nRotation = 0;  // quarter turns
    bool m_bFlip = false;
    // Registration map
    tRegisterDevParms m_MatchParms;
    // Split by Color of a raw image: 0x40 copies the raw samples without
    // the black offsets and colour multipliers.
    std::uint8_t m_nRawFlags = 0;
};

// Categories of the program's default operation parameters.
enum : unsigned {
    DefaultsStarLocation = 0x1,  // the five star-location fields
    DefaultsMatching = 0x2,      // the matching block
    DefaultsRegister = 0x4,      // displacement function and interpolation method
};

// Sets the fields of the given categories to the program's factory values.
// The application runs it for every category on its DefaultOpnParms at
// start-up; none of these values is stored with the settings.
void SetDefaultOpnParms(COpnParms& parms, unsigned nCategories);

// Copies the five star-location fields.
void CopyStarParms(COpnParms& to, const COpnParms& from);
// Copies the Register choices: displacement function, interpolation method
// and dimension specification.
void CopyRegisterParms(COpnParms& to, const COpnParms& from);
