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

CScriptIDRec* CScriptIDRecLst::FindByID(const std::string& strID)
{
    for (auto& rec : m_recs) {
        if (rec.IsLabel()) {
            if (!rec.m_IDs.empty() && rec.m_IDs.front() == strID)
                return &rec;
        } else if (std::find(rec.m_IDs.begin(), rec.m_IDs.end(), strID) != rec.m_IDs.end()) {
            return &rec;
        }
    }
    return nullptr;
}

CScriptIDRec* CScriptIDRecLst::FindByDoc(const CQuenMarkDocData* pDoc)
{
    for (auto& rec : m_recs)
        if (rec.m_pDoc == pDoc)
            return &rec;
    return nullptr;
}

CQuenMarkDocData* CScriptIDRecLst::GetDoc(const std::string& strID)
{
    CScriptIDRec* pRec = FindByID(strID);
    return pRec ? pRec->m_pDoc : nullptr;
}

void CScriptIDRecLst::RemoveID(const std::string& strID)
{
    for (auto it = m_recs.begin(); it != m_recs.end(); ++it) {
        auto& ids = it->m_IDs;
        auto found = std::find(ids.begin(), ids.end(), strID);
        if (found == ids.end())
            continue;
        if (ids.size() == 1)
            m_recs.erase(it);
        else
            ids.erase(found);
        return;
    }
}

bool CScriptIDRecLst::HasImages() const
{
    return std::any_of(m_recs.begin(), m_recs.end(), [](const CScriptIDRec& rec) { return rec.m_pDoc != nullptr; });
}

CScriptIDRec& CScriptIDRecLst::Append(std::string strID, CQuenMarkDocData* pDoc, std::string strLabel)
{
    CScriptIDRec& rec = m_recs.emplace_back();
    rec.m_IDs.push_back(std::move(strID));
    rec.m_pDoc = pDoc;
    rec.m_strLabel = std::move(strLabel);
    return rec;
}

void CScriptIDRecLst::RemoveDoc(const CQuenMarkDocData* pDoc)
{
    if (pDoc == nullptr)
        return;
    for (auto it = m_recs.begin(); it != m_recs.end(); ++it) {
        if (it->m_pDoc == pDoc) {
            m_recs.erase(it);
            return;
        }
    }
}
