#pragma once

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "registration/workers/Register.h"

// An image document as the Register worker reads it as a source: its
// registration and its image object (the document's own unless another is
// given). The queueing code makes one for the source of a request.
class CDocRegisterSource : public IRegisterSourceDoc {
public:
    explicit CDocRegisterSource(const CQuenMarkDocData& doc) : m_Doc(doc), m_pImage(nullptr), m_bOwnImage(true) {}
    CDocRegisterSource(const CQuenMarkDocData& doc, const CImageData* pImage)
        : m_Doc(doc), m_pImage(pImage), m_bOwnImage(false)
    {}

    std::string Title() const override { return m_Doc.m_strName; }
    const CImageData* Image() const override { return m_bOwnImage ? m_Doc.m_pImageData.get() : m_pImage; }
    const CRegMap* RegMap() const override { return m_Doc.m_bHasRegMap ? m_Doc.m_pRegMap.get() : nullptr; }
    const CShiftMx& ShiftMx() const override { return m_Doc.m_ShiftMx; }
    std::array<int, 4> Registered() const override
    {
        return {m_Doc.m_rcRegistered[0], m_Doc.m_rcRegistered[1], m_Doc.m_rcRegistered[2], m_Doc.m_rcRegistered[3]};
    }
    std::array<int, 2> RegOffset() const override { return {m_Doc.m_ptRegOffset[0], m_Doc.m_ptRegOffset[1]}; }

private:
    const CQuenMarkDocData& m_Doc;
    const CImageData* m_pImage;
    bool m_bOwnImage;
};

// A result document set up for Register: its image object, already shaped
// by its description, receives the pixels and the document keeps the
// displacement function. The history record comes from the caller.
class CDocRegisterResult : public IRegisterResultDoc {
public:
    CDocRegisterResult(CQuenMarkDocData& doc, IOpnRecord* pRecord) : m_Doc(doc), m_pRecord(pRecord) {}

    std::string Title() const override { return m_Doc.m_strName; }
    CImageData* Image() override { return m_Doc.m_pImageData.get(); }
    IOpnRecord* GetOpnRec() override { return m_pRecord; }
    void SetDisplaceFn(std::unique_ptr<CDisplaceFn> pFn) override { m_Doc.m_pDisplaceFn = std::move(pFn); }

private:
    CQuenMarkDocData& m_Doc;
    IOpnRecord* m_pRecord;
};

// A history record of one Register request made in memory: the source
// entry with a copy of the source's parameters (a tool's or a test's
// stand-in for the application's operation history).
class CRegisterRecord : public IOpnRecord {
public:
    CRegisterRecord(IRegisterSourceDoc& source, const CQuenMarkDocData& sourceDoc)
    {
        m_Source.nRole = 2;
        m_Source.nImageIndex = sourceDoc.m_nImageIndex;
        m_Source.pDoc = &source;
        m_Source.strTitle = sourceDoc.m_strName;
        m_Source.parms = sourceDoc.m_OpnParms;
    }
    tOpnDocRec* FindDocRec(int nRole, int nImageIndex) override
    {
        if ((nRole == 0 || nRole == 2) && (nImageIndex == -1 || nImageIndex == m_Source.nImageIndex))
            return &m_Source;
        return nullptr;
    }
    tOpnDocRec& Source() { return m_Source; }

private:
    tOpnDocRec m_Source;
};
