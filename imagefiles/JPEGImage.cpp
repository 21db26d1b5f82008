#include "imagefiles/JPEGImage.h"

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "platform/SafeFileWriter.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

// The library reports a fatal error by calling the error manager's exit,
// which must not return. It jumps back to the target set by the step that
// called the library. Every function that sets a target below holds only
// plain data (no object with a destructor), so that the jump skips nothing
// that needed cleaning up; the library objects are destroyed on the way back.

namespace {

struct tJPEGError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    // The library's text of the fatal error, and errno as it stood then
    // (a failed write of the stream leaves its reason there).
    char szFatal[JMSG_LENGTH_MAX];
    int nFatalErrno;
    // Warnings that mean lost image data: the first one's text. The end of
    // the file before its end marker counts only in a file of several
    // scans (where scans may be missing); in a one-scan file, data that
    // really ended early also raise "premature end of data segment".
    char szDamage[JMSG_LENGTH_MAX];
    bool bEarlyEnd;
    bool bLostData;
    bool bMultiScan;
};

tJPEGError* ErrorOf(j_common_ptr pInfo)
{
    return reinterpret_cast<tJPEGError*>(pInfo->err);
}

[[noreturn]] void JPEGErrorExit(j_common_ptr pInfo)
{
    tJPEGError* pError = ErrorOf(pInfo);
    pError->nFatalErrno = errno;
    (*pInfo->err->format_message)(pInfo, pError->szFatal);
    std::longjmp(pError->jump, 1);
}

// Warnings are noted, never printed.
void JPEGOutputMessage(j_common_ptr) {}

void JPEGEmitMessage(j_common_ptr pInfo, int nLevel)
{
    if (nLevel >= 0)
        return;  // trace messages
    tJPEGError* pError = ErrorOf(pInfo);
    ++pInfo->err->num_warnings;
    const int nCode = pInfo->err->msg_code;
    const bool bEarlyEnd = nCode == JWRN_JPEG_EOF;
    const bool bLost = nCode == JWRN_HIT_MARKER || nCode == JWRN_HUFF_BAD_CODE || nCode == JWRN_ARITH_BAD_CODE ||
                       nCode == JWRN_MUST_RESYNC;
    if (!bEarlyEnd && !bLost)
        return;  // such as extraneous bytes between markers: no pixel is lost
    if (!pError->bEarlyEnd && !pError->bLostData)
        (*pInfo->err->format_message)(pInfo, pError->szDamage);
    pError->bEarlyEnd = pError->bEarlyEnd || bEarlyEnd;
    pError->bLostData = pError->bLostData || bLost;
}

bool IsDamaged(const tJPEGError* pError)
{
    return pError->bLostData || (pError->bEarlyEnd && pError->bMultiScan);
}

void InitError(tJPEGError* pError)
{
    jpeg_std_error(&pError->mgr);
    pError->mgr.error_exit = JPEGErrorExit;
    pError->mgr.output_message = JPEGOutputMessage;
    pError->mgr.emit_message = JPEGEmitMessage;
    pError->szFatal[0] = pError->szDamage[0] = 0;
    pError->nFatalErrno = 0;
    pError->bEarlyEnd = pError->bLostData = pError->bMultiScan = false;
}

// What the row loops need of the handler, as plain pointers and callbacks.
struct tRowAccess {
    void* pContext;
    // Reading: the matrix row to decode into (width x channels bytes), or null to fail.
    unsigned char* (*pRowTarget)(void* pContext, int nRow);
    // Writing: fills the scanline of a row; false to fail.
    bool (*pFillRow)(void* pContext, int nRow, unsigned char* pLine);
    int nRows;
};

enum tHeaderResult { HeaderFailed = 0, HeaderOk = 1, HeaderRefused = 2, HeaderTooLarge = 3, HeaderDamaged = 4 };

// The smallest share of the file that one 8 x 8 block of the image can
// take: every block of the full-resolution component costs at least one
// bit (its DC code; a sequential file spends another on its end-of-block
// code). A file that claims more blocks than eight per byte of the whole
// file cannot hold its image: it is refused before anything is allocated.
constexpr std::uint64_t kMaxBlocksPerByte = 8;

// Reads the header and starts decompressing: YCbCr comes out as RGB. CMYK
// and YCCK files, and any output other than 1 or 3 components, are refused;
// so is a file too small for the image it claims, and a file of several
// scans whose scans the reading found damaged or missing.
int StartDecompress(jpeg_decompress_struct* pInfo, tJPEGError* pError, std::FILE* pStream, std::uint64_t nFileBytes)
{
    InitError(pError);
    pInfo->err = &pError->mgr;
    if (setjmp(pError->jump)) {
        jpeg_destroy_decompress(pInfo);
        return HeaderFailed;
    }
    jpeg_create_decompress(pInfo);
    jpeg_stdio_src(pInfo, pStream);
    jpeg_read_header(pInfo, TRUE);
    if (pInfo->jpeg_color_space == JCS_CMYK || pInfo->jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(pInfo);
        return HeaderRefused;
    }
    const std::uint64_t nBlocks =
        (std::uint64_t{pInfo->image_width} + 7) / 8 * ((std::uint64_t{pInfo->image_height} + 7) / 8);
    if (nBlocks > kMaxBlocksPerByte * nFileBytes) {
        jpeg_destroy_decompress(pInfo);
        return HeaderTooLarge;
    }
    pError->bMultiScan = jpeg_has_multiple_scans(pInfo) != FALSE;
    // A file of several scans is read whole here.
    jpeg_start_decompress(pInfo);
    if (IsDamaged(pError)) {
        jpeg_destroy_decompress(pInfo);
        return HeaderDamaged;
    }
    if (pInfo->output_components != 1 && pInfo->output_components != 3) {
        jpeg_destroy_decompress(pInfo);
        return HeaderRefused;
    }
    return HeaderOk;
}

// Decodes every row straight into the matrix, then ends and destroys the
// decompression object.
int DecodeRows(jpeg_decompress_struct* pInfo, tJPEGError* pError, const tRowAccess* pAccess)
{
    if (setjmp(pError->jump)) {
        jpeg_destroy_decompress(pInfo);
        return 0;
    }
    for (int nRow = 0; nRow < pAccess->nRows; ++nRow) {
        JSAMPROW pLine = pAccess->pRowTarget(pAccess->pContext, nRow);
        if (pLine == nullptr || jpeg_read_scanlines(pInfo, &pLine, 1) != 1) {
            jpeg_destroy_decompress(pInfo);
            return 0;
        }
    }
    jpeg_finish_decompress(pInfo);
    jpeg_destroy_decompress(pInfo);
    return IsDamaged(pError) ? 0 : 1;
}

int StartCompress(jpeg_compress_struct* pInfo, tJPEGError* pError, std::FILE* pStream, int nWidth, int nHeight,
                  int nChannels, int nQuality)
{
    InitError(pError);
    pInfo->err = &pError->mgr;
    if (setjmp(pError->jump)) {
        jpeg_destroy_compress(pInfo);
        return 0;
    }
    jpeg_create_compress(pInfo);
    jpeg_stdio_dest(pInfo, pStream);
    pInfo->image_width = static_cast<JDIMENSION>(nWidth);
    pInfo->image_height = static_cast<JDIMENSION>(nHeight);
    pInfo->input_components = nChannels;
    pInfo->in_color_space = nChannels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(pInfo);
    jpeg_set_quality(pInfo, nQuality, TRUE);
    jpeg_start_compress(pInfo, TRUE);
    return 1;
}

int EncodeRows(jpeg_compress_struct* pInfo, tJPEGError* pError, const tRowAccess* pAccess)
{
    if (setjmp(pError->jump)) {
        jpeg_destroy_compress(pInfo);
        return 0;
    }
    JSAMPARRAY pLines =
        (*pInfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(pInfo), JPOOL_IMAGE,
                                    pInfo->image_width * static_cast<JDIMENSION>(pInfo->input_components), 1);
    for (int nRow = 0; nRow < pAccess->nRows; ++nRow) {
        if (!pAccess->pFillRow(pAccess->pContext, nRow, pLines[0])) {
            jpeg_destroy_compress(pInfo);
            return 0;
        }
        jpeg_write_scanlines(pInfo, pLines, 1);
    }
    jpeg_finish_compress(pInfo);
    jpeg_destroy_compress(pInfo);
    return 1;
}

struct tCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

constexpr const char* kDamaged = "The JPEG file is damaged or incomplete: ";

}  // namespace

CJPEGImage::CJPEGImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app)
    : CFileImage(std::move(path), image, app, ImageFileJPEG)
{}

namespace {

struct tReadContext {
    CJPEGImage* pHandler;
    CImageMx* pMx;
    std::size_t nSamples;
    void (*pProgress)(CJPEGImage*, int, int);
    int nRows;
};

struct tWriteContext {
    CImageMx* pMx;
    std::size_t nSamples;
    int nChannels;
    void* pHandler;
    void (*pProgress)(void*, int, int);
    bool (*pKeep)(void*, int, int);
    bool bFilter;
};

}  // namespace

int CJPEGImage::Fail(std::string strError)
{
    m_strError = std::move(strError);
    return 0;
}

int CJPEGImage::Read(int)
{
    m_strError.clear();
    try {
        std::unique_ptr<std::FILE, tCloser> pStream(
#ifdef _WIN32
            _wfopen(m_path.c_str(), L"rb")
#else
            std::fopen(m_path.c_str(), "rb")
#endif
        );
        if (!pStream)
            return Fail(std::string("The file cannot be opened: ") + std::strerror(errno));
        struct stat st;
        if (::fstat(fileno(pStream.get()), &st) != 0 || !S_ISREG(st.st_mode))
            return Fail("The file cannot be opened: it is not a regular file.");
        jpeg_decompress_struct info{};
        tJPEGError error{};
        switch (StartDecompress(&info, &error, pStream.get(), static_cast<std::uint64_t>(st.st_size))) {
        case HeaderOk:
            break;
        case HeaderRefused:
            m_pApp->AppMessageBox("CMYK (or related) colour format not supported", kCaption,
                                  MbUsePolicy | MbIconExclamation | MbOk);
            return Fail("CMYK (or related) colour format not supported");
        case HeaderTooLarge:
            return Fail("The file is too small for the image size it gives: it is damaged.");
        case HeaderDamaged:
            return Fail(std::string(kDamaged) + error.szDamage);
        default:
            return Fail(std::string("The file cannot be read as JPEG: ") + error.szFatal);
        }
        // Until the rows are decoded the decompression object is destroyed here.
        struct tGuard {
            jpeg_decompress_struct* p;
            ~tGuard()
            {
                if (p)
                    jpeg_destroy_decompress(p);
            }
        } guard{&info};

        CImageDesc& desc = *m_pDesc;
        bool bModel = info.output_width <= 0x7FFFFFFFu / 3 && info.output_height <= 0x7FFFFFFFu;
        if (bModel) {
            desc.m_nWidth = static_cast<int>(info.output_width);
            desc.m_nHeight = static_cast<int>(info.output_height);
            desc.m_nChannels = info.output_components;
            desc.m_nBits = 8;
            desc.m_nMaxValue = 255;
            // The file's density is not read.
            if (desc.m_nXRes == 0 || desc.m_nYRes == 0)
                desc.m_nXRes = desc.m_nYRes = 300;
            StartProgress();
            bModel = m_pImage->CreateMx();
        }
        CImageMx& mx = m_pImage->Mx();
        if (!bModel || mx.m_b16Bit || mx.RowCount() < desc.m_nHeight)
            return Fail("The image does not fit in memory.");
        tReadContext context{this, &mx,
                             static_cast<std::size_t>(desc.m_nWidth) * static_cast<std::size_t>(desc.m_nChannels),
                             [](CJPEGImage* p, int nRow, int nRows) { p->RowProgress(nRow, nRows); }, desc.m_nHeight};
        tRowAccess access{&context,
                          [](void* p, int nRow) -> unsigned char* {
                              auto* c = static_cast<tReadContext*>(p);
                              c->pProgress(c->pHandler, nRow, c->nRows);
                              if (static_cast<std::size_t>(c->pMx->Row(nRow).GetSize()) < c->nSamples)
                                  return nullptr;
                              return c->pMx->RowBytes(nRow);
                          },
                          nullptr, desc.m_nHeight};
        guard.p = nullptr;  // the row loop destroys it
        if (DecodeRows(&info, &error, &access))
            return 1;
        if (IsDamaged(&error))
            return Fail(std::string(kDamaged) + error.szDamage);
        return Fail(std::string("The file cannot be read as JPEG: ") +
                    (error.szFatal[0] ? error.szFatal : "the image rows cannot be stored"));
    } catch (const std::bad_alloc&) {
        return Fail("There is not enough memory for the image.");
    } catch (const std::exception& e) {
        return Fail(std::string("Reading failed: ") + e.what());
    }
}

int CJPEGImage::Write()
{
    m_strError.clear();
    try {
        const CImageDesc& desc = *m_pDesc;
        CImageMx& mx = m_pImage->Mx();
        if (desc.m_nChannels != 1 && desc.m_nChannels != 3)
            return Fail("A JPEG file holds one or three channels.");
        if (desc.m_nWidth <= 0 || desc.m_nHeight <= 0 || desc.m_nWidth > 65500 || desc.m_nHeight > 65500)
            return Fail("A JPEG file holds at most 65500 x 65500 pixels.");
        if (mx.RowCount() < desc.m_nHeight)
            return Fail("The image matrix does not match its description.");
        CSafeFileWriter out(m_path);
        if (!out.IsOpen())
            return Fail(out.ErrorText());
        StartProgress();
        jpeg_compress_struct info{};
        tJPEGError error{};
        // A failed write of the stream ends the library's step with its own
        // text; the system's reason is then the one to show.
        auto libraryFailure = [&error] {
            if (error.mgr.msg_code == JERR_FILE_WRITE && error.nFatalErrno != 0)
                return std::string("Writing the file failed: ") + std::strerror(error.nFatalErrno);
            return std::string("The JPEG library failed: ") + error.szFatal;
        };
        if (!StartCompress(&info, &error, out.Stream(), desc.m_nWidth, desc.m_nHeight, desc.m_nChannels,
                           m_nJPEGQuality))
            return Fail(libraryFailure());
        tWriteContext context{
            &mx,
            static_cast<std::size_t>(desc.m_nWidth) * static_cast<std::size_t>(desc.m_nChannels),
            desc.m_nChannels,
            this,
            [](void* p, int nRow, int nRows) { static_cast<CJPEGImage*>(p)->RowProgress(nRow, nRows); },
            [](void* p, int nRow, int nCol) { return static_cast<CJPEGImage*>(p)->KeepPixel(nRow, nCol); },
            m_nDataToSave != SaveAllPixels};
        const int nRows = desc.m_nHeight;
        tRowAccess access{
            &context, nullptr,
            [](void* p, int nRow, unsigned char* pLine) -> bool {
                auto* c = static_cast<tWriteContext*>(p);
                c->pProgress(c->pHandler, nRow, c->pMx->m_nRows);
                if (static_cast<std::size_t>(c->pMx->Row(nRow).GetSize()) < c->nSamples)
                    return false;
                if (const std::uint8_t* pBytes = c->pMx->RowBytes(nRow)) {
                    std::copy(pBytes, pBytes + c->nSamples, pLine);
                } else {
                    // The high byte of each 16-bit sample.
                    const std::uint16_t* pWords = c->pMx->RowWords(nRow);
                    for (std::size_t i = 0; i < c->nSamples; ++i)
                        pLine[i] = static_cast<unsigned char>(pWords[i] >> 8);
                }
                if (c->bFilter) {
                    const std::size_t nCols = c->nSamples / static_cast<std::size_t>(c->nChannels);
                    for (std::size_t nCol = 0; nCol < nCols; ++nCol)
                        if (!c->pKeep(c->pHandler, nRow, static_cast<int>(nCol)))
                            for (int k = 0; k < c->nChannels; ++k)
                                pLine[nCol * static_cast<std::size_t>(c->nChannels) + static_cast<std::size_t>(k)] = 0;
                }
                return true;
            },
            nRows};
        if (!EncodeRows(&info, &error, &access))
            return Fail(error.szFatal[0] ? libraryFailure() : "The image matrix does not match its description.");
        if (!out.Commit())
            return Fail(out.ErrorText());
        return 1;
    } catch (const std::bad_alloc&) {
        return Fail("There is not enough memory to write the image.");
    } catch (const std::exception& e) {
        return Fail(std::string("Writing failed: ") + e.what());
    }
}
