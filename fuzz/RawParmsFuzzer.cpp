// libFuzzer entry point over the raw-parameters file reader. The first byte
// chooses the image's extension, the rest is the file, read line by line as
// the reader does. A line that gives a candidate gives a complete one, and
// the template line written for that candidate reads back as it.
#include "documents/RawParms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 1)
        return 0;
    static constexpr std::string_view kExts[] = {"nef", "CR2", "dng", "x", ""};
    const std::string_view strExt = kExts[pData[0] % std::size(kExts)];
    std::string_view text(reinterpret_cast<const char*>(pData + 1), nSize - 1);
    while (!text.empty()) {
        const auto nEnd = text.find('\n');
        std::string_view line = text.substr(0, nEnd);
        text.remove_prefix(nEnd == std::string_view::npos ? text.size() : nEnd + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto parms = ParseRawParmsLine(line, strExt);
        if (!parms)
            continue;
        if (!IsCompleteRawParms(*parms))
            std::abort();
        // The template keeps six decimals: values it can hold read back.
        bool bHeld = true;
        for (const double d : parms->dMult)
            bHeld = bHeld && d >= 1e-3 && d <= 1e6;
        if (!bHeld)
            continue;
        const std::string strTemplate =
            RawParmsTemplateLine(strExt, static_cast<int>(parms->dBayerPattern), parms->dMult);
        if (strTemplate.empty() || strTemplate[0] != '#')
            std::abort();
        const auto back = ParseRawParmsLine(std::string_view(strTemplate).substr(1), strExt);
        if (!back || back->dBayerPattern != parms->dBayerPattern)
            std::abort();
        for (int i = 0; i < 3; ++i)
            if (std::fabs(back->dMult[i] - parms->dMult[i]) > 1e-6 * std::max(1.0, parms->dMult[i]))
                std::abort();
    }
    return 0;
}
