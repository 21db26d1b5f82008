/*
 * Maps BITPIX values to pixel types and back, and fills the settings either from an image to be
 * written or from the user's choices. One table serves both directions, so its order fixes the
 * pixel type numbers. The default BZERO depends on the pixel type and signed flag, which must be
 * set first.
 */
#include "imagefiles/FITSParms.h"

#include "imagedata/ImageDesc.h"
#include "platform/AppSeam.h"

namespace {
constexpr int Bitpixes[] = {8, 16, 32, -32, -64};
}

bool CFITSParms::operator==(const CFITSParms& other) const
{
    return m_nPixelType == other.m_nPixelType && m_dBZero == other.m_dBZero && m_dBScale == other.m_dBScale &&
           m_nColourLayout == other.m_nColourLayout && m_nAxisOrigin == other.m_nAxisOrigin &&
           m_bSigned == other.m_bSigned && m_nGreyOpenMode == other.m_nGreyOpenMode &&
           m_nBayerPattern == other.m_nBayerPattern && m_dMult[0] == other.m_dMult[0] &&
           m_dMult[1] == other.m_dMult[1] && m_dMult[2] == other.m_dMult[2] && m_dSampleScale == other.m_dSampleScale &&
           m_dSampleOffset == other.m_dSampleOffset;
}

int CFITSParms::GetBitpix() const
{
    return BitpixFromPixelType(m_nPixelType);
}

void CFITSParms::SetDefaultBZero(bool bForce)
{
    if (!m_bSigned && !bForce) {
        m_dBZero = 0.0;
        return;
    }
    // With BSCALE 1, 16-bit samples 0 and 65535 are stored as -32768 and 32767, so the whole
    // unsigned range fits.
    m_dBZero = m_nPixelType == 1 ? 32768.0 : m_nPixelType == 2 ? 2147483648.0 : 0.0;
}

void CFITSParms::InitFromImage(const CImageDesc& desc)
{
    m_nPixelType = desc.m_nBits == 8 ? 0 : 1;
    m_dBScale = 1.0;
    m_dSampleScale = 1.0;
    m_dSampleOffset = 0.0;
    // Needs the pixel type set above; the signed flag keeps its earlier value.
    SetDefaultBZero(false);
    m_nBayerPattern = desc.m_nBayerPattern;
    for (int n = 0; n < 3; ++n)
        m_dMult[n] = desc.m_dMult[n];
}

int PixelTypeFromBitpix(int nBitpix)
{
    for (int n = 0; n < 5; ++n)
        if (Bitpixes[n] == nBitpix)
            return n;
    // One past the last index: BITPIX 12 gives 5, which converts back to 0.
    return 5;
}

int BitpixFromPixelType(int nPixelType)
{
    return (nPixelType >= 0 && nPixelType < 5) ? Bitpixes[nPixelType] : 0;
}

CFITSParms FITSParmsFromSettings(const tCoreSettings& settings)
{
    // Pixel type, BZERO and the scales keep their defaults, so GetBitpix gives 0 for the result.
    CFITSParms parms;
    parms.m_nAxisOrigin = settings.nFITSAxisOrigin;
    parms.m_nColourLayout = settings.nFITSColourScheme;
    parms.m_bSigned = settings.bFITSDataSigned;
    parms.m_bUseDisplayCache = settings.bUseDisplayCache;
    parms.m_nGreyOpenMode = settings.nFITSGreyscaleOpenMode;
    parms.m_nBayerPattern = settings.nBayerArray;
    parms.m_dMult = {settings.dCameraMultR, settings.dCameraMultG, settings.dCameraMultB};
    return parms;
}
