#pragma once

#include "documents/OpnParms.h"
#include "view/ViewTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class CImageData;

// ---- Parameter texts: readable (bText) or short numeric form ----
std::string FormatCalibrateParms(const COpnParms& parms, bool bText);
std::string FormatCaptureParms(const COpnParms& parms, bool bText);
std::string FormatCropPadParms(const COpnParms& parms, bool bText);
std::string FormatRegisterParms(const COpnParms& parms, bool bText);
std::string FormatRotateFlipParms(const COpnParms& parms, bool bText);

// ---- Display Details ----
// The fields of the Display Details dialog.
struct tDisplayDetails {
    std::string strImage, strMode;
    std::string strChannels;        // channel selection ("5: RB"; Difference "2")
    bool bChannelsEnabled = false;  // a channel selection applies
    std::string strFirstLabel, strFirstPartner;
    std::string strSecondLabel, strSecondPartner;
    bool bFirstEnabled = false, bSecondEnabled = false;
    int nZoomFactor = 1;
    std::string strDirection;  // "In", "Out"; empty at 1:1
    std::string strRendering;  // multi-line, '\n' between lines
    std::string strMaskTopLeft, strMaskBottomRight;
};

// What Display Details reads of the view and its document.
struct tDetailsView {
    const CImageData* pImage = nullptr;
    std::string strPathName, strImageName;
    tViewMode mode = ViewNormal;
    bool bRed = true, bGreen = true, bBlue = true;
    int nZoom = 1;
    bool bRawAsRGB = true;
    std::string strGreenName, strBlueName, strRefName;  // partner names, empty when none
};

// Levels and percentiles the texts need; GUI thread (statistics may be built).
tDisplayDetails MakeDisplayDetails(const tDetailsView& v, CImageData& image);

// ---- Image Properties ----
// Memory texts: image data of m MiB ("977K", "69M", "2.2G", "5.5M").
std::string ImageMemoryText(double dMiB);
// The size of the pixels in MiB: (bits / 8) x channels x (width / 1024) x (height / 1024).
double ImageMemoryMiB(int nBits, int nChannels, int nWidth, int nHeight);
// Image data text of a released image: the image's text and the compact copy's size.
std::string ReleasedMemoryText(double dMiB, double dCompactMiB);
// Metrics data of nBytes ("%dK" at least 1K, "%dM", "%gM").
std::string MetricsMemoryText(std::int64_t nBytes);
// Display cache of nBytes in megabytes of 1,048,576 bytes ("%dM").
std::string CacheMemoryText(std::int64_t nBytes);

// One image of an operation history record as Image Properties reads it.
struct tLineageDoc {
    int nRole = 2;       // 1 result, 2 source, 3 second source
    bool bThis = false;  // the document whose properties are shown
    std::string strName;
    int nChannel = 0;
    int nImageType = 0;
    COpnParms parms;
};
struct tLineageRec {
    int nOpnType = 0;
    std::string strGroupName;  // Register: the reference group's name
    std::vector<tLineageDoc> docs;
};
// What the details text reads of the document.
struct tPropertiesDoc {
    int nImageType = 0;
    bool bStarsLocated = false;
    int nStars = 0;
    bool bDataPresent = true;
    bool bProducedByProgram = false;
    bool bDarkSubtracted = false, bFlatCorrected = false;
    bool bBayer = false;
    int nBayerPattern = -1;
    double dMult[3] = {1, 1, 1};
    bool bLevelsReady = false;
    int nMinima[3] = {0, 0, 0};
    std::string strDocName, strDateTime, strDescription, strMake, strModel, strSoftware, strArtist;
};
// The details text of Image Properties (lines end in '\n').
std::string PropertiesDetails(const tPropertiesDoc& doc, const std::vector<tLineageRec>& history);
