#include "app/ui/AppDocServices.h"

#include "app/ui/AppMenus.h"
#include "platform/OpnTypes.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// A document as the images array sees it.
class CGroupedDoc : public IGroupedDocument {
public:
    explicit CGroupedDoc(CQuenMarkDocModel& doc) : m_Doc(doc) {}
    std::string GroupPath() const override { return m_Doc.m_PathName.string(); }
    std::string GroupName() const override
    {
        return m_Doc.m_PathName.empty() ? m_Doc.m_strName : m_Doc.m_PathName.filename().string();
    }
    int GroupImageType() const override
    {
        return m_Doc.m_pImageData ? static_cast<int>(m_Doc.m_pImageData->m_nImageType) : 0;
    }
    // The metrics file that keeps the image's group position: a plain file
    // the program can write.
    bool MetricsFileUsable() const override
    {
        if (m_Doc.m_PathName.empty())
            return false;
        const std::filesystem::path path = m_Doc.GetMetricsFileName();
        std::error_code ec;
        return !path.empty() && std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), W_OK) == 0;
    }
    bool HasGroupOffset() const override
    {
        const CImageData* p = m_Doc.m_pImageData.get();
        return p != nullptr && (p->m_Desc.m_nOriginRow != 0 || p->m_Desc.m_nOriginCol != 0);
    }
    bool CropMaskIsWhole() const override
    {
        return m_Doc.m_pImageData == nullptr || ::CropMaskIsWhole(*m_Doc.m_pImageData);
    }
    int ImageIndex() const override { return m_Doc.m_nImageIndex; }
    void SetImageIndex(int nIndex) override { m_Doc.m_nImageIndex = nIndex; }

private:
    CQuenMarkDocModel& m_Doc;
};

}  // namespace

IGroupedDocument& CDocImagesArray::Grouped(CQuenMarkDocModel& doc)
{
    auto& pGrouped = m_Docs[&doc];
    if (!pGrouped)
        pGrouped = std::make_unique<CGroupedDoc>(doc);
    return *pGrouped;
}

void CDocImagesArray::AddOpenedImage(CQuenMarkDocModel& doc)
{
    m_Images.AddOpenedImage(Grouped(doc));
}

void CDocImagesArray::AddNewImage(CQuenMarkDocModel& doc, int nGroup)
{
    m_Images.AddNewImage(Grouped(doc), nGroup);
}

void CDocImagesArray::DocClosed(CQuenMarkDocModel& doc)
{
    const auto it = m_Docs.find(&doc);
    if (it == m_Docs.end())
        return;
    m_Images.DocClosed(it->second.get());
    m_Docs.erase(it);
}

void CDocImagesArray::UngroupOtherCopies(CQuenMarkDocModel& doc)
{
    m_Images.UngroupOtherCopies(Grouped(doc));
}

void CDocImagesArray::ImageUpdated(int nImageIndex)
{
    if (nImageIndex < 0 || nImageIndex >= m_Images.ImageCount())
        return;
    const CImageInfo info = m_Images.Image(nImageIndex);
    // The Groups Manager shows the new name (Save As).
    if (info.pDoc)
        m_Images.SetImageTitleAndTell(nImageIndex, info.pDoc->GroupName());
}

int CDocImagesArray::GroupOf(int nImageIndex) const
{
    if (nImageIndex < 0 || nImageIndex >= m_Images.ImageCount())
        return -1;
    return m_Images.Image(nImageIndex).nGroup;
}

bool CDocImagesArray::GroupHasImages(int nGroup, int nAtLeast) const
{
    return nAtLeast <= 1 ? m_Images.GroupHasImages(nGroup, false, false) : m_Images.GroupHasImages(nGroup, false, true);
}

int CDocImagesArray::FindOrAddGroup(const std::string& strName)
{
    return m_Images.FindOrAddGroup(strName);
}

void CDocImagesArray::SetImageGroup(int nImageIndex, int nGroup)
{
    // The Groups Manager follows (a script moves images this way).
    if (nImageIndex >= 0 && nImageIndex < m_Images.ImageCount())
        m_Images.MoveImageToGroupAndTell(nImageIndex, nGroup);
}

std::optional<std::string> CDocImagesArray::GroupName(int nGroup) const
{
    if (nGroup < 0 || nGroup >= m_Images.GroupCount())
        return std::nullopt;
    return m_Images.Group(nGroup).strName;
}

CDocHistory::CRecord::CRecord(const tOpnRecSpec& spec) : m_Spec(spec)
{
    auto add = [this](const CQuenMarkDocModel* pDoc, int nRole) {
        tHistoryDocInfo info;
        info.nRole = nRole;
        info.bDocOpen = pDoc != nullptr;
        if (pDoc) {
            info.strTitle = pDoc->m_strName;
            info.strPath = pDoc->m_PathName.string();
            info.OpnParms = pDoc->m_OpnParms;
            if (pDoc->m_pImageData)
                info.nImageType = static_cast<int>(pDoc->m_pImageData->m_nImageType);
        }
        m_Docs.push_back(std::move(info));
        m_DocOf.push_back(pDoc);
    };
    add(spec.pResult, HistoryResult);
    if (spec.nResultChannel != 0)
        m_Docs.back().nChannel = spec.nResultChannel;
    for (const CQuenMarkDocModel* pSource : spec.sources)
        add(pSource, HistorySource);
    if (spec.pSecond)
        add(spec.pSecond, HistorySecondSource);
}

void CDocHistory::CRecord::Forget(const CQuenMarkDocModel& doc)
{
    if (m_Spec.pResult == &doc)
        m_Spec.pResult = nullptr;
    if (m_Spec.pSecond == &doc)
        m_Spec.pSecond = nullptr;
    std::replace(m_Spec.sources.begin(), m_Spec.sources.end(), const_cast<CQuenMarkDocModel*>(&doc),
                 static_cast<CQuenMarkDocModel*>(nullptr));
    for (std::size_t i = 0; i < m_Docs.size(); ++i)
        if (m_DocOf[i] == &doc) {
            m_DocOf[i] = nullptr;
            m_Docs[i].bDocOpen = false;
        }
}

// The archive's view of an open document: its index in the images array,
// its names and parameters as they are now.
class CDocHistory::CArchiveDoc final : public IAppDocument {
public:
    explicit CArchiveDoc(const CQuenMarkDocModel& doc) : m_Doc(doc) {}

    int ImageIndex() const override { return m_Doc.m_nImageIndex; }
    std::string Title() const override { return m_Doc.m_strName; }
    std::string PathName() const override { return m_Doc.m_PathName.string(); }
    const COpnParms& OpnParms() const override { return m_Doc.m_OpnParms; }
    tImageType ImageType() const override { return m_Doc.m_pImageData ? m_Doc.m_pImageData->m_nImageType : ImgNormal; }
    bool IsImageLoaded() const override { return m_Doc.m_bImageLoaded; }
    bool HasView() const override { return true; }
    bool IsDataPresent() const override { return m_Doc.HasImageData(); }
    bool AreImagesCompatible(IAppDocument&) override { return true; }
    tImageRect GroupRect() override { return {}; }

private:
    const CQuenMarkDocModel& m_Doc;
};

CDocHistory::CDocHistory() = default;
CDocHistory::~CDocHistory() = default;

IAppDocument* CDocHistory::ArchiveDoc(const CQuenMarkDocModel* pDoc)
{
    if (pDoc == nullptr)
        return nullptr;
    auto& pRecord = m_ArchiveDocs[pDoc];
    if (!pRecord)
        pRecord = std::make_unique<CArchiveDoc>(*pDoc);
    return pRecord.get();
}

tOpnRecId CDocHistory::AddRec(const tOpnRecSpec& spec)
{
    const tOpnRecId id = m_Records.empty() ? 1 : m_Records.rbegin()->first + 1;
    m_Records.emplace(id, std::make_unique<CRecord>(spec));
    CAppDocLst sources;
    for (const CQuenMarkDocModel* pSource : spec.sources)
        sources.push_back(ArchiveDoc(pSource));
    COpnRec& rec = m_Archive.AddRec(spec.nOpnType, ArchiveDoc(spec.pResult), sources, spec.nValue);
    if (spec.pSecond)
        rec.AddDocRec(HistorySecondSource, ArchiveDoc(spec.pSecond));
    if (CDocRec* pResult = rec.ResultRec(); pResult && spec.nResultChannel != 0)
        pResult->m_nChannel = spec.nResultChannel;
    return id;
}

void CDocHistory::UpdateDoc(CQuenMarkDocModel& doc)
{
    // The records name the document as it is now called.
    for (auto& [id, pRec] : m_Records)
        for (std::size_t i = 0; i < pRec->m_Docs.size(); ++i)
            if (pRec->m_DocOf[i] == &doc) {
                pRec->m_Docs[i].strTitle = doc.m_strName;
                pRec->m_Docs[i].strPath = doc.m_PathName.string();
            }
    if (const auto it = m_ArchiveDocs.find(&doc); it != m_ArchiveDocs.end())
        m_Archive.UpdateDoc(it->second.get());
}

void CDocHistory::RefreshImageIndexes() const
{
    // A result is recorded before the images array gives it its index: the
    // entries of open documents take the index they have now.
    COpnArchive::Position pos = m_Archive.GetHeadPosition();
    while (COpnRec* pRec = m_Archive.GetNextRec(pos)) {
        std::size_t nPos = 0;
        while (CDocRec* pEntry = pRec->GetNextDocRec(nPos, 0)) {
            if (pEntry->m_pDoc != nullptr && pEntry->m_pDoc->ImageIndex() >= 0)
                pEntry->nImageIndex = pEntry->m_pDoc->ImageIndex();
        }
    }
}

bool CDocHistory::IsDerivedFrom(int nImageA, int nImageB, bool bSkipRotation) const
{
    RefreshImageIndexes();
    return m_Archive.IsDerivedFrom(nImageA, nImageB, bSkipRotation);
}

const IOpnHistoryRecord* CDocHistory::GetRec(tOpnRecId id) const
{
    const auto it = m_Records.find(id);
    return it == m_Records.end() ? nullptr : it->second.get();
}

CDocLst CDocHistory::SourceDocs(tOpnRecId id) const
{
    CDocLst docs;
    if (const auto it = m_Records.find(id); it != m_Records.end())
        for (CQuenMarkDocModel* pDoc : it->second->m_Spec.sources)
            if (pDoc)
                docs.push_back(pDoc);
    return docs;
}

void CDocHistory::RemoveDoc(CQuenMarkDocModel& doc)
{
    for (auto& [id, pRec] : m_Records)
        pRec->Forget(doc);
    // A record whose result this was is no longer valid.
    if (const auto it = m_ArchiveDocs.find(&doc); it != m_ArchiveDocs.end()) {
        RefreshImageIndexes();
        m_Archive.RemoveDoc(it->second.get());
        m_ArchiveDocs.erase(it);
    }
}

bool CDocHistory::HasPreprocess(const CQuenMarkDocModel& source, const CQuenMarkDocModel& frame) const
{
    const auto itSource = m_ArchiveDocs.find(&source);
    const auto itFrame = m_ArchiveDocs.find(&frame);
    if (itSource == m_ArchiveDocs.end() || itFrame == m_ArchiveDocs.end())
        return false;
    return m_Archive.HasPreprocess(itSource->second.get(), itFrame->second.get());
}

std::vector<const tOpnRecSpec*> CDocHistory::OpenResultsNewestFirst(int nOpnType) const
{
    std::vector<const tOpnRecSpec*> specs;
    for (auto it = m_Records.rbegin(); it != m_Records.rend(); ++it) {
        const tOpnRecSpec& s = it->second->m_Spec;
        if (s.nOpnType == nOpnType && s.pResult != nullptr)
            specs.push_back(&s);
    }
    return specs;
}

void CDocHistory::SetSourceChannel(tOpnRecId id, const CQuenMarkDocModel& doc, int nChannel)
{
    const auto it = m_Records.find(id);
    if (it == m_Records.end())
        return;
    CRecord& rec = *it->second;
    for (std::size_t i = 0; i < rec.m_Docs.size(); ++i)
        if (rec.m_DocOf[i] == &doc && rec.m_Docs[i].nRole == HistorySource)
            rec.m_Docs[i].nChannel = nChannel;
}

int CDocHistory::SourceChannel(const tOpnRecSpec& spec, const CQuenMarkDocModel& doc) const
{
    for (const auto& [id, pRec] : m_Records) {
        if (&pRec->m_Spec != &spec)
            continue;
        for (std::size_t i = 0; i < pRec->m_Docs.size(); ++i)
            if (pRec->m_DocOf[i] == &doc && pRec->m_Docs[i].nRole == HistorySource)
                return pRec->m_Docs[i].nChannel;
    }
    return 0;
}

std::vector<tLineageRec> CDocHistory::Lineage(const CQuenMarkDocModel& doc, const IGroupNames& groups) const
{
    std::vector<tLineageRec> lineage;
    for (const auto& [id, pRec] : m_Records) {
        if (std::find(pRec->m_DocOf.begin(), pRec->m_DocOf.end(), &doc) == pRec->m_DocOf.end())
            continue;
        tLineageRec rec;
        rec.nOpnType = pRec->m_Spec.nOpnType;
        if (rec.nOpnType == OpnRegister)
            rec.strGroupName = groups.GroupName(pRec->m_Spec.nValue).value_or(std::string());
        for (std::size_t i = 0; i < pRec->m_Docs.size(); ++i) {
            const tHistoryDocInfo& info = pRec->m_Docs[i];
            tLineageDoc d;
            d.nRole = info.nRole;
            d.bThis = pRec->m_DocOf[i] == &doc;
            d.strName = info.strTitle;
            d.nChannel = info.nChannel;
            d.nImageType = info.nImageType;
            d.parms = info.OpnParms;
            rec.docs.push_back(std::move(d));
        }
        lineage.push_back(std::move(rec));
    }
    return lineage;
}
