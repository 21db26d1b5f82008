#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the program keeps its preferences: named values in sections.
// Integers, texts and binary blocks are stored as such; a read gives none
// when the value is missing or was not stored as that kind (a text that is
// no integer, a block that cannot be decoded).
class IProfileStore {
public:
    virtual ~IProfileStore() = default;

    virtual std::optional<int> ReadInt(std::string_view strSection, std::string_view strKey) const = 0;
    virtual std::optional<std::string> ReadString(std::string_view strSection, std::string_view strKey) const = 0;
    virtual std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view strSection,
                                                                std::string_view strKey) const = 0;

    // False when the value could not be stored; the old value then stays.
    virtual bool WriteInt(std::string_view strSection, std::string_view strKey, int nValue) = 0;
    virtual bool WriteString(std::string_view strSection, std::string_view strKey, std::string_view strValue) = 0;
    virtual bool WriteBinary(std::string_view strSection, std::string_view strKey,
                             std::span<const std::uint8_t> data) = 0;

    // Makes the writes so far permanent. A store that writes at once has
    // nothing to do.
    virtual bool Flush() { return true; }
};

// The eight bytes of a double as the store keeps it (little-endian IEEE 754),
// and back. A block of any other size gives none.
std::vector<std::uint8_t> DoubleToBytes(double d);
std::optional<double> DoubleFromBytes(std::span<const std::uint8_t> data);

// A double stored as an 8-byte block: the stored value only when exactly
// eight bytes are stored, else the default (also when the key is missing).
double GetProfileDouble(const IProfileStore& store, std::string_view strSection, std::string_view strKey,
                        double dDefault);
bool WriteProfileDouble(IProfileStore& store, std::string_view strSection, std::string_view strKey, double dValue);
