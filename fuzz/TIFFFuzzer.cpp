// libFuzzer entry point over the TIFF directory and strip reader. The input
// is the file, read from memory; the byte order of the input's header
// decides which path is taken. An accepted image's rows are read through.
#include "imagefiles/TIFFFile.h"
#include "tests/support/TIFFByteSources.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    CMemoryByteSource src(pData, nSize);
    CTIFFFile format;
    tTIFFImageInfo info;
    if (!format.ReadHeader(src, info))
        return 0;
    // The header check promises the strips hold every row.
    if (info.RowBytes() * info.nHeight > nSize)
        std::abort();
    int nRows = 0;
    format.ReadStrips(src, info, [&nRows](int, const void*) {
        ++nRows;
        return true;
    });
    return 0;
}
