/*
 * Moves pixels and descriptive fields between TIFF files and the program's image, leaving the file
 * format itself to m_File. A read takes the header into a tTIFFImageInfo, copies that into the
 * shared description m_pDesc, has the matrix created and then receives the strips row by row
 * through a callback. A write goes the other way: it builds the info from the description and
 * supplies rows on request, converting the sample width where matrix and file differ. Both
 * directions return 1 on success, or 0 through Fail, which leaves the reason in m_strError.
 */
#include "imagefiles/TIFFImage.h"

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "imagedata/NarrowBuf.h"
#include "platform/SafeFileWriter.h"
#include "platform/TextPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

CTIFFImage::CTIFFImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app)
    : CFileImage(std::move(path), image, app, ImageFileTIFF)
{}

int CTIFFImage::Read(int nReread)
{
    m_strError.clear();
    // Cleared so that the failure text below cannot pick up an error number left by an earlier
    // call.
    errno = 0;
    CFileByteSource src(m_path);
    if (!src.IsOpen())
        return Fail(FileFailureText("The file cannot be opened", errno));
    return ReadImage(src, nReread);
}

void CTIFFImage::FillDesc(const tTIFFImageInfo& info)
{
    CImageDesc& desc = *m_pDesc;
    desc.m_nChannels = info.nChannels;
    desc.m_nBits = info.nBits;
    // The largest sample value for the depth: 8 bits give 255, 16 bits give 65535.
    desc.m_nMaxValue = (1 << info.nBits) - 1;
    desc.m_nXRes = info.nXRes;
    desc.m_nYRes = info.nYRes;
    desc.m_nWidth = static_cast<int>(info.nWidth);
    desc.m_nHeight = static_cast<int>(info.nHeight);
    desc.m_strDocName = info.strDocName;
    desc.m_strDescription = info.strDescription;
    desc.m_strMake = info.strMake;
    desc.m_strModel = info.strModel;
    desc.m_strSoftware = info.strSoftware;
    desc.m_strDateTime = info.strDateTime;
    desc.m_strArtist = info.strArtist;
    desc.m_strCopyright = info.strCopyright;
    desc.m_Profile = info.Profile;
}

// The order matters: the header supplies the sizes, the description is filled or compared with
// them, and only then is the matrix created and checked. Exceptions from any of these steps end
// here as a return of 0 with a text.
int CTIFFImage::ReadImage(CTIFFByteSource& src, int nReread)
{
    try {
        tTIFFImageInfo info;
        const tTIFFReadResult result = m_File.ReadHeader(src, info);
        if (!result) {
            if (!result.strMessage.empty())
                m_pApp->AppMessageBox(result.strMessage, kCaption, MbUsePolicy | MbIconExclamation | MbOk);
            // The most specific text wins: the message already shown in the box, then the reason
            // that is kept out of the box, then a general sentence.
            return Fail(!result.strMessage.empty()  ? result.strMessage
                        : !result.strReason.empty() ? result.strReason
                                                    : std::string("The file is damaged."));
        }
        // Only a file that is going to be read is worth the note that its
        // further images are not.
        if (result.nDirectories > 1 && !nReread) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(result.nDirectories));
            m_pApp->AppMessageBox("File: " + PathToUtf8(src.GetFilePath()) + "\r\n\r\nTIFF file contains " + buffer +
                                      " images. Only the first will be scanned.",
                                  kCaption, MbUsePolicy | MbIconExclamation | MbOk);
        }
        if (nReread) {
            // A reload: the file must still hold the image that was read.
            const CImageDesc& desc = *m_pDesc;
            // Only the shape is compared. Resolution, texts and profile may have changed in the
            // file; the values already in the description stay.
            if (desc.m_nWidth != static_cast<int>(info.nWidth) || desc.m_nHeight != static_cast<int>(info.nHeight) ||
                desc.m_nChannels != info.nChannels || desc.m_nBits != info.nBits)
                return Fail("The file no longer holds the image that was read from it.");
        } else {
            FillDesc(info);
        }

        StartProgress();
        if (!m_pImage->CreateMx())
            return Fail("There is not enough memory for the image.");
        CImageMx& mx = m_pImage->Mx();
        const int nRows = static_cast<int>(info.nHeight);
        const std::size_t nSamples = static_cast<std::size_t>(info.RowSamples());
        // More rows than needed are accepted, fewer are not. The sample width must agree because
        // the callback below picks words or bytes from info.nBits alone.
        if (mx.RowCount() < nRows || mx.m_b16Bit != (info.nBits == 16))
            return Fail("The image matrix does not fit the image.");
        // Row sizes are counted in samples, not bytes: an RGB row 100 pixels wide needs 300
        // samples, and 600 bytes are copied at 16 bits. Returning false for a short row ends the
        // read before memcpy could run past it.
        const bool bOk = m_File.ReadStrips(src, info, [&](int nRow, const void* pRow) {
            RowProgress(nRow, nRows);
            if (static_cast<std::size_t>(mx.Row(nRow).GetSize()) < nSamples)
                return false;
            if (info.nBits == 16)
                std::memcpy(mx.RowWords(nRow), pRow, nSamples * 2);
            else
                std::memcpy(mx.RowBytes(nRow), pRow, nSamples);
            return true;
        });
        return bOk ? 1 : Fail("The image data lies outside the file, or cannot be read.");
    } catch (const std::bad_alloc&) {
        // Must stand ahead of the std::exception handler, which would also catch bad_alloc and
        // report a damaged file.
        return Fail("There is not enough memory for the image.");
    } catch (const std::exception&) {
        return Fail("The file is damaged: its directory points outside the file.");
    }
}

// Negative sizes become 0, which Write then refuses; a plain cast would turn -1 into 4294967295.
tTIFFImageInfo CTIFFImage::InfoFromDesc() const
{
    const CImageDesc& desc = *m_pDesc;
    tTIFFImageInfo info;
    info.nWidth = static_cast<std::uint32_t>(std::max(desc.m_nWidth, 0));
    info.nHeight = static_cast<std::uint32_t>(std::max(desc.m_nHeight, 0));
    info.nBits = desc.m_nBits;
    info.nChannels = desc.m_nChannels;
    info.nXRes = desc.m_nXRes;
    info.nYRes = desc.m_nYRes;
    // Texts go out one byte per character, as Latin-1, which is what other
    // readers take them for; characters beyond it become '?'. A text ends
    // at its first NUL.
    auto latin1 = [](const std::string& s) {
        // Without a NUL, find returns npos and substr keeps the whole text.
        return CNarrowBuf::FromWide(std::string_view(s).substr(0, s.find('\0')));
    };
    info.strDocName = latin1(desc.m_strDocName);
    info.strDescription = latin1(desc.m_strDescription);
    info.strMake = latin1(desc.m_strMake);
    info.strModel = latin1(desc.m_strModel);
    info.strSoftware = latin1(desc.m_strSoftware);
    info.strDateTime = latin1(desc.m_strDateTime);
    info.strCopyright = latin1(desc.m_strCopyright);  // the artist text is not written
    info.Profile = desc.m_Profile;
    return info;
}

int CTIFFImage::Fail(std::string strError)
{
    m_strError = std::move(strError);
    return 0;
}

// The description and the row count are checked before the output is opened, so a refused image
// does not reach the file writer. Commit comes last, after m_File.Write has reported success.
int CTIFFImage::Write()
{
    m_strError.clear();
    try {
        const tTIFFImageInfo info = InfoFromDesc();
        CImageMx& mx = m_pImage->Mx();
        const int nRows = static_cast<int>(info.nHeight);
        const std::size_t nSamples = static_cast<std::size_t>(info.RowSamples());
        const int nChannels = info.nChannels;
        if ((info.nBits != 8 && info.nBits != 16) || (nChannels != 1 && nChannels != 3) || info.nWidth == 0 ||
            info.nHeight == 0)
            return Fail("Only 8- and 16-bit images with one or three channels can be written.");
        if (mx.RowCount() < nRows)
            return Fail("The image matrix does not match its description.");

        errno = 0;
        CSafeFileWriter out(m_path);
        if (!out.IsOpen())
            return Fail(FileFailureText("The file cannot be created", errno));
        StartProgress();
        // m_File.Write returns false both for a row refused by the callback and for a failed
        // output; this flag tells the two apart when the message is chosen.
        bool bRowsLost = false;
        const bool bOk = m_File.Write(out, info, [&](int nRow, void* pRow) {
            RowProgress(nRow, nRows);
            if (static_cast<std::size_t>(mx.Row(nRow).GetSize()) < nSamples) {
                bRowsLost = true;  // released or mis-sized rows
                return false;
            }
            // 8-bit files take the high byte of 16-bit samples; 16-bit files
            // take 8-bit samples unscaled.
            if (info.nBits == 8) {
                auto* pOut = static_cast<std::uint8_t*>(pRow);
                // A null RowBytes sends the row to the word branch, where 0xABCD becomes 0xAB. The
                // 16-bit case below mirrors this with RowWords, and a byte of 200 is written as
                // the word 200.
                if (const std::uint8_t* p = mx.RowBytes(nRow))
                    std::memcpy(pOut, p, nSamples);
                else
                    std::transform(mx.RowWords(nRow), mx.RowWords(nRow) + nSamples, pOut,
                                   [](std::uint16_t w) { return static_cast<std::uint8_t>(w >> 8); });
            } else {
                auto* pOut = static_cast<std::uint16_t*>(pRow);
                if (const std::uint16_t* p = mx.RowWords(nRow))
                    std::memcpy(pOut, p, nSamples * 2);
                else
                    std::copy(mx.RowBytes(nRow), mx.RowBytes(nRow) + nSamples, pOut);
            }
            // Pixels that KeepPixel rejects are zeroed in the output row only, after the copy, so
            // the matrix keeps its values.
            if (m_nDataToSave != SaveAllPixels) {
                for (std::size_t nCol = 0; nCol < info.nWidth; ++nCol) {
                    if (KeepPixel(nRow, static_cast<int>(nCol)))
                        continue;
                    for (int c = 0; c < nChannels; ++c) {
                        // Channels are interleaved: column 5, channel 2 of an RGB row is sample 5
                        // * 3 + 2 = 17.
                        const std::size_t i = nCol * static_cast<std::size_t>(nChannels) + static_cast<std::size_t>(c);
                        if (info.nBits == 8)
                            static_cast<std::uint8_t*>(pRow)[i] = 0;
                        else
                            static_cast<std::uint16_t*>(pRow)[i] = 0;
                    }
                }
            }
            return true;
        });
        if (!bOk)
            return Fail(bRowsLost ? std::string("The image matrix does not match its description.")
                                  : FileFailureText("Writing the file failed", errno));
        // Cleared again so that a failed Commit does not report an error number left over from
        // writing the rows.
        errno = 0;
        if (!out.Commit())
            return Fail(FileFailureText("Writing the file failed", errno));
        return 1;
    } catch (const std::exception& e) {
        return Fail(std::string("Writing failed: ") + e.what());
    }
}
