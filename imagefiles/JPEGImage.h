#pragma once

#include "imagefiles/FileImage.h"

// The handler of JPEG files (".jpg", ".jpe", ".jeg", ".jpeg"), coded by the
// libjpeg library: 8 bits per sample, grey or RGB. Reading decodes the
// whole file every time; writing stores the high byte of 16-bit samples at
// the handler's JPEG quality.
class CJPEGImage : public CFileImage {
public:
    static constexpr const char* kCaption = "Open JPEG image";

    CJPEGImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app);

    int Read(int nReread) override;
    int Write() override;
};
