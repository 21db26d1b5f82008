#pragma once

#include "app/ImagesAry.h"
#include "app/OpnArchive.h"
#include "documents/DocModel.h"
#include "view/Details.h"

#include <map>
#include <memory>

// The images array as documents see it, over the program's CImagesAry:
// each open document takes part through a small record that answers the
// array's questions from the document's data.
class CDocImagesArray : public IImagesArray, public IGroupNames {
public:
    explicit CDocImagesArray(CImagesAry& images) : m_Images(images) {}

    void AddOpenedImage(CQuenMarkDocModel& doc) override;
    void AddNewImage(CQuenMarkDocModel& doc, int nGroup) override;
    void DocClosed(CQuenMarkDocModel& doc) override;
    void UngroupOtherCopies(CQuenMarkDocModel& doc) override;
    void ImageUpdated(int nImageIndex) override;
    int GroupOf(int nImageIndex) const override;
    bool GroupHasImages(int nGroup, int nAtLeast) const override;
    int FindOrAddGroup(const std::string& strName) override;
    void SetImageGroup(int nImageIndex, int nGroup) override;

    std::optional<std::string> GroupName(int nGroup) const override;

    // The record of a document, made on first use.
    IGroupedDocument& Grouped(CQuenMarkDocModel& doc);

private:
    CImagesAry& m_Images;
    std::map<const CQuenMarkDocModel*, std::unique_ptr<IGroupedDocument>> m_Docs;
};

// The run's operation history as documents record and read it: records
// are kept by id for the run, newest last; a closing document leaves its
// records without it. Every record is also kept in the operation archive,
// which follows images by their index in the images array: a result whose
// document has closed makes its record invalid, and lineage is followed
// through images that have closed.
class CDocHistory : public IOpnHistory {
public:
    CDocHistory();
    ~CDocHistory() override;

    tOpnRecId AddRec(const tOpnRecSpec& spec) override;
    const IOpnHistoryRecord* GetRec(tOpnRecId id) const override;
    CDocLst SourceDocs(tOpnRecId id) const override;
    void UpdateDoc(CQuenMarkDocModel& doc) override;
    void RemoveDoc(CQuenMarkDocModel& doc) override;
    // A valid Preprocess record of the source with the frame.
    bool HasPreprocess(const CQuenMarkDocModel& source, const CQuenMarkDocModel& frame) const override;
    // Image B was made from image A (by image index), directly or through
    // earlier operations, whether or not the images between are open; with
    // bSkipRotation a Rotate/Flip that made B itself does not count.
    bool IsDerivedFrom(int nImageA, int nImageB, bool bSkipRotation) const;
    const COpnArchive& Archive() const { return m_Archive; }

    // The records whose result is still open, newest first: what the
    // operations look at before they redo work already done.
    std::vector<const tOpnRecSpec*> OpenResultsNewestFirst(int nOpnType) const;
    // The colour (1 red, 2 green, 3 blue) of a source entry, which Merge
    // gives its sources; 0 none or no such entry.
    void SetSourceChannel(tOpnRecId id, const CQuenMarkDocModel& doc, int nChannel);
    int SourceChannel(const tOpnRecSpec& spec, const CQuenMarkDocModel& doc) const;
    // Image Properties' lineage of a document: every record in which it has
    // an entry, in the order made, each entry with the name and parameters
    // recorded for it (Register's: the reference group's name).
    std::vector<tLineageRec> Lineage(const CQuenMarkDocModel& doc, const IGroupNames& groups) const;

private:
    class CRecord : public IOpnHistoryRecord {
    public:
        explicit CRecord(const tOpnRecSpec& spec);
        int OpnType() const override { return m_Spec.nOpnType; }
        int Value() const override { return m_Spec.nValue; }
        std::vector<tHistoryDocInfo> Docs() const override { return m_Docs; }
        void Forget(const CQuenMarkDocModel& doc);

        tOpnRecSpec m_Spec;
        std::vector<tHistoryDocInfo> m_Docs;            // taken when the record was made
        std::vector<const CQuenMarkDocModel*> m_DocOf;  // each entry's document, null once closed
    };
    std::map<tOpnRecId, std::unique_ptr<CRecord>> m_Records;

    // A document as the archive reads it, while it is open.
    class CArchiveDoc;
    IAppDocument* ArchiveDoc(const CQuenMarkDocModel* pDoc);
    void RefreshImageIndexes() const;
    mutable COpnArchive m_Archive;
    std::map<const CQuenMarkDocModel*, std::unique_ptr<CArchiveDoc>> m_ArchiveDocs;
};
