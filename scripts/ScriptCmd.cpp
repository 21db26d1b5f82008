/*
 * Builds and prints script commands and keeps the table that ties identifiers to images or label
 * texts. The table's records live in a list, so a record's address holds while others come and go,
 * and the hash indexes and m_Where can point at it. Adopt gives each record a rising sequence
 * number and Insert sorts by it, so the front of an index entry is the earliest match. A record is
 * therefore taken out of the indexes before it is erased, and new identifiers go in through AddID.
 */
#include "scripts/ScriptCmd.h"

#include <algorithm>

CScriptCmd::CScriptCmd(std::string strName, std::string strResult1, std::string strResult2, std::string strResult3,
                       int nKind, std::unique_ptr<CImageDesc> pDesc)
    : m_nKind(nKind),
      m_strName(std::move(strName)),
      m_strResultIDs{std::move(strResult1), std::move(strResult2), std::move(strResult3)},
      m_pImageDesc(std::move(pDesc))
{}

int CScriptCmd::GetResultIDCount() const
{
    int n = 0;
    while (n < 3 && !m_strResultIDs[n].empty())
        ++n;
    return n;
}

void CScriptCmd::FreeOperands()
{
    m_Operands.clear();
    m_NumOperands.clear();
}

std::string CScriptCmd::CanonicalForm() const
{
    std::string line;
    const int nResults = GetResultIDCount();
    for (int i = 0; i < nResults; ++i) {
        if (i > 0)
            line += ", ";
        line += m_strResultIDs[i];
    }
    if (nResults > 0)
        line += " = ";
    line += m_strName;
    // A name that begins with '!' is a whole directive line, so no brackets or operands follow it.
    if (!m_strName.empty() && m_strName[0] == '!')
        return line;
    if (!m_Parms.empty()) {
        line += '[';
        for (std::size_t i = 0; i < m_Parms.size(); ++i) {
            if (i > 0)
                line += ", ";
            line += std::to_string(m_Parms[i]);
        }
        line += ']';
    }
    line += '(';
    if (!m_OperandTexts.empty()) {
        line += ' ';
        for (std::size_t i = 0; i < m_OperandTexts.size(); ++i) {
            if (i > 0)
                line += ", ";
            line += m_OperandTexts[i];
        }
        line += ' ';
    }
    line += ')';
    return line;
}

CQuenMarkDocData* PopOperandDoc(CScriptCmd& cmd)
{
    if (cmd.m_Operands.empty())
        return nullptr;
    CQuenMarkDocData* pDoc = cmd.m_Operands.front().m_pDoc;
    cmd.m_Operands.erase(cmd.m_Operands.begin());
    return pDoc;
}

// A label record answers to its first identifier only; an image record to
// each of its identifiers.
void CScriptIDRecLst::Insert(tIndex& index, CScriptIDRec& rec)
{
    // Sorting by sequence number matters when an old record gains an identifier late: with records
    // 2 and 5 in the entry, record 3 lands between them and not at the end, so look-ups keep the
    // table's order.
    auto it = std::upper_bound(index.begin(), index.end(), rec.m_nSeq,
                               [](std::uint64_t n, const CScriptIDRec* p) { return n < p->m_nSeq; });
    index.insert(it, &rec);
}

void CScriptIDRecLst::IndexID(CScriptIDRec& rec, const std::string& strID)
{
    // This compares addresses, not texts: the caller must pass the element of rec.m_IDs itself,
    // since a copy of a label's first identifier would be taken for a further one and left out.
    if (rec.IsLabel() && &strID != &rec.m_IDs.front())
        return;
    Insert(m_ByID[strID], rec);
}

void CScriptIDRecLst::UnindexID(CScriptIDRec& rec, const std::string& strID)
{
    auto found = m_ByID.find(strID);
    if (found == m_ByID.end())
        return;
    tIndex& index = found->second;
    auto it = std::find(index.begin(), index.end(), &rec);
    if (it != index.end())
        index.erase(it);
    // An emptied entry must go, because FindByID and RemoveID call front() on whatever entry they
    // find.
    if (index.empty())
        m_ByID.erase(found);
}

void CScriptIDRecLst::Unindex(CScriptIDRec& rec)
{
    for (const std::string& id : rec.m_IDs)
        UnindexID(rec, id);
    if (rec.m_pDoc == nullptr)
        return;
    auto found = m_ByDoc.find(rec.m_pDoc);
    if (found == m_ByDoc.end())
        return;
    tIndex& index = found->second;
    index.erase(std::remove(index.begin(), index.end(), &rec), index.end());
    if (index.empty())
        m_ByDoc.erase(found);
}

void CScriptIDRecLst::Erase(CScriptIDRec& rec)
{
    // Unindex reads the record's identifiers and document, so it has to run before the list
    // destroys the record; the iterator is copied out because erasing the m_Where entry destroys
    // it.
    Unindex(rec);
    auto where = m_Where.find(&rec);
    if (where == m_Where.end())
        return;
    const auto it = where->second;
    m_Where.erase(where);
    m_recs.erase(it);
}

CScriptIDRec* CScriptIDRecLst::FindByID(const std::string& strID)
{
    auto found = m_ByID.find(strID);
    return found == m_ByID.end() ? nullptr : found->second.front();
}

CScriptIDRec* CScriptIDRecLst::FindByDoc(const CQuenMarkDocData* pDoc)
{
    if (pDoc == nullptr) {
        for (auto& rec : m_recs)
            if (rec.m_pDoc == nullptr)
                return &rec;
        return nullptr;
    }
    auto found = m_ByDoc.find(pDoc);
    return found == m_ByDoc.end() ? nullptr : found->second.front();
}

void CScriptIDRecLst::RemoveID(const std::string& strID)
{
    auto found = m_ByID.find(strID);
    if (found == m_ByID.end())
        return;
    CScriptIDRec& rec = *found->second.front();
    auto& ids = rec.m_IDs;
    if (ids.size() == 1) {
        Erase(rec);
        return;
    }
    UnindexID(rec, strID);
    ids.erase(std::find(ids.begin(), ids.end(), strID));
}

bool CScriptIDRecLst::HasImages() const
{
    return !m_ByDoc.empty();
}

CScriptIDRec& CScriptIDRecLst::Append(std::string strID, CQuenMarkDocData* pDoc, std::string strLabel)
{
    CScriptIDRec rec;
    rec.m_IDs.push_back(std::move(strID));
    rec.m_pDoc = pDoc;
    rec.m_strLabel = std::move(strLabel);
    Adopt(std::move(rec));
    return m_recs.back();
}

void CScriptIDRecLst::AddID(CScriptIDRec& rec, std::string strID)
{
    rec.m_IDs.push_back(std::move(strID));
    IndexID(rec, rec.m_IDs.back());
}

void CScriptIDRecLst::Adopt(CScriptIDRec&& from)
{
    CScriptIDRec& rec = m_recs.emplace_back(std::move(from));
    // The number is set after the move, since one from another table has no meaning here, and
    // before the indexing, which sorts by it.
    rec.m_nSeq = m_nNextSeq++;
    m_Where.emplace(&rec, std::prev(m_recs.end()));
    for (const std::string& id : rec.m_IDs)
        IndexID(rec, id);
    if (rec.m_pDoc != nullptr)
        Insert(m_ByDoc[rec.m_pDoc], rec);
}

void CScriptIDRecLst::RemoveDoc(const CQuenMarkDocData* pDoc)
{
    if (pDoc == nullptr)
        return;
    CScriptIDRec* pRec = FindByDoc(pDoc);
    if (pRec == nullptr)
        return;
    Erase(*pRec);
}

void CScriptIDRecLst::RemoveIf(const std::function<bool(const CScriptIDRec&)>& pred)
{
    for (auto it = m_recs.begin(); it != m_recs.end();) {
        if (pred(*it)) {
            // Erase is not used here because the loop needs the iterator that m_recs.erase
            // returns; the order is the same, indexes first and the record last.
            Unindex(*it);
            m_Where.erase(&*it);
            it = m_recs.erase(it);
        } else {
            ++it;
        }
    }
}

CScriptIDRecLst::tRecs CScriptIDRecLst::TakeRecords()
{
    tRecs recs = std::move(m_recs);
    // The records now belong to the caller, so the indexes that still point at them are emptied
    // too.
    Clear();
    return recs;
}

void CScriptIDRecLst::Clear()
{
    m_recs.clear();
    m_ByID.clear();
    m_ByDoc.clear();
    m_Where.clear();
}
