/*
 * Keeps a document's change marks, names its metrics file and resets or fills in its star and
 * registration state. Marking a change adds marks, and MetricsWritten takes the metrics mark off
 * again after a write. The Ensure methods copy defaults once, guarded by a flag apiece, so later
 * calls keep the document's values.
 */
#include "documents/DocData.h"

bool CQuenMarkDocData::SetImageModified(bool bChanged, unsigned nWhat, bool bWriteNow)
{
    if (bChanged) {
        m_bModified = true;
        if (nWhat & ModifiedImage)
            m_bImageModified = true;
        if (nWhat & ModifiedMetrics)
            m_bMetricsModified = true;
    }
    // A metrics mark from an earlier call counts too, so the result can be true with bChanged
    // false.
    return bWriteNow && m_bMetricsModified && !m_PathName.empty();
}

void CQuenMarkDocData::MetricsWritten()
{
    m_bMetricsModified = false;
    m_bModified = m_bImageModified;
}

std::filesystem::path CQuenMarkDocData::GetMetricsFileName(const std::filesystem::path& path) const
{
    std::filesystem::path name = path.empty() ? m_PathName : path;
    if (name.empty())
        return {};
    // Appends to the file name itself, where /= would add a folder level.
    name += ".qmx";
    return name;
}

void CQuenMarkDocData::ClearStars()
{
    m_Stars.DeleteAllStars();
    m_bStarsLocated = false;
}

void CQuenMarkDocData::ClearRegistration()
{
    m_bHasRegMap = false;
    m_pDisplaceFn.reset();  // refers to the map
    m_pRegMap.reset();
    m_ShiftMx.DeleteAll();
    m_RegRefDocs.clear();
    m_bHasRegRefDocs = false;
}

void CQuenMarkDocData::EnsureStarParms(const COpnParms& defaults)
{
    if (m_bStarParmsSet)
        return;
    CopyStarParms(m_OpnParms, defaults);
    m_bStarParmsSet = true;
}

void CQuenMarkDocData::EnsureMatchParms(const COpnParms& defaults)
{
    if (m_bMatchParmsSet)
        return;
    m_OpnParms.m_MatchParms = defaults.m_MatchParms;
    m_bMatchParmsSet = true;
}

void CQuenMarkDocData::EnsureRegParms(const COpnParms& defaults)
{
    if (m_bRegParmsSet)
        return;
    CopyRegisterParms(m_OpnParms, defaults);
    m_bRegParmsSet = true;
}
