#pragma once

#include "imagefiles/FileImage.h"
#include "imagefiles/TIFFByteSource.h"
#include "imagefiles/TIFFFile.h"

#include <string>

// The handler of TIFF files (".tif", ".tiff"): reads the first image of
// classic TIFF and BigTIFF files in either byte order (uncompressed strips,
// grey or RGB, 8 or 16 bits per sample) and writes one little-endian strip,
// as BigTIFF for images of more than 2000 MiB of samples.
//
// Reading goes through a CTIFFByteSource, so that a handler for another
// kind of input (the output of a camera-raw decoder read from a pipe) can
// derive from this class, replace Read and pass its own source to
// ReadImage.
class CTIFFImage : public CFileImage {
public:
    static constexpr const char* kCaption = "Open TIFF image";

    CTIFFImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app);

    int Read(int nReread) override;
    int Write() override;

    // Reads the image from src. Every read reads the header again; with
    // nReread nonzero the description already in place is kept and the read
    // fails when the file no longer describes an image of the same shape.
    int ReadImage(CTIFFByteSource& src, int nReread);

    // The format layer: directory, strip tables, the BigTIFF test hook.
    CTIFFFile& Format() { return m_File; }

    // Why the last write failed, for the document's message and the log.
    const std::string& ErrorText() const { return m_strError; }
    std::string FailureText() const override { return m_strError; }

private:
    int Fail(std::string strError);  // notes why and returns 0

    void FillDesc(const tTIFFImageInfo& info);
    tTIFFImageInfo InfoFromDesc() const;

    CTIFFFile m_File;
    std::string m_strError;
};
