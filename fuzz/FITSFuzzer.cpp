// libFuzzer entry point over the FITS reader and writer. The input is the
// file. An image that reads is written again and must read back with the
// same shape and the same samples.
#include "fuzz/FuzzFile.h"
#include "imagefiles/FITSDesc.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/PlainImageStore.h"
#include "platform/ConsoleAppServices.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool SameSamples(const CImageMx& a, const CImageMx& b, int nRows, std::size_t nSamples)
{
    for (int r = 0; r < nRows; ++r)
        for (std::size_t i = 0; i < nSamples; ++i)
            if (a.Row(r).GetUInt(static_cast<int>(i)) != b.Row(r).GetUInt(static_cast<int>(i)))
                return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    static const CFuzzFile input(".fits");
    static const CFuzzFile output(".fits");
    static CConsoleAppServices app(nullptr);
    input.Write(pData, nSize);

    CPlainImageStore image(app.m_Settings);
    CFITSDesc header;
    CFITSImage reader(input.Path(), image, app, header);
    if (!reader.Read(0))
        return 0;
    const CImageDesc& desc = image.m_Desc;
    const std::size_t nSamples = static_cast<std::size_t>(desc.m_nWidth) * static_cast<std::size_t>(desc.m_nChannels);

    CFITSImage writer(output.Path(), image, app, header);
    if (!writer.Write())
        return 0;  // a header the writer refuses (its reason is in ErrorText)
    CPlainImageStore back(app.m_Settings);
    CFITSDesc backHeader;
    CFITSImage again(output.Path(), back, app, backHeader);
    if (!again.Read(0))
        std::abort();
    if (back.m_Desc.m_nWidth != desc.m_nWidth || back.m_Desc.m_nHeight != desc.m_nHeight ||
        back.m_Desc.m_nChannels != desc.m_nChannels || back.m_Desc.m_nBits != desc.m_nBits)
        std::abort();
    if (!SameSamples(image.m_Mx, back.m_Mx, desc.m_nHeight, nSamples))
        std::abort();
    return 0;
}
