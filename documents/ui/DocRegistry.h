#pragma once

#include "platform/MessageTarget.h"

#include <vector>

class CQuenMarkDoc;
class CQuenMarkDocData;
class CQuenMarkDocModel;
class IOpnDoc;
class wxDocument;

// Every image document the program has, under each name it goes by: its
// data (what the workers, operations, scripts and the history hold), its
// framework document, and the target id of its operations' messages. From
// any of them one lookup finds the others. The document manager owns it: a
// document enters when it is made and leaves when it is destroyed, so a
// name of a document that has gone finds nothing.
class CDocRegistry {
public:
    struct tEntry {
        const wxDocument* pWxDoc = nullptr;
        CQuenMarkDoc* pDoc = nullptr;
        CQuenMarkDocModel* pModel = nullptr;
        tTargetId nTarget = kNoTarget;
    };

    CDocRegistry() = default;
    CDocRegistry(const CDocRegistry&) = delete;
    CDocRegistry& operator=(const CDocRegistry&) = delete;
    // The documents still registered (the framework deletes them after the
    // manager's own members have gone) forget the registry.
    ~CDocRegistry();

    void Add(CQuenMarkDoc& doc);
    void Remove(const CQuenMarkDoc* pDoc);

    // The entry of a document by one of its names; null when none is open.
    const tEntry* Find(const CQuenMarkDocData* pData) const;
    const tEntry* Find(const wxDocument* pDoc) const;
    const tEntry* FindTarget(tTargetId nTarget) const;

    CQuenMarkDoc* DocOf(const CQuenMarkDocData* pData) const
    {
        const tEntry* p = Find(pData);
        return p ? p->pDoc : nullptr;
    }
    CQuenMarkDocModel* ModelOf(const CQuenMarkDocData* pData) const
    {
        const tEntry* p = Find(pData);
        return p ? p->pModel : nullptr;
    }
    // The document behind the operation queue's view of it.
    CQuenMarkDoc* DocOf(const IOpnDoc* pDoc) const;
    CQuenMarkDocModel* ModelOf(const IOpnDoc* pDoc) const;
    // The document when it is still open; null when it has gone (compared as
    // a pointer only, so a document that has gone may be named).
    CQuenMarkDoc* StillOpen(const CQuenMarkDoc* pDoc) const;

    // In the order the documents were made.
    const std::vector<tEntry>& Entries() const { return m_Entries; }

private:
    std::vector<tEntry> m_Entries;
};
