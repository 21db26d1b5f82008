/*
 * Keeps the open documents in one vector and finds them by a linear search on a stored pointer or
 * target id. Entry pointers handed out point into that vector, so use them before the next Add or
 * Remove.
 */
#include "documents/ui/DocRegistry.h"

#include "documents/ui/QuenMarkDoc.h"

#include <algorithm>

CDocRegistry::~CDocRegistry()
{
    for (const tEntry& e : m_Entries)
        e.pDoc->LeaveRegistry();
}

void CDocRegistry::Add(CQuenMarkDoc& doc)
{
    // A second Add of the same document changes nothing; the cast picks the wxDocument overload of
    // Find.
    if (Find(static_cast<const wxDocument*>(&doc)) != nullptr)
        return;
    m_Entries.push_back(tEntry{&doc, &doc, &doc.Model(), doc.FirstViewId()});
}

void CDocRegistry::Remove(const CQuenMarkDoc* pDoc)
{
    // Only the pointer is compared, so an unknown document is simply ignored.
    std::erase_if(m_Entries, [pDoc](const tEntry& e) { return e.pDoc == pDoc; });
}

const CDocRegistry::tEntry* CDocRegistry::Find(const CQuenMarkDocData* pData) const
{
    if (pData == nullptr)
        return nullptr;
    for (const tEntry& e : m_Entries)
        if (static_cast<const CQuenMarkDocData*>(e.pModel) == pData)
            return &e;
    return nullptr;
}

const CDocRegistry::tEntry* CDocRegistry::Find(const wxDocument* pDoc) const
{
    if (pDoc == nullptr)
        return nullptr;
    for (const tEntry& e : m_Entries)
        if (e.pWxDoc == pDoc)
            return &e;
    return nullptr;
}

const CDocRegistry::tEntry* CDocRegistry::FindTarget(tTargetId nTarget) const
{
    // Entries may hold kNoTarget themselves, so searching for it could return an unrelated
    // document.
    if (nTarget == kNoTarget)
        return nullptr;
    for (const tEntry& e : m_Entries)
        if (e.nTarget == nTarget)
            return &e;
    return nullptr;
}

CQuenMarkDoc* CDocRegistry::DocOf(const IOpnDoc* pDoc) const
{
    if (pDoc == nullptr)
        return nullptr;
    for (const tEntry& e : m_Entries)
        if (static_cast<const IOpnDoc*>(e.pDoc) == pDoc)
            return e.pDoc;
    return nullptr;
}

CQuenMarkDocModel* CDocRegistry::ModelOf(const IOpnDoc* pDoc) const
{
    CQuenMarkDoc* p = DocOf(pDoc);
    return p ? &p->Model() : nullptr;
}

CQuenMarkDoc* CDocRegistry::StillOpen(const CQuenMarkDoc* pDoc) const
{
    for (const tEntry& e : m_Entries)
        if (e.pDoc == pDoc)
            return e.pDoc;
    return nullptr;
}
