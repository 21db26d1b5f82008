#pragma once

#include "imagedata/ImageData.h"
#include "imagedata/ImageMx.h"
#include "imagefiles/FileImage.h"

// The image object of a document as a file handler sees it: its
// description, its matrix (created by the image object, which keeps the
// crop mask when it sets an existing matrix up again) and its stars mask
// for partial saves. It must outlive the handlers bound to it.
class CImageDataStore : public IFileImageStore {
public:
    explicit CImageDataStore(CImageData& data) : m_pData(&data) {}

    CImageDesc& Desc() override { return m_pData->m_Desc; }
    bool CreateMx() override
    {
        m_pData->CreateMx();
        return m_pData->m_pMx != nullptr;
    }
    // An image object without a matrix shows an empty one, which every
    // writer refuses.
    CImageMx& Mx() override { return m_pData->m_pMx ? *m_pData->m_pMx : m_Empty; }
    bool IsInsideStarsMask(int nRow, int nCol) override { return m_pData->m_StarsMask.IsInsideSeq(nRow, nCol); }

private:
    CImageData* m_pData;
    CImageMx m_Empty;
};
