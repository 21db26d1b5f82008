/*
 * Doubles are stored as 8-byte blocks, lowest byte first; the shifts fix that order whatever the
 * machine's own. A block of another size reads as missing and ends in the caller's default.
 */
#include "app/ProfileStore.h"

#include <bit>
#include <cstring>

std::vector<std::uint8_t> DoubleToBytes(double d)
{
    const std::uint64_t nBits = std::bit_cast<std::uint64_t>(d);
    std::vector<std::uint8_t> bytes(8);
    for (int n = 0; n < 8; ++n)
        bytes[n] = static_cast<std::uint8_t>(nBits >> (8 * n));
    return bytes;
}

std::optional<double> DoubleFromBytes(std::span<const std::uint8_t> data)
{
    if (data.size() != 8)
        return std::nullopt;
    std::uint64_t nBits = 0;
    // Widened to 64 bits first, because an int could not take shifts up to 56. For 1.0 the last
    // two bytes are F0 and 3F.
    for (int n = 0; n < 8; ++n)
        nBits |= std::uint64_t{data[n]} << (8 * n);
    return std::bit_cast<double>(nBits);
}

double GetProfileDouble(const IProfileStore& store, std::string_view strSection, std::string_view strKey,
                        double dDefault)
{
    const std::optional<std::vector<std::uint8_t>> data = store.ReadBinary(strSection, strKey);
    if (!data)
        return dDefault;
    return DoubleFromBytes(*data).value_or(dDefault);
}

bool WriteProfileDouble(IProfileStore& store, std::string_view strSection, std::string_view strKey, double dValue)
{
    return store.WriteBinary(strSection, strKey, DoubleToBytes(dValue));
}
