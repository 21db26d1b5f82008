/*
 * Connects open documents to the two program-wide stores that must know them, the images array and
 * the operation archive. Each side keeps a map from a document's address to one small adapter,
 * made on first use, and hands the store that adapter instead of the document. The adapters read
 * the document at the moment of each question, so they hold no copies that could go stale. When a
 * document closes, the store must let go of the adapter before the map destroys it, so DocClosed
 * and RemoveDoc have to run while the document still exists.
 */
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
        // A document that has no file yet goes by its own name; otherwise the file name without
        // its folder is used.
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
        // The error_code overload turns a file system error into false instead of an exception.
        // Write permission is asked separately, since a regular file may still be read-only.
        const std::filesystem::path path = m_Doc.GetMetricsFileName();
        std::error_code ec;
        return !path.empty() && std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), W_OK) == 0;
    }
    bool HasGroupOffset() const override
    {
        const CImageData* p = m_Doc.m_pImageData.get();
        // An offset in either direction is enough; an image without data has none.
        return p != nullptr && (p->m_Desc.m_nOriginRow != 0 || p->m_Desc.m_nOriginCol != 0);
    }
    bool CropMaskIsWhole() const override
    {
        // No image data counts as a whole mask. The leading :: is needed: without it the name
        // would find this method, which takes no argument, and not the free function.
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
    // operator[] puts in an empty pointer for a new document, which is filled just below. The
    // record lives on the heap, so the reference returned stays good while the map grows, until
    // DocClosed erases it.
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
    // Looks the record up without making one, so a document that never took part is ignored. The
    // array is told first because it is given the record's pointer, which the erase destroys.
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
    // An entry whose document is gone keeps the title it has.
    const CImageInfo info = m_Images.Image(nImageIndex);
    // The Groups Manager shows the new name (Save As).
    if (info.pDoc)
        m_Images.SetImageTitleAndTell(nImageIndex, info.pDoc->GroupName());
}

int CDocImagesArray::GroupOf(int nImageIndex) const
{
    // An index outside the array, such as the -1 of an image not yet added, gives group -1, which
    // GroupName in turn answers with no name.
    if (nImageIndex < 0 || nImageIndex >= m_Images.ImageCount())
        return -1;
    return m_Images.Image(nImageIndex).nGroup;
}

bool CDocImagesArray::GroupHasImages(int nGroup, int nAtLeast) const
{
    // Only two questions exist, so nAtLeast selects one: 0 and 1 ask the first, while 2, 3 and
    // higher all ask the second.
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
        m_Images.SetImageGroup(nImageIndex, nGroup);
}

std::optional<std::string> CDocImagesArray::GroupName(int nGroup) const
{
    if (nGroup < 0 || nGroup >= m_Images.GroupCount())
        return std::nullopt;
    return m_Images.Group(nGroup).strName;
}

// The archive's view of an open document: its index in the images array,
// its names and parameters as they are now.
class CDocHistory::CArchiveDoc final : public IAppDocument {
public:
    explicit CArchiveDoc(CQuenMarkDocModel& doc) : m_Doc(doc) {}
    CQuenMarkDocModel& Doc() const { return m_Doc; }

    int ImageIndex() const override { return m_Doc.m_nImageIndex; }
    std::string Title() const override { return m_Doc.m_strName; }
    std::string PathName() const override { return m_Doc.m_PathName.string(); }
    const COpnParms& OpnParms() const override { return m_Doc.m_OpnParms; }
    // Without image data the type falls back to ImgNormal.
    tImageType ImageType() const override { return m_Doc.m_pImageData ? m_Doc.m_pImageData->m_nImageType : ImgNormal; }
    bool IsImageLoaded() const override { return m_Doc.m_bImageLoaded; }
    bool HasView() const override { return true; }
    bool IsDataPresent() const override { return m_Doc.HasImageData(); }
    bool AreImagesCompatible(IAppDocument&) override { return true; }
    tImageRect GroupRect() override { return {}; }

private:
    CQuenMarkDocModel& m_Doc;
};

// Keeps a reference to the owning pointer, not the archive's address, so an archive made later is
// seen here at once. That owner must outlive this object.
CDocHistory::CDocHistory(const std::unique_ptr<COpnArchive>& archive) : m_Archive(archive) {}
// Defined here, where CArchiveDoc is complete, because destroying the map deletes its entries.
CDocHistory::~CDocHistory() = default;

IAppDocument* CDocHistory::MakeEntry(CQuenMarkDocModel* pDoc)
{
    if (pDoc == nullptr)
        return nullptr;
    // One handle for each document: Entry() finds it again and Lineage() recognises the document
    // by comparing handle addresses.
    auto& pEntry = m_Entries[pDoc];
    if (!pEntry)
        pEntry = std::make_unique<CArchiveDoc>(*pDoc);
    return pEntry.get();
}

IAppDocument* CDocHistory::Entry(const CQuenMarkDocModel& doc) const
{
    const auto it = m_Entries.find(&doc);
    return it == m_Entries.end() ? nullptr : it->second.get();
}

CQuenMarkDocModel* CDocHistory::DocOf(const CDocRec* pEntry)
{
    // The dynamic_cast gives null both for an entry that has lost its handle and for a handle of
    // another class.
    const auto* p = pEntry != nullptr ? dynamic_cast<const CArchiveDoc*>(pEntry->m_pDoc) : nullptr;
    return p != nullptr ? &p->Doc() : nullptr;
}

COpnRec* CDocHistory::Rec(tOpnRecId id) const
{
    // Ids count from 1, so id 3 is m_ById[2]; the 0 that AddRec returns without an archive is
    // never found.
    if (id < 1 || static_cast<std::size_t>(id) > m_ById.size())
        return nullptr;
    return m_ById[static_cast<std::size_t>(id - 1)];
}

tOpnRecId CDocHistory::AddRec(const tOpnRecSpec& spec)
{
    COpnArchive* pArchive = Archive();
    if (pArchive == nullptr)
        return 0;
    IAppDocument* pResult = MakeEntry(spec.pResult);
    // The single-source shapes use just the front of the list; Combine and Merge walk it all
    // below, in the order given.
    IAppDocument* pSource = spec.sources.empty() ? nullptr : MakeEntry(spec.sources.front());
    COpnRec* pRec = nullptr;
    switch (spec.nOpnType) {
    case OpnOpen:
        pRec = &pArchive->AddRec(spec.nOpnType, pResult, spec.nValue);
        break;
    case OpnCombine:
    case OpnMerge: {
        CAppDocLst sources;
        for (CQuenMarkDocModel* pDoc : spec.sources)
            sources.push_back(MakeEntry(pDoc));
        pRec = &pArchive->AddRec(spec.nOpnType, pResult, sources, spec.nValue);
        break;
    }
    case OpnCalibrate:
    case OpnPreprocess:
    case OpnCropPad:
        // A Crop/Pad to its own rectangle has no second image.
        if (spec.pSecond != nullptr || spec.nOpnType != OpnCropPad) {
            // Calibrate and Preprocess come here even without a second image, and MakeEntry then
            // passes null on.
            pRec = &pArchive->AddRec(spec.nOpnType, pResult, pSource, MakeEntry(spec.pSecond), spec.nValue);
            break;
        }
        [[fallthrough]];
    default:
        pRec = &pArchive->AddRec(spec.nOpnType, pResult, pSource, spec.nValue);
        break;
    }
    // A channel of 0 leaves the result entry as the archive made it.
    if (CDocRec* pEntry = pRec->ResultRec(); pEntry && spec.nResultChannel != 0)
        pEntry->m_nChannel = spec.nResultChannel;
    // The id is the list's size after the push, so entries must never be removed or reordered, or
    // ids already given out would name other records.
    m_ById.push_back(pRec);
    return static_cast<tOpnRecId>(m_ById.size());
}

const IOpnHistoryRecord* CDocHistory::GetRec(tOpnRecId id) const
{
    return Rec(id);
}

CDocLst CDocHistory::SourceDocs(tOpnRecId id) const
{
    CDocLst docs;
    if (COpnRec* pRec = Rec(id)) {
        std::size_t nPos = 0;
        // Sources that have closed are skipped, so the list can be shorter than the record's.
        while (const CDocRec* pEntry = pRec->GetNextDocRec(nPos, HistorySource))
            if (CQuenMarkDocModel* pDoc = DocOf(pEntry))
                docs.push_back(pDoc);
    }
    return docs;
}

void CDocHistory::UpdateDoc(CQuenMarkDocModel& doc)
{
    // Entry() makes no handle, so a document that no record names is left alone.
    if (IAppDocument* pEntry = Entry(doc); pEntry && Archive())
        Archive()->UpdateDoc(pEntry);
}

void CDocHistory::RefreshImageIndexes() const
{
    // A result is recorded before the images array gives it its index: the
    // entries of open documents take the index they have now.
    COpnArchive* pArchive = Archive();
    if (pArchive == nullptr)
        return;
    COpnArchive::Position pos = pArchive->GetHeadPosition();
    while (COpnRec* pRec = pArchive->GetNextRec(pos)) {
        std::size_t nPos = 0;
        while (CDocRec* pEntry = pRec->GetNextDocRec(nPos, 0)) {
            // A negative index is not copied, so the index recorded earlier survives.
            if (pEntry->m_pDoc != nullptr && pEntry->m_pDoc->ImageIndex() >= 0)
                pEntry->nImageIndex = pEntry->m_pDoc->ImageIndex();
        }
    }
}

void CDocHistory::RemoveDoc(CQuenMarkDocModel& doc)
{
    // The order matters: the indexes are refreshed while the handle can still answer, the archive
    // then drops the handle, and only after that is it destroyed.
    const auto it = m_Entries.find(&doc);
    if (it == m_Entries.end())
        return;
    // The entries keep the image index the document had.
    RefreshImageIndexes();
    if (COpnArchive* pArchive = Archive())
        pArchive->RemoveDoc(it->second.get());
    m_Entries.erase(it);
}

bool CDocHistory::HasPreprocess(const CQuenMarkDocModel& source, const CQuenMarkDocModel& frame) const
{
    IAppDocument* pSource = Entry(source);
    IAppDocument* pFrame = Entry(frame);
    return pSource && pFrame && Archive() && Archive()->HasPreprocess(pSource, pFrame);
}

bool CDocHistory::IsDerivedFrom(int nImageA, int nImageB, bool bSkipRotation) const
{
    if (Archive() == nullptr)
        return false;
    // The question is put by image index, so entries recorded before their image had one must be
    // brought up to date first.
    RefreshImageIndexes();
    return Archive()->IsDerivedFrom(nImageA, nImageB, bSkipRotation);
}

CQuenMarkDocModel* CDocHistory::FindCalibration(const CQuenMarkDocModel& source, const CQuenMarkDocModel& reference,
                                                bool bLinear, int nInterpolation) const
{
    IAppDocument* pSource = Entry(source);
    IAppDocument* pReference = Entry(reference);
    if (!pSource || !pReference || !Archive())
        return nullptr;
    // Null also when a calibration is found but its result has closed.
    return DocOf(Archive()->FindCalibration(pSource, pReference, bLinear ? 1 : 0, nInterpolation));
}

std::vector<tLineageRec> CDocHistory::Lineage(const CQuenMarkDocModel& doc, const IGroupNames& groups) const
{
    std::vector<tLineageRec> lineage;
    IAppDocument* pThis = Entry(doc);
    COpnArchive* pArchive = Archive();
    if (pThis == nullptr || pArchive == nullptr)
        return lineage;
    COpnArchive::Position pos = pArchive->GetHeadPosition();
    while (COpnRec* pRec = pArchive->GetNextRec(pos)) {
        // Skips records no longer valid and those in which this document has no entry.
        if (!pRec->m_bValid || pRec->FindDocRec(0, pThis) == nullptr)
            continue;
        tLineageRec rec;
        rec.nOpnType = pRec->m_nType;
        // For Register the record's value is read as a group index; a group that no longer has a
        // name gives an empty string.
        if (rec.nOpnType == OpnRegister)
            rec.strGroupName = groups.GroupName(pRec->m_nValue).value_or(std::string());
        for (const CDocRec& entry : pRec->DocRecs()) {
            tLineageDoc d;
            d.nRole = entry.nRole;
            d.bThis = entry.m_pDoc == pThis;
            // Title and parameters come from the entry, not the document, so closed images are
            // listed as well.
            d.strName = entry.strTitle;
            d.nChannel = entry.m_nChannel;
            d.nImageType = static_cast<int>(entry.m_nImageType);
            d.parms = entry.parms;
            rec.docs.push_back(std::move(d));
        }
        lineage.push_back(std::move(rec));
    }
    return lineage;
}
