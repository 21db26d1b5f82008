// libFuzzer entry point over the FITS card parser and formatter. The input
// is one card's text (up to 80 characters). A card that parses is formatted,
// and its formatted text must parse to a card that formats the same: a card
// saved again does not change.
#include "imagefiles/FITSCard.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize > static_cast<std::size_t>(CFITSCard::CardLength))
        return 0;
    const CFITSCard card(std::string_view(reinterpret_cast<const char*>(pData), nSize));
    if (!card.IsValid())
        return 0;
    const std::string strFirst = card.Format();
    if (strFirst.size() != static_cast<std::size_t>(CFITSCard::CardLength))
        std::abort();
    const CFITSCard again(strFirst);
    if (!again.IsValid() || again.Format() != strFirst)
        std::abort();
    return 0;
}
