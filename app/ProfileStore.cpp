#include "app/ProfileStore.h"

#include <bit>
#include <cstring>

namespace {

template <typename T>
std::optional<T> ReadAs(const CMemoryProfileStore& store, std::string_view strSection, std::string_view strKey)
{
    const CMemoryProfileStore::tValue* pValue = store.Find(strSection, strKey);
    if (!pValue || !std::holds_alternative<T>(*pValue))
        return std::nullopt;
    return std::get<T>(*pValue);
}

}  // namespace

const CMemoryProfileStore::tValue* CMemoryProfileStore::Find(std::string_view strSection,
                                                             std::string_view strKey) const
{
    const auto it = m_Values.find(std::pair<std::string, std::string>(strSection, strKey));
    return it == m_Values.end() ? nullptr : &it->second;
}

std::optional<int> CMemoryProfileStore::ReadInt(std::string_view strSection, std::string_view strKey) const
{
    return ReadAs<int>(*this, strSection, strKey);
}

std::optional<std::string> CMemoryProfileStore::ReadString(std::string_view strSection,
                                                           std::string_view strKey) const
{
    return ReadAs<std::string>(*this, strSection, strKey);
}

std::optional<std::vector<std::uint8_t>> CMemoryProfileStore::ReadBinary(std::string_view strSection,
                                                                         std::string_view strKey) const
{
    return ReadAs<std::vector<std::uint8_t>>(*this, strSection, strKey);
}

void CMemoryProfileStore::Store(std::string_view strSection, std::string_view strKey, tValue value)
{
    m_Values[std::pair<std::string, std::string>(strSection, strKey)] = std::move(value);
    m_WriteLog.emplace_back(strKey);
}

bool CMemoryProfileStore::WriteInt(std::string_view strSection, std::string_view strKey, int nValue)
{
    Store(strSection, strKey, nValue);
    return true;
}

bool CMemoryProfileStore::WriteString(std::string_view strSection, std::string_view strKey,
                                      std::string_view strValue)
{
    Store(strSection, strKey, std::string(strValue));
    return true;
}

bool CMemoryProfileStore::WriteBinary(std::string_view strSection, std::string_view strKey,
                                      std::span<const std::uint8_t> data)
{
    Store(strSection, strKey, std::vector<std::uint8_t>(data.begin(), data.end()));
    return true;
}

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
