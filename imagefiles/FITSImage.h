#pragma once

#include "imagefiles/FITSDesc.h"
#include "imagefiles/FileImage.h"

#include <cstdint>
#include <string>

// The FITS file handler. Reads the primary header into the document's
// header and the primary data array (BITPIX 8, 16, 32, -32, -64; NAXIS 2, or
// 3 with colour by pixels or by planes) into 8- or 16-bit samples; writes
// the header and the image as BITPIX 8, or 16 with BZERO 32768.
//
// The header's settings steer both ways: axis origin, colour layout, signed
// flag, BZERO and BSCALE. After a read they hold what the file said.
class CFITSImage : public CFileImage {
public:
    CFITSImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app, CFITSDesc& header);

    // First read (nReread 0): the header's cards are replaced by the file's
    // and the description and matrix are filled. Re-read: the cards stay,
    // the file must still hold an image of the description's shape, and the
    // pixels are converted with the header's settings as they stood.
    int Read(int nReread) override;
    // Writes the header (its structural cards set from the image first) and
    // the image; the file is replaced only when everything was written.
    int Write() override;

    // What the last read found in the file's header (after a re-read the
    // document takes these as its settings).
    const CFITSParms& ReadParms() const { return m_ReadParms; }
    // Why the last read or write failed, for the log and for tests.
    const std::string& ErrorText() const { return m_strError; }

    // Sets the header's structural cards from the image about to be written:
    // SIMPLE, BITPIX, NAXIS and the axes at the head in the standard order,
    // BZERO and BSCALE from the settings, one END at the end. Public so that
    // the document can show the header as it will be written.
    static bool PrepareHeaderForWrite(CFITSDesc& header, const CImageDesc& desc, std::string& strError);

private:
    int Fail(std::string strError);  // notes why and returns 0

    CFITSDesc* m_pHeader;
    CFITSParms m_ReadParms;
    std::string m_strError;
};
