#pragma once

#include "app/ProfileStore.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A preferences store held in memory, for tests: it also keeps the keys
// written, in order, so that a test can see what a save touched.
class CMemoryProfileStore : public IProfileStore {
public:
    using tValue = std::variant<int, std::string, std::vector<std::uint8_t>>;

    std::optional<int> ReadInt(std::string_view strSection, std::string_view strKey) const override
    {
        return ReadAs<int>(strSection, strKey);
    }
    std::optional<std::string> ReadString(std::string_view strSection, std::string_view strKey) const override
    {
        return ReadAs<std::string>(strSection, strKey);
    }
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view strSection,
                                                        std::string_view strKey) const override
    {
        return ReadAs<std::vector<std::uint8_t>>(strSection, strKey);
    }
    bool WriteInt(std::string_view strSection, std::string_view strKey, int nValue) override
    {
        Store(strSection, strKey, nValue);
        return true;
    }
    bool WriteString(std::string_view strSection, std::string_view strKey, std::string_view strValue) override
    {
        Store(strSection, strKey, std::string(strValue));
        return true;
    }
    bool WriteBinary(std::string_view strSection, std::string_view strKey, std::span<const std::uint8_t> data) override
    {
        Store(strSection, strKey, std::vector<std::uint8_t>(data.begin(), data.end()));
        return true;
    }

    // The value stored under a key, whatever its kind.
    const tValue* Find(std::string_view strSection, std::string_view strKey) const
    {
        const auto it = m_Values.find(std::pair<std::string, std::string>(strSection, strKey));
        return it == m_Values.end() ? nullptr : &it->second;
    }
    bool Contains(std::string_view strSection, std::string_view strKey) const
    {
        return Find(strSection, strKey) != nullptr;
    }
    // The keys written since the last ClearWriteLog, in order (a key written
    // twice appears twice).
    const std::vector<std::string>& WrittenKeys() const { return m_WriteLog; }
    void ClearWriteLog() { m_WriteLog.clear(); }

private:
    std::map<std::pair<std::string, std::string>, tValue, std::less<>> m_Values;
    std::vector<std::string> m_WriteLog;

    // None when the value is missing or was stored as another kind.
    template <typename T>
    std::optional<T> ReadAs(std::string_view strSection, std::string_view strKey) const
    {
        const tValue* pValue = Find(strSection, strKey);
        if (!pValue || !std::holds_alternative<T>(*pValue))
            return std::nullopt;
        return std::get<T>(*pValue);
    }
    void Store(std::string_view strSection, std::string_view strKey, tValue value)
    {
        m_Values[std::pair<std::string, std::string>(strSection, strKey)] = std::move(value);
        m_WriteLog.emplace_back(strKey);
    }
};
