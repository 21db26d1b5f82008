#pragma once

#include "imagefiles/FileImage.h"

#include <string>

// The handler of JPEG files (".jpg", ".jpe", ".jeg", ".jpeg"), coded by the
// libjpeg library: 8 bits per sample, grey or RGB. Reading decodes the
// whole file every time; writing stores the high byte of 16-bit samples at
// the handler's JPEG quality.
//
// A file whose data end before its image does, or whose coded data are
// damaged so that pixels are lost, fails the read: the library would fill
// the missing rows with grey and only warn. So does a file too small to
// hold the image its header claims, before any pixel memory is taken.
class CJPEGImage : public CFileImage {
public:
    static constexpr const char* kCaption = "Open JPEG image";

    CJPEGImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app);

    int Read(int nReread) override;
    int Write() override;

    // Why the last read or write failed, for the document's message.
    const std::string& ErrorText() const { return m_strError; }
    std::string FailureText() const override { return m_strError; }

private:
    int Fail(std::string strError);  // notes why and returns 0

    std::string m_strError;
};
