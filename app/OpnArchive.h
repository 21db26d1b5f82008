#pragma once

#include "app/AppDocument.h"
#include "control/OpnThreadParms.h"
#include "documents/DerivedFITSHeader.h"
#include "registration/workers/Register.h"

#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <vector>

// One document taking part in a performed operation: a snapshot taken when
// the record was made. The fields of tOpnDocRec are what the Register
// worker reads (role, image index, the document as a source, title and the
// copy of its parameters, into which it writes a lowered
// displacement-function code); the rest is the history's own.
struct CDocRec : tOpnDocRec {
    IAppDocument* m_pDoc = nullptr;  // while the document is open; null after it closed
    std::string m_strPath;           // empty when the image was never saved
    int m_nChannel = 0;              // split or merge: 0 none, 1 red, 2 green, 3 blue
    tImageType m_nImageType = ImgNormal;

    // An entry of a document, or "<NONE>" with the default parameters when
    // there is none.
    CDocRec(int nEntryRole, IAppDocument* pDocument);
};

// One performed operation: its documents, type and value. Records never
// move once made, so documents and workers may keep pointers to them and to
// their entries for the whole run.
class COpnRec : public IOpnRecord, public IOpnHistoryRecord {
public:
    COpnRec(int nType, int nValue) : m_nType(nType), m_nValue(nValue) {}
    COpnRec(const COpnRec&) = delete;
    COpnRec& operator=(const COpnRec&) = delete;

    int m_nType;           // tOpnType; OpnOpen for an opened file
    int m_nValue;          // Register: the request's value; -1 for most
    bool m_bValid = true;  // false once the result document has closed

    CDocRec& AddDocRec(int nRole, IAppDocument* pDoc) { return m_Docs.emplace_back(nRole, pDoc); }

    // The first entry of that role (0 any), document (null any) and image
    // index (-1 any); null when none.
    CDocRec* FindDocRec(int nRole, const IAppDocument* pDoc, int nImageIndex = -1);
    // The next matching entry from nPos on; nPos moves past it. Start at 0.
    CDocRec* GetNextDocRec(std::size_t& nPos, int nRole, const IAppDocument* pDoc = nullptr, int nImageIndex = -1);
    int GetDocRecCount(int nRole) const;
    const std::deque<CDocRec>& DocRecs() const { return m_Docs; }
    // The entry of the result (the opened image for OpnOpen); null when none.
    CDocRec* ResultRec() { return FindDocRec(HistoryResult, nullptr); }

    // IOpnRecord
    tOpnDocRec* FindDocRec(int nRole, int nImageIndex) override { return FindDocRec(nRole, nullptr, nImageIndex); }
    // IOpnHistoryRecord
    int OpnType() const override { return m_nType; }
    int Value() const override { return m_nValue; }
    std::vector<tHistoryDocInfo> Docs() const override;

private:
    std::deque<CDocRec> m_Docs;  // appending keeps earlier entries in place
};

// The operation history of the run: which image came from which. Records
// are added at the head, so every walk from the head meets the newest
// first; none is removed while the program runs. GUI thread only.
class COpnArchive {
public:
    using tRecList = std::list<COpnRec>;

    // A place in the history for GetNextRec; starts at the newest record.
    class Position {
    public:
        Position() = default;

    private:
        friend class COpnArchive;
        explicit Position(tRecList::iterator it) : m_It(it) {}
        tRecList::iterator m_It;
    };

    COpnArchive() = default;
    COpnArchive(const COpnArchive&) = delete;
    COpnArchive& operator=(const COpnArchive&) = delete;

    // A result entry; for Calibrate, Crop/Pad and Preprocess also a source
    // and a second-source entry (either document may be null).
    COpnRec& AddRec(int nType, IAppDocument* pResult, IAppDocument* pSource, IAppDocument* pSecond, int nValue);
    // A result and a source entry.
    COpnRec& AddRec(int nType, IAppDocument* pResult, IAppDocument* pSource, int nValue);
    // A single result entry (an opened file).
    COpnRec& AddRec(int nType, IAppDocument* pDoc, int nValue);
    // A result entry and one source entry per listed document, in order.
    COpnRec& AddRec(int nType, IAppDocument* pResult, const CAppDocLst& sources, int nValue);

    Position GetHeadPosition() { return Position(m_Recs.begin()); }
    // The next record of that type (0 any) from the position on, or null;
    // the position moves past it.
    COpnRec* GetNextRec(Position& pos, int nType = 0);
    // Every record, newest first.
    const tRecList& Records() const { return m_Recs; }
    std::size_t GetCount() const { return m_Recs.size(); }

    // The newest record whose result has that image index, valid or not;
    // null when none (and for -1).
    COpnRec* FindRecByResult(int nImageIndex);
    // The result entry of the newest valid calibration of the source
    // (against that reference; null any) whose result is still open and
    // was made with the current interpolation method and, unless nLinear
    // is -1, with the linear-only choice nLinear; null when none.
    CDocRec* FindCalibration(const IAppDocument* pSource, const IAppDocument* pReference, int nLinear,
                             int nInterpolation);
    // True when a valid Preprocess record has the image as its source and
    // the frame as its calibration frame.
    bool HasPreprocess(const IAppDocument* pImage, const IAppDocument* pFrame);
    // True when image B was made from image A, directly or through earlier
    // operations. With bSkipRotation a Rotate/Flip that made B itself does
    // not count. Image indexes of -1 and loops in the lineage end the walk.
    bool IsDerivedFrom(int nImageA, int nImageB, bool bSkipRotation);

    // The document has closed (or its result was discarded): its entries
    // lose it, and a record whose result it was becomes invalid.
    void RemoveDoc(const IAppDocument* pDoc);
    // The document was saved under a name: its entries take its title and path.
    void UpdateDoc(const IAppDocument* pDoc);

private:
    tRecList m_Recs;

    COpnRec& NewRec(int nType, int nValue) { return m_Recs.emplace_front(nType, nValue); }
};
