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

// The program's operation archive as the documents record into it and
// read it. The documents speak of themselves; the archive keeps entries
// that follow an open document through a handle of its own, by image
// index once the document has closed. Holds no records of its own: every
// question about what was done goes to the archive.
class CDocHistory : public IOpnHistory {
public:
    // archive: the application's, made at start-up (null before: nothing
    // is recorded and nothing is found).
    explicit CDocHistory(const std::unique_ptr<COpnArchive>& archive);
    ~CDocHistory() override;

    // A record of the operation's shape: an opened image alone; Calibrate,
    // Crop/Pad and Preprocess with their source and second image; Combine
    // and Merge with every source; the others with their one source.
    tOpnRecId AddRec(const tOpnRecSpec& spec) override;
    const IOpnHistoryRecord* GetRec(tOpnRecId id) const override;
    CDocLst SourceDocs(tOpnRecId id) const override;
    void UpdateDoc(CQuenMarkDocModel& doc) override;
    void RemoveDoc(CQuenMarkDocModel& doc) override;
    bool HasPreprocess(const CQuenMarkDocModel& source, const CQuenMarkDocModel& frame) const override;

    // The archive itself; null before start-up.
    COpnArchive* Archive() const { return m_Archive.get(); }
    // The record of an id; null when unknown.
    COpnRec* Rec(tOpnRecId id) const;
    // The archive's handle of an open document; null when no record names it.
    IAppDocument* Entry(const CQuenMarkDocModel& doc) const;
    // The open document of an entry; null once it has closed.
    static CQuenMarkDocModel* DocOf(const CDocRec* pEntry);

    // Image B was made from image A (by image index), directly or through
    // earlier operations, whether or not the images between are open; with
    // bSkipRotation a Rotate/Flip that made B itself does not count.
    bool IsDerivedFrom(int nImageA, int nImageB, bool bSkipRotation) const;
    // The result of the newest valid calibration of the source against the
    // reference made with this interpolation method and linear choice.
    CQuenMarkDocModel* FindCalibration(const CQuenMarkDocModel& source, const CQuenMarkDocModel& reference,
                                       bool bLinear, int nInterpolation) const;
    // Image Properties' lineage of a document: every valid record in which
    // it has an entry, newest first, each entry with the name and
    // parameters recorded for it (Register's: the reference group's name).
    std::vector<tLineageRec> Lineage(const CQuenMarkDocModel& doc, const IGroupNames& groups) const;

private:
    // A document as the archive reads it, while it is open.
    class CArchiveDoc;
    IAppDocument* MakeEntry(CQuenMarkDocModel* pDoc);
    void RefreshImageIndexes() const;

    const std::unique_ptr<COpnArchive>& m_Archive;
    std::vector<COpnRec*> m_ById;  // id - 1; records never move
    std::map<const CQuenMarkDocModel*, std::unique_ptr<CArchiveDoc>> m_Entries;
};
