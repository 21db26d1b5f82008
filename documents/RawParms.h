#pragma once

#include "documents/DocData.h"
#include "imagefiles/FITSParms.h"
#include "platform/AppSeam.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Raw parameters (Bayer pattern and colour multipliers) of a raw image, and
// the raw-parameters file "QuenMarkRawParms.txt" in which users state them
// per file extension for a folder and the folders below it. Numbers in the
// file always use a decimal point, whatever the program's locale.

inline constexpr char RawParmsFileName[] = "QuenMarkRawParms.txt";
inline constexpr char RawParmsHeaderLine[] =
    "# Uncomment a line by removing '#'; see QuenMark Help page 'Raw-parameters file' for details";

// The sources of raw-parameter candidates, in priority order: the index of
// each in the document's candidates.
enum : int {
    RawParmsExplicit = 0,  // the open's own parameters (script or Open dialog)
    RawParmsMetrics = 1,   // the metrics file
    RawParmsFile = 2,      // the raw-parameters file
    RawParmsImage = 3,     // the image file's own values
    RawParmsSettings = 4,  // the settings, when greyscale images open as raw
    RawParmsCount = 5,
};

class CImageDesc;
class CImageMx;

// A candidate is complete when it names one of the four patterns and has
// three finite multipliers greater than 0.
bool IsCompleteRawParms(const tRawParms& parms);

// Every candidate unset; the settings' candidate from the settings when
// greyscale images open as raw (FITS greyscale open mode 2).
void ResetRawParameters(tRawParms (&candidates)[RawParmsCount], const tCoreSettings& settings);

// The first complete candidate in priority order, or null.
const tRawParms* FirstCompleteRawParms(const tRawParms (&candidates)[RawParmsCount]);

// Puts the first complete candidate into force: greyscale open mode 2 (raw)
// and its pattern and multipliers in the FITS parameters and the
// description; with none complete, open mode 1 and the description keeps
// what the reader put there. Either way the matrix (when there is one) then
// takes the description's pattern and multipliers with its black offsets
// cleared. Without bForce an image without a Bayer pattern is left alone.
void ApplyRawParameters(const tRawParms (&candidates)[RawParmsCount], bool bForce, CFITSParms& fitsParms,
                        CImageDesc& desc, CImageMx* pMx);

// Pattern and multipliers chosen by the user: each returns true when the
// value differs from the one in force (the multipliers compared exactly),
// and then the FITS parameters, the description and the matrix take it.
bool SetBayerPattern(int nPattern, CFITSParms& fitsParms, CImageDesc& desc, CImageMx* pMx);
bool SetColorMultipliers(double dRed, double dGreen, double dBlue, CFITSParms& fitsParms, CImageDesc& desc,
                         CImageMx* pMx);

// The extension of the path's file name (the text after its last '.'),
// never of a folder: "dir.old/m31" has none, and neither has a hidden file
// ".nef" (its name only begins with '.').
std::string RawParmsFileExt(const std::filesystem::path& path);

// One line of the raw-parameters file: when it is a valid line for the
// extension (compared without regard to case), the candidate it states;
// otherwise nothing. Comments, blank lines, unknown pattern names and
// multipliers that are missing, unreadable or not greater than 0 give
// nothing.
std::optional<tRawParms> ParseRawParmsLine(std::string_view strLine, std::string_view strExt);

// Looks for the raw-parameters file in the image's folder and then in each
// folder above it; the first file holding a valid line for the image's
// extension gives the candidate. Returns false, with the candidate unset,
// when there is none. Never reports anything: a missing or unreadable file
// is passed over.
bool ReadRawParameters(const std::filesystem::path& imagePath, tRawParms& candidate);

// The commented template line for an image: "#.nef; RG/GB; 2.100000;
// 1.000000; 1.500000"; empty when the pattern is not one of the four.
std::string RawParmsTemplateLine(std::string_view strExt, int nBayerPattern, const double (&mult)[3]);

// Adds the image's template line to the raw-parameters file in its folder,
// so that the user only has to uncomment it. Nothing is written for an image
// without a Bayer pattern, an 8-bit image, a file name without extension,
// a read-only file, or a file that already holds the line. The file gets the
// header line first (older header lines are dropped) and is replaced only
// once the new one is complete. Returns true when the file was written.
bool WriteRawParametersTemplate(const std::filesystem::path& imagePath, int nBayerPattern, int nBitsPerSample,
                                const double (&mult)[3]);
