#pragma once

#include "platform/MessageTarget.h"

#include <array>
#include <cstdint>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

// The data of a queued operation: nothing, a number (Locate Stars' mode,
// Combine's image type) or an owned record of the operation's own type (the
// registration map's reference documents, Register's result, the split
// results, the records of the group and directory operations). The queue
// holds it until the worker starts, then the worker's block does; whoever
// holds it last frees it. The worker reads it back by its type: Get<T>()
// gives null when the data is not a T, so a worker never reads a record of
// another operation as its own.
class COpnData {
public:
    COpnData() = default;
    explicit COpnData(std::int64_t nNumber) : m_nNumber(nNumber) {}

    template <class T>
    static COpnData Own(std::unique_ptr<T> pRecord)
    {
        COpnData data;
        if (pRecord) {
            data.m_Type = std::type_index(typeid(T));
            data.m_pRecord = std::shared_ptr<T>(std::move(pRecord));
        }
        return data;
    }
    template <class T, class... Args>
    static COpnData Make(Args&&... args)
    {
        return Own(std::make_unique<T>(std::forward<Args>(args)...));
    }

    // The number; 0 when the data is a record or nothing.
    std::int64_t Number() const { return m_nNumber; }
    bool HasRecord() const { return m_pRecord != nullptr; }
    template <class T>
    T* Get() const
    {
        return m_pRecord && m_Type == std::type_index(typeid(T)) ? static_cast<T*>(m_pRecord.get()) : nullptr;
    }

private:
    std::int64_t m_nNumber = 0;
    std::type_index m_Type = std::type_index(typeid(void));
    std::shared_ptr<void> m_pRecord;
};

class IOpnDoc;
class CQuenMarkDocData;

// The data of a split once its head has been processed: the three result
// documents, red, green and blue, each with its data and the id of its
// first view (the split sends a done message to each).
struct tSplitResults {
    struct tResult {
        IOpnDoc* pDoc = nullptr;
        CQuenMarkDocData* pData = nullptr;
        tTargetId nView = kNoTarget;
    };
    std::array<tResult, 3> results;
};
