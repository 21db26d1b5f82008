// libFuzzer entry point over the JPEG reader. The input is the file. A file
// that reads has an image of one or three channels whose pixel count its
// size can hold; every row is there.
#include "fuzz/FuzzFile.h"
#include "imagefiles/JPEGImage.h"
#include "imagefiles/PlainImageStore.h"
#include "platform/ConsoleAppServices.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static const CFuzzFile input(".jpg");
    static CConsoleAppServices app(nullptr);
    input.Write(pData, nSize);

    CPlainImageStore image(app.m_Settings);
    CJPEGImage reader(input.Path(), image, app);
    if (!reader.Read(0)) {
        if (reader.ErrorText().empty())
            std::abort();  // every failure says why
        return 0;
    }
    const CImageDesc& desc = image.m_Desc;
    if ((desc.m_nChannels != 1 && desc.m_nChannels != 3) || desc.m_nBits != 8 || desc.m_nWidth <= 0 ||
        desc.m_nHeight <= 0)
        std::abort();
    // At most eight 8 x 8 blocks per byte of the file.
    const std::uint64_t nBlocks =
        (static_cast<std::uint64_t>(desc.m_nWidth) + 7) / 8 * ((static_cast<std::uint64_t>(desc.m_nHeight) + 7) / 8);
    if (nBlocks > 8 * static_cast<std::uint64_t>(nSize))
        std::abort();
    const int nSamples = desc.m_nWidth * desc.m_nChannels;
    for (int r = 0; r < desc.m_nHeight; ++r)
        if (image.m_Mx.Row(r).GetSize() != nSamples)
            std::abort();
    return 0;
}
