// Setting a document up as the result of a queued operation, and the tests
// that decide which images calibration frames go with.

#include "documents/DocModel.h"

#include "control/OpnThreadParms.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"

#include <algorithm>
#include <cmath>
#include <string>

#ifndef QM_VERSION
#define QM_VERSION "1.0.10"
#endif

namespace {

bool IsBayerDocModel(const CQuenMarkDocModel* pDoc)
{
    return pDoc && pDoc->m_pImageData && IsBayerImage(*pDoc->m_pImageData);
}

// A display level of a source rescaled to the result's maximum value. A
// source whose maximum is 0 has no scale and gives nothing.
std::optional<int> RescaleLevel(int nLevel, int nSourceMax, int nMax)
{
    if (nSourceMax <= 0)
        return std::nullopt;
    return static_cast<int>(static_cast<double>(nLevel) * nMax / nSourceMax + 0.5);
}

bool SameGeometry(const CImageDesc& a, const CImageDesc& b)
{
    return a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight && a.m_nChannels == b.m_nChannels &&
           a.m_nBits == b.m_nBits && a.m_nBayerPattern == b.m_nBayerPattern;
}

long long Overlap(const CImageDesc& a, const CImageDesc& b)
{
    const long long h = std::min<long long>(a.m_nOriginRow + a.m_nHeight, b.m_nOriginRow + b.m_nHeight) -
                        std::max(a.m_nOriginRow, b.m_nOriginRow);
    const long long w = std::min<long long>(a.m_nOriginCol + a.m_nWidth, b.m_nOriginCol + b.m_nWidth) -
                        std::max(a.m_nOriginCol, b.m_nOriginCol);
    return h > 0 && w > 0 ? h * w : 0;
}

void InheritMarks(CQuenMarkDocModel& result, const CQuenMarkDocModel* pSource)
{
    if (!pSource)
        return;
    result.m_bDarkSubtracted = pSource->m_bDarkSubtracted;
    result.m_bFlatFielded = pSource->m_bFlatFielded;
}

}  // namespace

double NewImageMegabytes(const CImageDesc& desc)
{
    return static_cast<double>(desc.m_nBits / 8) * desc.m_nChannels * (desc.m_nWidth / 1024.0) *
           (desc.m_nHeight / 1024.0);
}

bool CQuenMarkDocModel::ConfirmNewImageSize(const CImageDesc& desc)
{
    const tCoreSettings& settings = m_Services.pApp->Settings();
    const double s = NewImageMegabytes(desc);
    const double dLimit = 0.95 * static_cast<double>(m_Services.pMemory->AvailableBytes()) / (1024.0 * 1024.0);
    const std::string strMB = std::to_string(static_cast<long long>(std::floor(s + 0.5)));
    if (s > dLimit) {
        if (Message("Image: " + m_strName + "\n\nNew image will be VERY LARGE (approximately " + strMB +
                        "M). Create Image?",
                    "Create image", 0x2124) == MbIdYes)
            return true;
        m_Services.pDocApp->ClearReportNewImageFailure();
        return false;
    }
    if (settings.bDontAskSize)
        return true;
    if (s > settings.nSizeToAsk) {
        if (Message("Image: " + m_strName + "\n\nNew image will be approximately " + strMB +
                        "M. Create image?\n\nNote: You can control the image size which triggers this message "
                        "from the Operations > Preferences dialog.",
                    "Create image", 0x124) == MbIdYes)
            return true;
        m_Services.pDocApp->ClearReportNewImageFailure();
        return false;
    }
    return true;
}

bool CQuenMarkDocModel::SetUpResultImage()
{
    IAppServices& app = *m_Services.pApp;
    IDocApp& docApp = *m_Services.pDocApp;
    const tCoreSettings& settings = app.Settings();
    std::unique_ptr<tResultRequest> pReq = docApp.TakeResultRequest();
    if (!pReq)
        return false;
    tResultRequest& req = *pReq;
    if (req.pOpnParms)
        m_OpnParms = *req.pOpnParms;
    m_strName = docApp.MakeTitle(req);
    m_bInOperation = true;

    CQuenMarkDocModel* pSrc = req.pSourceDoc;
    CQuenMarkDocModel* pSecond = req.pSecondDoc;
    const CImageData* pSrcImage = pSrc ? pSrc->m_pImageData.get() : nullptr;
    auto fail = [&](const std::string& strText, const char* pszCaption) {
        if (!strText.empty()) {
            Message(strText, pszCaption, MbOk | MbIconExclamation | MbUsePolicy);
            docApp.ClearReportNewImageFailure();
        }
        m_bInOperation = false;
        return false;
    };
    auto makeImage = [&](const CImageDesc& desc) {
        m_pStore.reset();
        m_pImageData = std::make_unique<CImageData>(1, &desc, settings);
    };
    auto sourceDescs = [](const CDocLst& docs) {
        std::vector<const CImageDesc*> descs;
        for (const CQuenMarkDocModel* pDoc : docs)
            if (pDoc && pDoc->m_pImageData)
                descs.push_back(&pDoc->m_pImageData->m_Desc);
        return descs;
    };
    const std::string strTarget = "Target image: " + m_strName + "\n\n";
    const int nType = req.nOpnType;
    // The template decides the file type; a template of another kind makes
    // no result.
    if (!req.templateType)
        return fail({}, "");

    tOpnRecSpec rec{nType, this, {}, nullptr, -1, 0};
    CImageDesc desc;
    switch (nType) {
    case OpnRegister: {
        if (!pSrc || !pSrcImage || !pSrc->m_bHasRegRefDocs)
            return fail({}, "");
        desc = pSrcImage->m_Desc;
        const int* rc = pSrc->m_rcRegistered;
        desc.m_nWidth = rc[3] - rc[1];
        desc.m_nHeight = rc[2] - rc[0];
        desc.m_nOriginRow = rc[0];
        desc.m_nOriginCol = rc[1];
        const int nMode = m_OpnParms.m_nRegRectMode;
        if (nMode >= 1 && nMode <= 3 && req.pImageDesc)
            desc.CombineRects(req.pImageDesc.get(), nMode);
        if (IsBayerImage(*pSrcImage)) {
            desc.m_nChannels = 3;
            desc.m_nBayerPattern = -1;
        }
        if (desc.m_nWidth <= 0 || desc.m_nHeight <= 0)
            return fail(strTarget + "Registered image is empty", "Register");
        if (!ConfirmNewImageSize(desc))
            return fail({}, "");
        makeImage(desc);
        CImageData& image = *m_pImageData;
        if (pSecond && pSecond->m_pImageData) {
            image.m_Desc.m_nXRes = pSecond->m_pImageData->m_Desc.m_nXRes;
            image.m_Desc.m_nYRes = pSecond->m_pImageData->m_Desc.m_nYRes;
        }
        image.m_bStretched = pSrcImage->m_bStretched;
        if (pSrcImage->m_pMx && image.m_pMx)
            image.m_pMx->CopyChannelOffsets(*pSrcImage->m_pMx);
        // The partners of the multiple-images view: the open image of the
        // reference group that overlaps this one most.
        CQuenMarkDocModel* pPartner = nullptr;
        long long nBest = -1;
        for (CQuenMarkDocModel* pDoc : docApp.OpenDocuments()) {
            if (!pDoc || pDoc == this || !pDoc->m_pImageData || pDoc->m_nImageIndex < 0 ||
                m_Services.pImages->GroupOf(pDoc->m_nImageIndex) != req.nValue)
                continue;
            const long long n = Overlap(pDoc->m_pImageData->m_Desc, image.m_Desc);
            if (n > nBest) {
                nBest = n;
                pPartner = pDoc;
            }
        }
        m_pBlueDoc = m_pGreenDoc = pPartner;
        InheritMarks(*this, pSrc);
        m_bRegParmsSet = true;
        rec.sources = {pSrc};
        rec.nValue = req.nValue;
        break;
    }
    case OpnCalibrate: {
        if (!pSrc || !pSrcImage || !req.pImageDesc)
            return fail({}, "");
        desc = *req.pImageDesc;
        if (IsBayerImage(*pSrcImage)) {
            desc.m_nChannels = 3;
            desc.m_nBayerPattern = -1;
        }
        if (!ConfirmNewImageSize(desc))
            return fail({}, "");
        if (pSecond && pSecond->m_pImageData && !desc.SameProfile(pSecond->m_pImageData->m_Desc))
            desc.m_Profile.clear();
        makeImage(desc);
        CImageData& image = *m_pImageData;
        if (pSecond && pSecond->m_pImageData) {
            image.m_Desc.m_nXRes = pSecond->m_pImageData->m_Desc.m_nXRes;
            image.m_Desc.m_nYRes = pSecond->m_pImageData->m_Desc.m_nYRes;
        }
        m_pBlueDoc = m_pGreenDoc = pSecond;
        image.m_bStretched = pSrcImage->m_bStretched;
        InheritMarks(*this, pSrc);
        rec.sources = {pSrc};
        rec.pSecond = pSecond;
        break;
    }
    case OpnCombine:
    case OpnMerge: {
        const bool bCombine = nType == OpnCombine;
        if (req.docList.empty() || !req.pImageDesc || (bCombine && (!pSrc || !pSrcImage)))
            return fail({}, "");
        desc = *req.pImageDesc;
        if (bCombine) {
            if (pSrcImage->m_nImageType != ImgNormal && IsBayerImage(*pSrcImage)) {
                desc = pSrcImage->m_Desc;
            } else if (AnyBayerDoc(req.docList)) {
                desc.m_nBayerPattern = -1;
                desc.m_nChannels = 3;
            }
        }
        if (desc.m_nWidth <= 0 || desc.m_nHeight <= 0)
            return fail(strTarget + (bCombine ? "Combined image is empty" : "Merged image is empty"),
                        bCombine ? "Combine" : "Merge");
        if (!ConfirmNewImageSize(desc))
            return fail({}, "");
        const std::vector<const CImageDesc*> descs = sourceDescs(req.docList);
        if (!desc.SameProfileAsDescs(descs))
            desc.m_Profile.clear();
        makeImage(desc);
        CImageData& image = *m_pImageData;
        if (bCombine) {
            image.m_nImageType = pSrcImage->m_nImageType;
            if (image.m_nImageType != ImgNormal && image.m_pMx)
                image.m_pMx->FreeDisplayCache();
            image.m_nInterpolation = settings.nInterpolation;
            const CQuenMarkDocModel* pFirst = req.docList.front();
            if (pFirst && pFirst->m_pImageData && pFirst->m_pImageData->m_pMx && image.m_pMx)
                image.m_pMx->CopyChannelOffsets(*pFirst->m_pImageData->m_pMx);
        }
        image.m_bStretched = AllSourcesStretched(req.docList);
        m_bDarkSubtracted = m_bFlatFielded = false;
        for (const CQuenMarkDocModel* pDoc : req.docList) {
            if (!pDoc)
                continue;
            m_bDarkSubtracted = m_bDarkSubtracted || pDoc->m_bDarkSubtracted;
            m_bFlatFielded = m_bFlatFielded || pDoc->m_bFlatFielded;
        }
        rec.sources = req.docList;
        break;
    }
    case OpnCropPad: {
        if (!pSrc || !pSrcImage || !req.pImageDesc)
            return fail({}, "");
        desc = *req.pImageDesc;
        const int nMode = m_OpnParms.m_nCropPadMode;
        const std::string strSource = "Image: " + pSrc->m_strName + "\n\n";
        if (nMode == 6) {
            if (!pSrcImage->m_pMx || pSrcImage->m_pMx->m_CropMask.IsRectangular(true, false))
                return fail(strSource + "There are no empty rows or columns to trim from this image.", "Crop/Pad");
            if (pSrc->m_pImageData->GetSampleCount() == 0)
                return fail(strSource + "There are no in-bounds pixels in this image", "Crop/Pad");
        } else if (desc.m_nWidth <= 0 || desc.m_nHeight <= 0) {
            return fail(strSource + "Cropped image is empty", "Crop/Pad");
        }
        if (IsBayerImage(*pSrcImage)) {
            const int newPos[2] = {desc.m_nOriginRow, desc.m_nOriginCol};
            const int oldPos[2] = {pSrcImage->m_Desc.m_nOriginRow, pSrcImage->m_Desc.m_nOriginCol};
            desc.m_nBayerPattern = GetCroppedBayerPattern(newPos, oldPos, pSrcImage->m_Desc.m_nBayerPattern);
        }
        if (!ConfirmNewImageSize(desc))
            return fail({}, "");
        makeImage(desc);
        CImageData& image = *m_pImageData;
        m_RawParms[RawParmsImage] = pSrc->m_RawParms[RawParmsImage];
        image.m_bStretched = pSrcImage->m_bStretched;
        if (pSrcImage->m_pMx && image.m_pMx)
            image.m_pMx->CopyChannelOffsets(*pSrcImage->m_pMx);
        InheritMarks(*this, pSrc);
        rec.sources = {pSrc};
        if (nMode != 4 && nMode != 5 && nMode != 6)
            rec.pSecond = pSecond;
        break;
    }
    case OpnPreprocess: {
        if (!pSrc || !pSrcImage || !req.pImageDesc || !pSecond || !pSecond->AreImagesCompatible(*pSrc))
            return fail({}, "");
        desc = *req.pImageDesc;
        makeImage(desc);
        CImageData& image = *m_pImageData;
        m_RawParms[RawParmsImage] = pSrc->m_RawParms[RawParmsImage];
        image.m_nImageType = pSrcImage->m_nImageType;
        if (image.m_pMx && pSrcImage->m_pMx) {
            image.m_pMx->m_CropMask.InitWhole(desc.m_nHeight, desc.m_nWidth);
            image.m_pMx->m_CropMask.m_rcBounds = pSrcImage->m_pMx->m_CropMask.m_rcBounds;
        }
        InheritMarks(*this, pSrc);
        rec.sources = {pSrc};
        rec.pSecond = pSecond;
        break;
    }
    case OpnCaptureDisplay:
    case OpnRotateFlip:
    case OpnSplit:
    case OpnSplitRaw: {
        if (!req.pImageDesc || (nType == OpnRotateFlip && (!pSrc || !pSrcImage)))
            return fail({}, "");
        desc = *req.pImageDesc;
        if (!ConfirmNewImageSize(desc))
            return fail({}, "");
        makeImage(desc);
        CImageData& image = *m_pImageData;
        if (nType != OpnCaptureDisplay && pSrcImage)
            image.m_bStretched = pSrcImage->m_bStretched;
        if (nType == OpnRotateFlip && pSrcImage->m_pMx && image.m_pMx)
            image.m_pMx->CopyChannelOffsets(*pSrcImage->m_pMx);
        InheritMarks(*this, pSrc);
        if (pSrc)
            rec.sources = {pSrc};
        if (nType == OpnSplit || nType == OpnSplitRaw)
            rec.nResultChannel = req.nChannel + 1;
        break;
    }
    default:
        return fail({}, "");
    }
    m_nOpnRec = m_Services.pHistory->AddRec(rec);

    CImageData& image = *m_pImageData;
    CImageDesc& resDesc = image.m_Desc;
    m_bResult = nType != OpnPreprocess;
    m_bMetricsModified = true;

    const int nMax = resDesc.m_nMaxValue;
    if (nType == OpnCalibrate && pSecond && pSecond->m_pImageData) {
        const CImageData& ref = *pSecond->m_pImageData;
        image.m_bAutoScale = ref.m_bAutoScale;
        image.m_bAllReverse = ref.m_bAllReverse;
        image.m_dSatPercent = ref.m_dSatPercent;
        image.m_dBgPercent = ref.m_dBgPercent;
        if (image.m_pMx && ref.m_pMx) {
            image.m_pMx->m_bGamma = ref.m_pMx->m_bGamma;
            image.m_pMx->m_dGamma = ref.m_pMx->m_dGamma;
        }
        image.m_nFixedWhite = RescaleLevel(ref.m_nWhite, ref.m_Desc.m_nMaxValue, nMax).value_or(nMax);
        image.m_nFixedBlack = RescaleLevel(ref.m_nBlack, ref.m_Desc.m_nMaxValue, nMax).value_or(0);
    } else if (nType == OpnCaptureDisplay) {
        image.m_bAutoScale = 0;
        image.m_bAllReverse = pSrcImage && pSrcImage->m_bReverse;
        image.m_dSatPercent = 100.0;
        image.m_dBgPercent = 0.0;
        image.m_nFixedWhite = 255;
        image.m_nFixedBlack = 0;
        if (image.m_pMx)
            image.m_pMx->m_bGamma = false;
    } else {
        InheritDisplaySettings();
    }

    m_Services.pImages->AddNewImage(*this, req.nGroup);
    resDesc.m_strSoftware = "QuenMark " QM_VERSION;

    m_FITSParms = FITSParmsFromSettings(settings);
    m_FITSParms.InitFromImage(resDesc);
    m_pFITSDesc = std::make_unique<CFITSDesc>(m_FITSParms, resDesc);
    SetResultFitsHeader(nType, pSrc);
    if (nType != OpnCombine && nType != OpnMerge && pSrc && pSrc->m_pFITSDesc)
        m_pFITSDesc->AddCarriedCards(*pSrc->m_pFITSDesc);

    m_nFileType = *req.templateType;
    m_bHasFileType = true;

    if (IsBayerImage(image)) {
        if (m_FITSParms.m_bUseDisplayCache && image.m_nImageType == ImgNormal && image.m_bShowColour && image.m_pMx)
            image.m_pMx->AllocDisplayCache(resDesc);
        m_bWholeImageOnly = true;
    }
    m_bImageLoaded = true;
    return true;
}

void CQuenMarkDocModel::InheritDisplaySettings()
{
    if (!m_pImageData)
        return;
    const tCoreSettings& settings = m_Services.pApp->Settings();
    CImageData& image = *m_pImageData;
    const int nMax = image.m_Desc.m_nMaxValue;
    image.m_nFixedWhite = -1;
    image.m_nFixedBlack = nMax;
    image.m_bAutoScale = 1;
    image.m_bAllReverse = true;
    image.m_dSatPercent = 0.0;
    image.m_dBgPercent = 100.0;
    bool bGamma = true;
    double dGamma = 1e10;
    image.m_nInterpolation = 1;

    for (const CQuenMarkDocModel* pDoc : m_Services.pHistory->SourceDocs(m_nOpnRec)) {
        if (!pDoc || !pDoc->m_pImageData)
            continue;
        const CImageData& src = *pDoc->m_pImageData;
        image.m_bAutoScale = std::min(image.m_bAutoScale, src.m_bAutoScale);
        image.m_bAllReverse = image.m_bAllReverse && src.m_bReverse;
        const bool bSrcGamma = src.m_pMx && src.m_pMx->m_bGamma;
        bGamma = bGamma && bSrcGamma;
        image.m_nInterpolation = std::max(image.m_nInterpolation, src.m_nInterpolation);
        if (bGamma)
            dGamma = std::min(dGamma, src.m_pMx->m_dGamma);
        if (src.m_bAutoScale == 1) {
            image.m_dSatPercent = std::max(image.m_dSatPercent, src.m_dSatPercent);
            image.m_dBgPercent = std::min(image.m_dBgPercent, src.m_dBgPercent);
        } else {
            image.m_dSatPercent = settings.dScalePercentile;
            image.m_dBgPercent = settings.dScalePercentile0;
        }
        if (const auto white = RescaleLevel(src.m_nWhite, src.m_Desc.m_nMaxValue, nMax))
            image.m_nFixedWhite = std::max(image.m_nFixedWhite, *white);
        if (const auto black = RescaleLevel(src.m_nBlack, src.m_Desc.m_nMaxValue, nMax))
            image.m_nFixedBlack = std::min(image.m_nFixedBlack, *black);
    }

    if (!bGamma)
        dGamma = settings.dGamma;
    if (image.m_pMx) {
        image.m_pMx->m_bGamma = bGamma;
        image.m_pMx->m_dGamma = dGamma;
    }
    if (image.m_nFixedWhite == -1)
        image.m_nFixedWhite = nMax;
    if (image.m_nFixedBlack == nMax)
        image.m_nFixedBlack = 0;
    if (image.m_dSatPercent == 0.0 || image.m_bAutoScale == 0)
        image.m_dSatPercent = settings.dScalePercentile;
    if (!(image.m_bAutoScale == 1 && image.m_dBgPercent <= image.m_dSatPercent - 1))
        image.m_dBgPercent = std::min(image.m_dSatPercent - 1, settings.dScalePercentile0);
}

void CQuenMarkDocModel::SetResultFitsHeader(int nOpnType, const CQuenMarkDocModel* pSource)
{
    if (!m_pFITSDesc)
        return;
    if (const IOpnHistoryRecord* pRec = m_Services.pHistory->GetRec(m_nOpnRec))
        AddHistoryCards(*m_pFITSDesc, *pRec, m_Services.pDocApp->GroupNames());
    auto addSource = [&](const CQuenMarkDocModel* pDoc, bool bSummaryOnly) {
        if (pDoc)
            m_pFITSDesc->AddSourceHeader(pDoc->m_strName, pDoc->m_pFITSDesc.get(), bSummaryOnly);
    };
    switch (nOpnType) {
    case OpnCombine:
    case OpnMerge:
        for (const CQuenMarkDocModel* pDoc : m_Services.pHistory->SourceDocs(m_nOpnRec))
            addSource(pDoc, true);
        break;
    case OpnSplitRaw:
        addSource(pSource, false);
        break;
    case OpnRegister:
    case OpnCalibrate:
    case OpnSplit:
    case OpnCropPad:
    case OpnPreprocess:
        addSource(pSource, true);
        break;
    default:
        break;
    }
}

bool CQuenMarkDocModel::AreImagesCompatible(const CQuenMarkDocModel& other) const
{
    if (!m_pImageData || m_pImageData->m_nImageType == ImgNormal)
        return true;
    if (!other.m_pImageData || !SameGeometry(m_pImageData->m_Desc, other.m_pImageData->m_Desc))
        return false;
    const tImageType nType = m_pImageData->m_nImageType;
    switch (nType) {
    case ImgDarkFrame:
        if (other.m_bDarkSubtracted || other.m_bFlatFielded)
            return false;
        break;
    case ImgFlatField:
        if (other.m_bFlatFielded)
            return false;
        break;
    default:
        return false;
    }
    const tImageType nOther = other.m_pImageData->m_nImageType;
    const bool bKind = (nOther == ImgNormal && !other.m_bResult) || (nType == ImgDarkFrame && nOther == ImgFlatField);
    return bKind && !m_Services.pHistory->HasPreprocess(other, *this);
}

int GetCroppedBayerPattern(const int (&newPos)[2], const int (&oldPos)[2], int nPattern)
{
    const long dr = static_cast<long>(newPos[0]) - oldPos[0];
    const long dc = static_cast<long>(newPos[1]) - oldPos[1];
    switch (GetBayerColour(dr, dc, nPattern)) {
    case 0:
        return 0;
    case 2:
        return 3;
    default:
        return GetBayerColour(dr, dc + 1, nPattern) == 2 ? 2 : 1;
    }
}

bool AnyBayerDoc(const CDocLst& docs)
{
    return std::any_of(docs.begin(), docs.end(), [](const CQuenMarkDocModel* p) { return IsBayerDocModel(p); });
}

bool AllSourcesStretched(const CDocLst& docs)
{
    return std::all_of(docs.begin(), docs.end(), [](const CQuenMarkDocModel* p) {
        return p && p->m_pImageData && p->m_pImageData->m_bStretched;
    });
}
