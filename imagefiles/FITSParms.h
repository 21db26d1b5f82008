#pragma once

#include <array>

class CImageDesc;
struct tCoreSettings;

// The FITS reading and writing settings of a document, of its header and of
// the file dialogs.
struct CFITSParms {
    int m_nAxisOrigin = 0;    // 0: the first stored row is the top row; 1: it is the bottom row
    int m_nColourLayout = 0;  // 0: colour by pixels (NAXIS1 = 3); 1: by planes (NAXIS3 = 3)
    int m_nPixelType = 5;     // 0..4 for BITPIX 8, 16, 32, -32, -64; 5 not set
    double m_dBZero = 0.0;    // physical value = file value x BSCALE + BZERO
    double m_dBScale = 1.0;
    bool m_bSigned = true;  // integer data as the standard defines them, with BZERO and BSCALE;
                            // otherwise read as unsigned with the file's BZERO and BSCALE ignored
    bool m_bUseDisplayCache = false;
    int m_nGreyOpenMode = 0;                       // 0 not chosen, 1 greyscale, 2 raw Bayer
    int m_nBayerPattern = -1;                      // -1 none, 0 "RG/GB", 1 "GR/BG", 2 "GB/RG", 3 "BG/GR"
    std::array<double, 3> m_dMult{0.0, 0.0, 0.0};  // red, green, blue multipliers of a Bayer image
    // From physical values x to samples: (x + m_dSampleOffset) x
    // m_dSampleScale. The scale is 65535 for floating-point data that lie
    // within 0..1 (they would otherwise read as only 0 and 1); data with
    // negative values are moved up by the offset so that their lowest value
    // reads as 0 (and floating-point ones spread when their range spans no
    // more than 1). Else 1 and 0.
    double m_dSampleScale = 1.0;
    double m_dSampleOffset = 0.0;

    // Equal in everything but the display-cache option (a NaN is never equal).
    bool operator==(const CFITSParms& other) const;

    int GetBitpix() const;
    // BZERO that makes unsigned samples fit the signed file values (32768 for
    // 16-bit, 2147483648 for 32-bit, else 0) when the data are signed or when
    // forced; 0 otherwise.
    void SetDefaultBZero(bool bForce);
    // Settings for writing the image: pixel type from its bits per sample,
    // BSCALE 1, the default BZERO, and its Bayer pattern and multipliers.
    void InitFromImage(const CImageDesc& desc);
};

// BITPIX 8, 16, 32, -32, -64 and pixel types 0..4 both ways; anything else
// gives pixel type 5 or BITPIX 0.
int PixelTypeFromBitpix(int nBitpix);
int BitpixFromPixelType(int nPixelType);

// The user's FITS settings as the reading settings of a new document.
CFITSParms FITSParmsFromSettings(const tCoreSettings& settings);
