#pragma once

#include "registration/workers/BuildRegMap.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"

// An image document (its data and its image) as the registration-map
// worker sees it. The queueing code makes one per document taking part.
class CDocRegMap : public IRegMapDoc {
public:
    CDocRegMap(CQuenMarkDocData& doc, const CImageData& image);

    int ImageIndex() const override { return m_Doc.m_nImageIndex; }
    const CCentroidAry& Stars() const override { return m_Doc.m_Stars; }
    // The matrix's crop mask; the whole image when the pixels are released.
    const CMask& CropMask() const override;
    int ImageWidth() const override { return m_Image.m_Desc.m_nWidth; }
    int ImageHeight() const override { return m_Image.m_Desc.m_nHeight; }
    int OriginRow() const override { return m_Image.m_Desc.m_nOriginRow; }
    int OriginCol() const override { return m_Image.m_Desc.m_nOriginCol; }
    const tRegisterDevParms& MatchParms() const override { return m_Doc.m_OpnParms.m_MatchParms; }

    // Stores the documents behind the adapters (others are left out).
    void SetRegRefDocs(std::vector<IRegMapDoc*> docs) override;
    void StoreRegistration(tRegistration&& registration) override;

    CQuenMarkDocData& Doc() const { return m_Doc; }

private:
    CQuenMarkDocData& m_Doc;
    const CImageData& m_Image;
    CMask m_WholeMask;
};
