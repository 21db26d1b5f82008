#pragma once

#include "platform/AppSeam.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class CImageDesc;
class CImageMx;

// File-type code of a handler. The document tells its file's format from
// this code alone (TIFF and camera-raw handlers share code 0).
enum tImageFileType : std::int32_t {
    ImageFileTIFF = 0,
    ImageFileJPEG = 1,
    ImageFileFITS = 2,
};

// What a file handler reads into and writes from: the image object's
// description, its pixel matrix and the stars-mask test of partial saves.
// The image object implements it (tests use a plain description and matrix).
class IFileImageStore {
public:
    virtual ~IFileImageStore() = default;

    // The description that readers fill and writers describe.
    virtual CImageDesc& Desc() = 0;
    // Creates the pixel matrix for the description as it stands: 8-bit rows
    // for 8 bits per sample, 16-bit rows otherwise. False when it cannot.
    virtual bool CreateMx() = 0;
    virtual CImageMx& Mx() = 0;
    // True when the pixel lies inside the image's stars mask.
    virtual bool IsInsideStarsMask(int nRow, int nCol) = 0;
};

// Which pixels a write keeps; the others are written as 0.
enum tDataToSave : int {
    SaveAllPixels = 0,
    SaveInsideStarsMask = 1,
    SaveOutsideStarsMask = 2,
};

// The image-file handler of one document: reads the file's pixels and
// description into the image object and writes them back in its format.
// Bound at construction to the file, the image object (the description and
// matrix inside it, as they are then) and the application, which shows the
// progress and the handler's messages. Everything runs on the caller's
// thread, one call at a time.
class CFileImage {
public:
    CFileImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app, tImageFileType nFileType);
    virtual ~CFileImage() = default;
    CFileImage(const CFileImage&) = delete;
    CFileImage& operator=(const CFileImage&) = delete;

    // Reads the file into the image object; nonzero on success. With reread
    // nonzero the description is already in place and only the pixels are
    // read again (the document reloads released image data).
    virtual int Read(int nReread) = 0;
    // Writes the image object into the file; nonzero on success. The file
    // is replaced only by a complete, successful write.
    virtual int Write() = 0;

    tImageFileType FileType() const { return m_nFileType; }

    // Why the last read or write failed, as the handler found it (truncated
    // data, not a file of its format, a system error...); empty when it
    // gave no reason. The document shows it in its box and the script log.
    virtual std::string FailureText() const { return {}; }

    // The file to read or write. Empty for a handler made for a new result
    // image before its first save; the document sets it before each call.
    const std::filesystem::path& FilePath() const { return m_path; }
    void SetFilePath(std::filesystem::path path) { m_path = std::move(path); }

    // The document's choices for the next write.
    int DataToSave() const { return m_nDataToSave; }
    void SetDataToSave(int nDataToSave) { m_nDataToSave = nDataToSave; }
    int JPEGQuality() const { return m_nJPEGQuality; }
    void SetJPEGQuality(int nQuality) { m_nJPEGQuality = nQuality; }

protected:
    // Per-row progress: shown only while no operation runs (during an
    // operation the status bar belongs to it). StartProgress notes the
    // state once per read or write.
    void StartProgress();
    void RowProgress(long nRow, long nRows);

    // Whether a write keeps the samples of pixel (row, column), by the
    // document's data-to-save choice.
    bool KeepPixel(int nRow, int nCol) const
    {
        if (m_nDataToSave == SaveAllPixels)
            return true;
        const bool bInside = m_pImage->IsInsideStarsMask(nRow, nCol);
        return m_nDataToSave == SaveInsideStarsMask ? bInside : !bInside;
    }

    std::filesystem::path m_path;
    IFileImageStore* m_pImage;
    CImageDesc* m_pDesc;
    IAppServices* m_pApp;
    tImageFileType m_nFileType;
    int m_nDataToSave = SaveAllPixels;
    int m_nJPEGQuality;
    bool m_bShowProgress = false;
};

// The text of a failed read or write step: "strWhat." or, when the system
// gave a reason (nErrno, the errno that the step left), "strWhat: reason."
std::string FileFailureText(std::string_view strWhat, int nErrno);
