#pragma once

#include "imagefiles/FITSDesc.h"
#include "imagefiles/FileImage.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CImageMx;
class CReadOnlyFile;
class CSafeFileWriter;
struct tFITSWriteLayout;

// What a primary header says about its data unit, as the keyword table
// reads it from the cards.
struct tFITSHeaderInfo {
    int nChannels = 0;                     // 1 for NAXIS 2, 3 for NAXIS 3
    std::int64_t nAxis[3] = {-1, -1, -1};  // NAXIS1..3; -1 when missing
    std::int64_t nWidth = 0;
    std::int64_t nHeight = 0;
    bool bDataMin = false, bDataMax = false;  // DATAMIN and DATAMAX given as numbers
    double dDataMin = 0.0, dDataMax = 0.0;
    bool bMake = false, bModel = false;  // CAMMAKE and CAMMODEL given
    std::string strMake, strModel;
};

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
    // CHECKSUM and DATASUM cards, when the header has them, get the sums of
    // the bytes written.
    int Write() override;

    // What the last read found in the file's header (after a re-read the
    // document takes these as its settings).
    const CFITSParms& ReadParms() const { return m_ReadParms; }
    // Why the last read or write failed, for the log and for tests.
    const std::string& ErrorText() const { return m_strError; }
    std::string FailureText() const override { return m_strError; }

    // Sets the header's structural cards from the image about to be written:
    // SIMPLE, BITPIX, NAXIS and the axes at the head in the standard order,
    // BZERO from the settings and BSCALE 1 (the samples are written as they
    // are), one END at the end. Public so that the document can show the
    // header as it will be written.
    static bool PrepareHeaderForWrite(CFITSDesc& header, const CImageDesc& desc, std::string& strError);

    // The two halves of reading a header, for the reader and for showing a
    // file's header without its image. ReadHeaderCards appends the cards
    // up to END to the header and gives where the data unit starts.
    // InterpretHeader reads the cards that describe the data through the
    // keyword table (the first card of a keyword counts), sets the header's
    // settings from them, adds a BZERO card when there is none, and checks
    // that the header describes an image the program reads.
    static bool ReadHeaderCards(const CReadOnlyFile& file, CFITSDesc& header, std::uint64_t& nDataStart,
                                std::string& strError);
    static bool InterpretHeader(CFITSDesc& header, tFITSHeaderInfo& info, std::string& strError);

private:
    int Fail(std::string strError);  // notes why and returns 0
    // Reads the data unit into the matrix made for the description, with
    // the conversion settings given.
    int ReadDataUnit(const CReadOnlyFile& file, std::uint64_t nDataStart, int nBitpix, const CFITSParms& conv,
                     int nColourLayout);
    // Writes the data unit, padded to whole blocks, in the layout given;
    // nDataSum gets the ones' complement sum of its bytes when bSum.
    int WriteDataUnit(CSafeFileWriter& file, const tFITSWriteLayout& layout, const CImageMx& mx, bool bSum,
                      std::uint32_t& nDataSum);
    // File row nIndex (of all passes, in file order) into pOut.
    void ConvertFileRow(const tFITSWriteLayout& layout, const CImageMx& mx, std::size_t nIndex,
                        std::uint8_t* pOut) const;

    CFITSDesc* m_pHeader;
    CFITSParms m_ReadParms;
    std::string m_strError;
};
