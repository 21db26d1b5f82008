#pragma once

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "imagedata/Mask.h"
#include "imagefiles/FileImage.h"
#include "platform/AppSeam.h"

// A description and a matrix of its own, with an optional stars mask: what
// a file handler needs of an image, for code that reads or writes image
// files without a whole image object (tools, tests, benchmarks).
class CPlainImageStore : public IFileImageStore {
public:
    explicit CPlainImageStore(const tCoreSettings& settings) : m_Settings(settings) {}

    CImageDesc m_Desc;
    CImageMx m_Mx;
    const CStarsMask* m_pStarsMask = nullptr;  // not owned

    CImageDesc& Desc() override { return m_Desc; }
    CImageMx& Mx() override { return m_Mx; }
    bool CreateMx() override
    {
        m_Mx.SetUp(m_Desc, m_Desc.m_nWidth, true, m_Settings.dGamma);
        return true;
    }
    bool IsInsideStarsMask(int nRow, int nCol) override
    {
        return m_pStarsMask != nullptr && m_pStarsMask->IsInsideSeq(nRow, nCol);
    }

private:
    tCoreSettings m_Settings;
};
