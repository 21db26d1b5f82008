/*
 * Presents a live document through the interface that the application model reads. It copies
 * nothing: every answer is fetched from the document's model at the call, so results follow later
 * changes. A document without an image object still gets an answer, from neutral values.
 */
#pragma once

#include "app/AppDocument.h"
#include "documents/ui/QuenMarkDoc.h"

#include <string>

// An open document of the program as the application model reads it (the
// collector, the registration dialog).
class CAppOpenDoc final : public IAppDocument {
public:
    explicit CAppOpenDoc(CQuenMarkDoc& doc) : m_Doc(doc) {}
    CQuenMarkDoc& Doc() const { return m_Doc; }

    int ImageIndex() const override { return Model().m_nImageIndex; }
    std::string Title() const override { return Model().m_strName; }
    std::string PathName() const override { return Model().m_PathName.string(); }
    const COpnParms& OpnParms() const override { return Model().m_OpnParms; }
    tImageType ImageType() const override
    {
        const CImageData* p = Model().m_pImageData.get();
        return p ? p->m_nImageType : ImgNormal;
    }
    bool IsImageLoaded() const override { return Model().m_bImageLoaded; }
    bool HasView() const override { return m_Doc.GetFirstView() != nullptr; }
    bool IsDataPresent() const override
    {
        const CImageData* p = Model().m_pImageData.get();
        return p != nullptr && p->m_bDataPresent;
    }
    bool AreImagesCompatible(IAppDocument& other) override
    {
        // Another implementation of the interface has no model to compare, so it counts as
        // incompatible.
        const auto* pOther = dynamic_cast<const CAppOpenDoc*>(&other);
        return pOther != nullptr && m_Doc.Model().AreImagesCompatible(pOther->Model());
    }
    tImageRect GroupRect() override
    {
        const CImageData* p = Model().m_pImageData.get();
        if (p == nullptr)
            return {};
        const CImageDesc& d = p->m_Desc;
        tImageRect rc{0, 0, d.m_nHeight, d.m_nWidth};
        if (p->m_pMx && !p->m_pMx->m_CropMask.m_rcBounds.IsEmpty())
            rc = p->m_pMx->m_CropMask.m_rcBounds;
        // Shifts the crop bounds, or the whole image when there are none, by the image's origin.
        // An image of 50 rows and 80 columns with origin row 100 and column 200 gives {100, 200,
        // 150, 280}.
        return {rc.nFirstRow + d.m_nOriginRow, rc.nFirstCol + d.m_nOriginCol, rc.nEndRow + d.m_nOriginRow,
                rc.nEndCol + d.m_nOriginCol};
    }

private:
    const CQuenMarkDocModel& Model() const { return m_Doc.Model(); }
    // Not owned; the document must outlive this object.
    CQuenMarkDoc& m_Doc;
};
