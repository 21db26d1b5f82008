/*
 * Keeps the history of operations as a list of records, each with entries for the documents that
 * took part. The AddRec overloads put a record at the head and the searches walk from there, so
 * the first hit is the newest. RemoveDoc must run before a document is destroyed, or later
 * searches could read through a dangling pointer. Image indexes stay in the entries after that,
 * and the lineage walk relies on them alone.
 */
#include "app/OpnArchive.h"

#include <set>

CDocRec::CDocRec(int nEntryRole, IAppDocument* pDocument) : m_pDoc(pDocument)
{
    nRole = nEntryRole;
    // With no document the entry still takes its place in the record; its m_pDoc is null, just as
    // for a closed document.
    if (!pDocument) {
        strTitle = "<NONE>";
        return;
    }
    nImageIndex = pDocument->ImageIndex();
    pDoc = pDocument->RegisterSource();
    strTitle = pDocument->Title();
    m_strPath = pDocument->PathName();
    parms = pDocument->OpnParms();
    m_nImageType = pDocument->ImageType();
}

namespace {

// Role 0, a null document and index -1 each match anything. Callers that mean one particular
// document or image must turn away null and -1 first, as RemoveDoc and FindRecByResult do.
bool Matches(const CDocRec& rec, int nRole, const IAppDocument* pDoc, int nImageIndex)
{
    return (nRole == 0 || rec.nRole == nRole) && (!pDoc || rec.m_pDoc == pDoc) &&
           (nImageIndex == -1 || rec.nImageIndex == nImageIndex);
}

}  // namespace

CDocRec* COpnRec::FindDocRec(int nRole, const IAppDocument* pDoc, int nImageIndex)
{
    std::size_t nPos = 0;
    return GetNextDocRec(nPos, nRole, pDoc, nImageIndex);
}

CDocRec* COpnRec::GetNextDocRec(std::size_t& nPos, int nRole, const IAppDocument* pDoc, int nImageIndex)
{
    while (nPos < m_Docs.size()) {
        // nPos moves before the test, so the next call resumes behind the returned entry even if
        // the caller has changed it.
        CDocRec& rec = m_Docs[nPos++];
        if (Matches(rec, nRole, pDoc, nImageIndex))
            return &rec;
    }
    return nullptr;
}

int COpnRec::GetDocRecCount(int nRole) const
{
    int nCount = 0;
    for (const CDocRec& rec : m_Docs)
        nCount += (nRole == 0 || rec.nRole == nRole) ? 1 : 0;
    return nCount;
}

std::vector<tHistoryDocInfo> COpnRec::Docs() const
{
    std::vector<tHistoryDocInfo> docs;
    docs.reserve(m_Docs.size());
    for (const CDocRec& rec : m_Docs) {
        tHistoryDocInfo& info = docs.emplace_back();
        info.nRole = rec.nRole;
        info.bDocOpen = rec.m_pDoc != nullptr;
        info.strTitle = rec.strTitle;
        info.strPath = rec.m_strPath;
        info.nChannel = rec.m_nChannel;
        info.nImageType = rec.m_nImageType;
        info.OpnParms = rec.parms;
    }
    return docs;
}

COpnRec& COpnArchive::AddRec(int nType, IAppDocument* pResult, IAppDocument* pSource, IAppDocument* pSecond, int nValue)
{
    COpnRec& rec = NewRec(nType, nValue);
    rec.AddDocRec(HistoryResult, pResult);
    // For other types pSource and pSecond are dropped. For these three a null pSecond still adds a
    // "<NONE>" entry, so the record has three entries either way.
    if (nType == OpnCalibrate || nType == OpnCropPad || nType == OpnPreprocess) {
        rec.AddDocRec(HistorySource, pSource);
        rec.AddDocRec(HistorySecondSource, pSecond);
    }
    return rec;
}

COpnRec& COpnArchive::AddRec(int nType, IAppDocument* pResult, IAppDocument* pSource, int nValue)
{
    COpnRec& rec = NewRec(nType, nValue);
    rec.AddDocRec(HistoryResult, pResult);
    rec.AddDocRec(HistorySource, pSource);
    return rec;
}

COpnRec& COpnArchive::AddRec(int nType, IAppDocument* pDoc, int nValue)
{
    COpnRec& rec = NewRec(nType, nValue);
    rec.AddDocRec(HistoryResult, pDoc);
    return rec;
}

COpnRec& COpnArchive::AddRec(int nType, IAppDocument* pResult, const CAppDocLst& sources, int nValue)
{
    COpnRec& rec = NewRec(nType, nValue);
    rec.AddDocRec(HistoryResult, pResult);
    for (IAppDocument* pSource : sources)
        rec.AddDocRec(HistorySource, pSource);
    return rec;
}

COpnRec* COpnArchive::GetNextRec(Position& pos, int nType)
{
    while (pos.m_It != m_Recs.end()) {
        // Records added during a walk go in at the head, behind the position, and are not met.
        COpnRec& rec = *pos.m_It++;
        if (nType == 0 || rec.m_nType == nType)
            return &rec;
    }
    return nullptr;
}

COpnRec* COpnArchive::FindRecByResult(int nImageIndex)
{
    if (nImageIndex < 0)
        return nullptr;
    for (COpnRec& rec : m_Recs)
        if (rec.FindDocRec(HistoryResult, nullptr, nImageIndex))
            return &rec;
    return nullptr;
}

CDocRec* COpnArchive::FindCalibration(const IAppDocument* pSource, const IAppDocument* pReference, int nLinear,
                                      int nInterpolation)
{
    if (!pSource)
        return nullptr;
    Position pos = GetHeadPosition();
    while (COpnRec* pRec = GetNextRec(pos, OpnCalibrate)) {
        if (!pRec->m_bValid || (pReference && !pRec->FindDocRec(HistorySecondSource, pReference)) ||
            !pRec->FindDocRec(HistorySource, pSource))
            continue;
        // The comparison reads the result document's own parameters, so a
        // record whose result is no longer open cannot match.
        CDocRec* pResult = pRec->ResultRec();
        // A record made without a result document is still valid, so m_bValid alone does not
        // promise one to read.
        if (!pResult || !pResult->m_pDoc)
            continue;
        const COpnParms& parms = pResult->m_pDoc->OpnParms();
        if (parms.m_nCalInterpolation == nInterpolation && (nLinear == -1 || parms.m_bCalLinearOnly == (nLinear == 1)))
            return pResult;
    }
    return nullptr;
}

bool COpnArchive::HasPreprocess(const IAppDocument* pImage, const IAppDocument* pFrame)
{
    if (!pImage || !pFrame)
        return false;
    Position pos = GetHeadPosition();
    while (COpnRec* pRec = GetNextRec(pos, OpnPreprocess))
        if (pRec->m_bValid && pRec->FindDocRec(HistorySource, pImage) && pRec->FindDocRec(HistorySecondSource, pFrame))
            return true;
    return false;
}

namespace {

// One step of the lineage walk; visited holds the images already asked
// about, so that a loop (an image index reused for one of its own
// ancestors) ends instead of recursing for ever.
bool DerivedFrom(COpnArchive& archive, int nImageA, int nImageB, bool bSkipRotation, std::set<int>& visited)
{
    // An image met twice needs no second look: its first visit either found nothing or is still
    // under way.
    if (nImageA < 0 || nImageB < 0 || !visited.insert(nImageB).second)
        return false;
    COpnRec* pRec = archive.FindRecByResult(nImageB);
    if (!pRec)
        return false;
    // Only the direct match is held back; the sources are still followed, with the skip off. If 2
    // was calibrated from an opened image 1 and 3 is 2 rotated, IsDerivedFrom(2, 3, true) is false
    // but IsDerivedFrom(1, 3, true) is true.
    const bool bSkipThis = bSkipRotation && pRec->m_nType == OpnRotateFlip;
    std::size_t nPos = 0;
    while (const CDocRec* pSource = pRec->GetNextDocRec(nPos, HistorySource)) {
        if (pSource->nImageIndex == nImageA && !bSkipThis)
            return true;
        if (DerivedFrom(archive, nImageA, pSource->nImageIndex, false, visited))
            return true;
    }
    return false;
}

}  // namespace

bool COpnArchive::IsDerivedFrom(int nImageA, int nImageB, bool bSkipRotation)
{
    std::set<int> visited;
    return DerivedFrom(*this, nImageA, nImageB, bSkipRotation, visited);
}

void COpnArchive::RemoveDoc(const IAppDocument* pDoc)
{
    if (!pDoc)
        return;
    for (COpnRec& rec : m_Recs) {
        std::size_t nPos = 0;
        // Clearing m_pDoc stops the entry from matching, but nPos is already past it. Losing a
        // source leaves the record valid; title, path and image index remain.
        while (CDocRec* pEntry = rec.GetNextDocRec(nPos, 0, pDoc)) {
            if (pEntry->nRole == HistoryResult)
                rec.m_bValid = false;
            pEntry->m_pDoc = nullptr;
            pEntry->pDoc = nullptr;
        }
    }
}

void COpnArchive::UpdateDoc(const IAppDocument* pDoc)
{
    if (!pDoc)
        return;
    for (COpnRec& rec : m_Recs) {
        std::size_t nPos = 0;
        // Entries of closed documents no longer match and keep their last title and path.
        // Parameters and image index are not refreshed.
        while (CDocRec* pEntry = rec.GetNextDocRec(nPos, 0, pDoc)) {
            pEntry->strTitle = pDoc->Title();
            pEntry->m_strPath = pDoc->PathName();
        }
    }
}
