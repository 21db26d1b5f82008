#pragma once

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "registration/workers/Register.h"

// An image document (its data and its image) as the Register worker reads
// it as a source. The queueing code makes one for the source of a request.
class CDocRegisterSource : public IRegisterSourceDoc {
public:
    CDocRegisterSource(const CQuenMarkDocData& doc, const CImageData* pImage) : m_Doc(doc), m_pImage(pImage) {}

    std::string Title() const override { return m_Doc.m_strName; }
    const CImageData* Image() const override { return m_pImage; }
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
};
