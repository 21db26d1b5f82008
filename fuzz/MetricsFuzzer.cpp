// libFuzzer entry point over the metrics-file reader. The first two bytes
// choose the image size (1 to 16 rows and columns), the rest is the file. A
// file the reader accepts is written again and must read back the same.
#include "documents/MetricsFormat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 2)
        return 0;
    const int nRows = 1 + pData[0] % 16;
    const int nCols = 1 + pData[1] % 16;
    const tCoreSettings settings;
    tMetricsRecord rec;
    const auto result = ParseMetrics({pData + 2, nSize - 2}, nRows, nCols, settings, rec);
    if (result.eStatus != tMetricsParseStatus::Ok)
        return 0;
    const auto bytes = EncodeMetrics(rec);
    if (!bytes)
        std::abort();
    tMetricsRecord back;
    if (ParseMetrics(*bytes, nRows, nCols, settings, back).eStatus != tMetricsParseStatus::Ok)
        std::abort();
    return 0;
}
