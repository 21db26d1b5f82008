// Setting a document up as the result of a queued operation, and the tests
// that decide which images calibration frames go with.

#include "documents/DocModel.h"

#include "control/OpnThreadParms.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"
#include "platform/OpnTable.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#ifndef QM_VERSION
// The guard lets a build supply its own version. It must be a string literal, because Finish joins
// it to "QuenMark " by literal concatenation.
#define QM_VERSION "1.0.10"
#endif

namespace {

// A null document or one without image data counts as not Bayer, so lists with such entries can be
// tested directly.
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
    // The product is taken in double, so a 16-bit level times a 16-bit maximum cannot overflow an
    // int, and adding 0.5 rounds to the nearest level. Level 1000 of 65535 on a 255 scale is 3.89,
    // plus 0.5 is 4.39, cut to 4.
    return static_cast<int>(static_cast<double>(nLevel) * nMax / nSourceMax + 0.5);
}

// The origin is left out on purpose of this comparison: two frames of equal size, depth, channels
// and pattern match wherever their origins lie.
bool SameGeometry(const CImageDesc& a, const CImageDesc& b)
{
    return a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight && a.m_nChannels == b.m_nChannels &&
           a.m_nBits == b.m_nBits && a.m_nBayerPattern == b.m_nBayerPattern;
}

// The area in pixels shared by two images placed by their origins. Rows 0 to 100 against rows 60
// to 160 give min(100, 160) - max(0, 60) = 40 shared rows; images that only touch give 0.
long long Overlap(const CImageDesc& a, const CImageDesc& b)
{
    const long long h = std::min<long long>(a.m_nOriginRow + a.m_nHeight, b.m_nOriginRow + b.m_nHeight) -
                        std::max(a.m_nOriginRow, b.m_nOriginRow);
    const long long w = std::min<long long>(a.m_nOriginCol + a.m_nWidth, b.m_nOriginCol + b.m_nWidth) -
                        std::max(a.m_nOriginCol, b.m_nOriginCol);
    // Both extents must be positive before they are multiplied, since two negative ones would give
    // a positive area for images that lie apart in both directions.
    return h > 0 && w > 0 ? h * w : 0;
}

// AreImagesCompatible reads these marks to refuse a calibration frame, so a result has to carry
// them on from its source. Without a source the result's marks stay as they are.
void InheritMarks(CQuenMarkDocModel& result, const CQuenMarkDocModel* pSource)
{
    if (!pSource)
        return;
    result.m_bDarkSubtracted = pSource->m_bDarkSubtracted;
    result.m_bFlatFielded = pSource->m_bFlatFielded;
}

}  // namespace

// Bytes per sample times channels times the area in units of 1024 by 1024. A 16-bit, 3-channel
// image of 4096 by 2048 gives 2 * 3 * 4 * 2 = 48.
double NewImageMegabytes(const CImageDesc& desc)
{
    return static_cast<double>(desc.m_nBits / 8) * desc.m_nChannels * (desc.m_nWidth / 1024.0) *
           (desc.m_nHeight / 1024.0);
}

// Returns true when the image may be made, asking the user first if it is large. A refusal clears
// the failure report here, so callers follow it with Fail and an empty text to avoid a second
// message.
bool CQuenMarkDocModel::ConfirmNewImageSize(const CImageDesc& desc)
{
    const tCoreSettings& settings = m_Services.pApp->Settings();
    const double s = NewImageMegabytes(desc);
    // The limit is 95% of the available memory, in the same units as NewImageMegabytes: 1024
    // megabytes available give 972.8.
    const double dLimit = 0.95 * static_cast<double>(m_Services.pMemory->AvailableBytes()) / (1024.0 * 1024.0);
    // Rounded for the message text only; the comparisons below use the unrounded size.
    const std::string strMB = std::to_string(static_cast<long long>(std::floor(s + 0.5)));
    if (s > dLimit) {
        if (Message("Image: " + m_strName + "\n\nNew image will be VERY LARGE (approximately " + strMB +
                        "M). Create Image?",
                    "Create image", 0x2124) == MbIdYes)
            return true;
        m_Services.pDocApp->ClearReportNewImageFailure();
        return false;
    }
    // This setting silences only the question about the preferred size. The memory question above
    // comes first and is asked regardless of it.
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

// Setting a result document up runs in phases: the request is taken and
// the document named; the operation's own step makes the image and says
// what the history records; then the history record, the display levels,
// the images array, the FITS header and the file type follow for every
// operation alike.
struct tResultSetUp {
    tResultSetUp(CQuenMarkDocModel& doc, tResultRequest& req);

    // Reports why no result is made (nothing for an empty text), takes the
    // document out of the operation and returns false.
    bool Fail(const std::string& strText, const char* pszCaption);
    // A new image of the description, replacing any handler's view of the
    // old one.
    void MakeImage(const CImageDesc& desc);
    // The descriptions of the sources that have image data.
    static std::vector<const CImageDesc*> SourceDescs(const CDocLst& docs);

    // Makes the image by the operation's own step and records the history.
    bool MakeResult();
    // The operation's own steps: each makes the image and fills rec, or
    // fails.
    bool Register();
    bool Calibrate();
    bool CombineOrMerge();
    bool CropPad();
    bool Preprocess();
    // Capture Display, Rotate/Flip and the splits: the request's description
    // as it stands.
    bool Transform();

    // The display levels: the calibration reference's, a captured display's
    // own, or those the sources share.
    void SetDisplayLevels();
    // Adds the image to the images array and gives it its header and file
    // type.
    void Finish();

    // Members are initialised in the order they are declared. m_Doc comes first so that NameResult
    // has set the title before m_strTarget reads it, and m_pSrc must stay ahead of m_pSrcImage,
    // which is taken from it. The document and the request are held by reference and must outlive
    // this object.
    CQuenMarkDocModel& m_Doc;
    tResultRequest& m_Req;
    const tCoreSettings& m_Settings;
    const int m_nType;
    CQuenMarkDocModel* const m_pSrc;
    CQuenMarkDocModel* const m_pSecond;
    // Not owned, and null when there is no source or the source has no image; each step tests it
    // before relying on it.
    const CImageData* const m_pSrcImage;
    const std::string m_strTarget;
    // Filled in by the operation's step and handed to the history only once that step has
    // succeeded.
    tOpnRecSpec m_Rec;
};

namespace {

using tResultStep = bool (tResultSetUp::*)();
struct tResultStepEntry {
    tOpnType type;
    tResultStep step;
};
// The operations that make a result document, each with its own step.
constexpr tResultStepEntry kResultSteps[] = {
    {OpnRegister, &tResultSetUp::Register},        {OpnCalibrate, &tResultSetUp::Calibrate},
    {OpnCombine, &tResultSetUp::CombineOrMerge},   {OpnMerge, &tResultSetUp::CombineOrMerge},
    {OpnCropPad, &tResultSetUp::CropPad},          {OpnPreprocess, &tResultSetUp::Preprocess},
    {OpnCaptureDisplay, &tResultSetUp::Transform}, {OpnRotateFlip, &tResultSetUp::Transform},
    {OpnSplit, &tResultSetUp::Transform},          {OpnSplitRaw, &tResultSetUp::Transform},
};

// The request's parameters and the result's title are the document's before
// anything else; the title names the target in the messages.
CQuenMarkDocModel& NameResult(CQuenMarkDocModel& doc, tResultRequest& req)
{
    // A request without parameters leaves the document's own in place; the steps read their modes
    // from m_OpnParms, not from the request.
    if (req.pOpnParms)
        doc.m_OpnParms = *req.pOpnParms;
    doc.m_strName = doc.Services().pDocApp->MakeTitle(req);
    // Fail clears this flag again when no result can be made.
    doc.m_bInOperation = true;
    return doc;
}

}  // namespace

tResultSetUp::tResultSetUp(CQuenMarkDocModel& doc, tResultRequest& req)
    : m_Doc(NameResult(doc, req)),
      m_Req(req),
      m_Settings(doc.m_Services.pApp->Settings()),
      m_nType(req.nOpnType),
      m_pSrc(req.pSourceDoc),
      m_pSecond(req.pSecondDoc),
      m_pSrcImage(m_pSrc ? m_pSrc->m_pImageData.get() : nullptr),
      m_strTarget("Target image: " + doc.m_strName + "\n\n"),
      m_Rec{req.nOpnType, &doc, {}, nullptr, -1, 0}
{}

// The steps call this only before MakeImage, so a failed set-up leaves the document's previous
// image in place, though its name and parameters have already been changed by NameResult.
bool tResultSetUp::Fail(const std::string& strText, const char* pszCaption)
{
    if (!strText.empty()) {
        m_Doc.Message(strText, pszCaption, MbOk | MbIconExclamation | MbUsePolicy);
        m_Doc.m_Services.pDocApp->ClearReportNewImageFailure();
    }
    m_Doc.m_bInOperation = false;
    return false;
}

// Image fields such as m_bStretched and the channel offsets must be set after this call, because
// it puts a new CImageData in place of the old one.
void tResultSetUp::MakeImage(const CImageDesc& desc)
{
    m_Doc.m_pStore.reset();
    m_Doc.m_pImageData = std::make_unique<CImageData>(1, &desc, m_Settings);
}

// The pointers lead into the documents' own images, so the list is good only while those images
// exist. Null documents are skipped.
std::vector<const CImageDesc*> tResultSetUp::SourceDescs(const CDocLst& docs)
{
    std::vector<const CImageDesc*> descs;
    for (const CQuenMarkDocModel* pDoc : docs)
        if (pDoc && pDoc->m_pImageData)
            descs.push_back(&pDoc->m_pImageData->m_Desc);
    return descs;
}

bool tResultSetUp::MakeResult()
{
    // The template decides the file type; a template of another kind makes
    // no result.
    if (!m_Req.templateType)
        return Fail({}, "");
    const tResultStepEntry* pEntry = std::find_if(std::begin(kResultSteps), std::end(kResultSteps),
                                                  [this](const tResultStepEntry& e) { return e.type == m_nType; });
    // An operation missing from the table ends quietly, with no message, before any image is made.
    if (pEntry == std::end(kResultSteps))
        return Fail({}, "");
    if (!(this->*pEntry->step)())
        return false;
    // The record is added after the step has filled it in and before the levels and header are
    // set: InheritDisplaySettings and SetResultFitsHeader both find the sources through m_nOpnRec.
    m_Doc.m_nOpnRec = m_Doc.m_Services.pHistory->AddRec(m_Rec);
    return true;
}

// Makes an image the size of the source's registered rectangle, optionally combined with the
// request's, and picks a partner document for viewing.
bool tResultSetUp::Register()
{
    if (!m_pSrc || !m_pSrcImage || !m_pSrc->m_bHasRegRefDocs)
        return Fail({}, "");
    CImageDesc desc = m_pSrcImage->m_Desc;
    // The rectangle is stored as top, left, bottom, right, with the far edges exclusive. {10, 20,
    // 110, 220} gives a width of 200, a height of 100 and an origin at row 10, column 20.
    const int* rc = m_pSrc->m_rcRegistered;
    desc.m_nWidth = rc[3] - rc[1];
    desc.m_nHeight = rc[2] - rc[0];
    desc.m_nOriginRow = rc[0];
    desc.m_nOriginCol = rc[1];
    const int nMode = m_Doc.m_OpnParms.m_nRegRectMode;
    if (nMode >= 1 && nMode <= 3 && m_Req.pImageDesc)
        desc.CombineRects(m_Req.pImageDesc.get(), nMode);
    // A Bayer source gives a three-channel result with no pattern. This is settled before the size
    // question so that the estimate counts all three channels.
    if (IsBayerImage(*m_pSrcImage)) {
        desc.m_nChannels = 3;
        desc.m_nBayerPattern = -1;
    }
    if (desc.m_nWidth <= 0 || desc.m_nHeight <= 0)
        return Fail(m_strTarget + "Registered image is empty", "Register");
    if (!m_Doc.ConfirmNewImageSize(desc))
        return Fail({}, "");
    MakeImage(desc);
    CImageData& image = *m_Doc.m_pImageData;
    if (m_pSecond && m_pSecond->m_pImageData) {
        image.m_Desc.m_nXRes = m_pSecond->m_pImageData->m_Desc.m_nXRes;
        image.m_Desc.m_nYRes = m_pSecond->m_pImageData->m_Desc.m_nYRes;
    }
    image.m_bStretched = m_pSrcImage->m_bStretched;
    if (m_pSrcImage->m_pMx && image.m_pMx)
        image.m_pMx->CopyChannelOffsets(*m_pSrcImage->m_pMx);
    // The partners of the multiple-images view: the open image of the
    // reference group that overlaps this one most.
    CQuenMarkDocModel* pPartner = nullptr;
    // Starting at -1 lets a group member with no overlap still be chosen when there is nothing
    // better, and the strict comparison keeps the first of equals. Overlaps of 0, 500 and 500 pick
    // the second document.
    long long nBest = -1;
    for (CQuenMarkDocModel* pDoc : m_Doc.m_Services.pDocApp->OpenDocuments()) {
        // The index is tested before GroupOf is called with it, and the result itself is passed
        // over because it would overlap itself completely.
        if (!pDoc || pDoc == &m_Doc || !pDoc->m_pImageData || pDoc->m_nImageIndex < 0 ||
            m_Doc.m_Services.pImages->GroupOf(pDoc->m_nImageIndex) != m_Req.nValue)
            continue;
        const long long n = Overlap(pDoc->m_pImageData->m_Desc, image.m_Desc);
        if (n > nBest) {
            nBest = n;
            pPartner = pDoc;
        }
    }
    // Both stay null when the reference group has no other open image.
    m_Doc.m_pBlueDoc = m_Doc.m_pGreenDoc = pPartner;
    InheritMarks(m_Doc, m_pSrc);
    m_Doc.m_bRegParmsSet = true;
    m_Rec.sources = {m_pSrc};
    m_Rec.nValue = m_Req.nValue;
    return true;
}

bool tResultSetUp::Calibrate()
{
    // The second document, the reference, is not required. Without its image the profile and
    // resolution of the description stand, and SetDisplayLevels falls back on the source's
    // settings.
    if (!m_pSrc || !m_pSrcImage || !m_Req.pImageDesc)
        return Fail({}, "");
    CImageDesc desc = *m_Req.pImageDesc;
    if (IsBayerImage(*m_pSrcImage)) {
        desc.m_nChannels = 3;
        desc.m_nBayerPattern = -1;
    }
    if (!m_Doc.ConfirmNewImageSize(desc))
        return Fail({}, "");
    // A profile that the reference does not share is dropped. This has to happen before MakeImage,
    // which builds the image from the description.
    if (m_pSecond && m_pSecond->m_pImageData && !desc.SameProfile(m_pSecond->m_pImageData->m_Desc))
        desc.m_Profile.clear();
    MakeImage(desc);
    CImageData& image = *m_Doc.m_pImageData;
    if (m_pSecond && m_pSecond->m_pImageData) {
        image.m_Desc.m_nXRes = m_pSecond->m_pImageData->m_Desc.m_nXRes;
        image.m_Desc.m_nYRes = m_pSecond->m_pImageData->m_Desc.m_nYRes;
    }
    m_Doc.m_pBlueDoc = m_Doc.m_pGreenDoc = m_pSecond;
    image.m_bStretched = m_pSrcImage->m_bStretched;
    InheritMarks(m_Doc, m_pSrc);
    m_Rec.sources = {m_pSrc};
    m_Rec.pSecond = m_pSecond;
    return true;
}

bool tResultSetUp::CombineOrMerge()
{
    const bool bCombine = m_nType == OpnCombine;
    const CDocLst& docs = m_Req.docList;
    // Combine also needs a source image of its own, for the image type and the Bayer decision
    // below; Merge works from the list and the description alone.
    if (docs.empty() || !m_Req.pImageDesc || (bCombine && (!m_pSrc || !m_pSrcImage)))
        return Fail({}, "");
    CImageDesc desc = *m_Req.pImageDesc;
    if (bCombine) {
        // Bayer calibration frames are combined as raw mosaics, so the source's whole description
        // replaces the request's. Normal images with a Bayer source among them become
        // three-channel instead. Merge takes the request's description unchanged.
        if (m_pSrcImage->m_nImageType != ImgNormal && IsBayerImage(*m_pSrcImage)) {
            desc = m_pSrcImage->m_Desc;
        } else if (AnyBayerDoc(docs)) {
            desc.m_nBayerPattern = -1;
            desc.m_nChannels = 3;
        }
    }
    if (desc.m_nWidth <= 0 || desc.m_nHeight <= 0)
        return Fail(m_strTarget + (bCombine ? "Combined image is empty" : "Merged image is empty"),
                    bCombine ? "Combine" : "Merge");
    if (!m_Doc.ConfirmNewImageSize(desc))
        return Fail({}, "");
    const std::vector<const CImageDesc*> descs = SourceDescs(docs);
    if (!desc.SameProfileAsDescs(descs))
        desc.m_Profile.clear();
    MakeImage(desc);
    CImageData& image = *m_Doc.m_pImageData;
    if (bCombine) {
        image.m_nImageType = m_pSrcImage->m_nImageType;
        // A combined calibration frame keeps no display cache, in line with Finish, which
        // allocates one for normal images only.
        if (image.m_nImageType != ImgNormal && image.m_pMx)
            image.m_pMx->FreeDisplayCache();
        image.m_nInterpolation = m_Settings.nInterpolation;
        const CQuenMarkDocModel* pFirst = docs.front();
        if (pFirst && pFirst->m_pImageData && pFirst->m_pImageData->m_pMx && image.m_pMx)
            image.m_pMx->CopyChannelOffsets(*pFirst->m_pImageData->m_pMx);
    }
    image.m_bStretched = AllSourcesStretched(docs);
    // One marked source is enough to mark the result, so the flags are cleared first and then
    // gathered over the list. Leaving out the reset would let marks from the document's earlier
    // state through.
    m_Doc.m_bDarkSubtracted = m_Doc.m_bFlatFielded = false;
    for (const CQuenMarkDocModel* pDoc : docs) {
        if (!pDoc)
            continue;
        m_Doc.m_bDarkSubtracted = m_Doc.m_bDarkSubtracted || pDoc->m_bDarkSubtracted;
        m_Doc.m_bFlatFielded = m_Doc.m_bFlatFielded || pDoc->m_bFlatFielded;
    }
    m_Rec.sources = docs;
    return true;
}

bool tResultSetUp::CropPad()
{
    if (!m_pSrc || !m_pSrcImage || !m_Req.pImageDesc)
        return Fail({}, "");
    CImageDesc desc = *m_Req.pImageDesc;
    const int nMode = m_Doc.m_OpnParms.m_nCropPadMode;
    const std::string strSource = "Image: " + m_pSrc->m_strName + "\n\n";
    // In this mode the empty edges are trimmed, so the request's width and height are not tested.
    // What counts is that the crop mask is not already rectangular and that some pixels are in
    // bounds.
    if (nMode == 6) {
        if (!m_pSrcImage->m_pMx || m_pSrcImage->m_pMx->m_CropMask.IsRectangular(true, false))
            return Fail(strSource + "There are no empty rows or columns to trim from this image.", "Crop/Pad");
        if (m_pSrc->m_pImageData->GetSampleCount() == 0)
            return Fail(strSource + "There are no in-bounds pixels in this image", "Crop/Pad");
    } else if (desc.m_nWidth <= 0 || desc.m_nHeight <= 0) {
        return Fail(strSource + "Cropped image is empty", "Crop/Pad");
    }
    // The result stays a Bayer mosaic, but moving the origin by an odd number of rows or columns
    // puts another colour in the corner, so the pattern has to be worked out anew.
    if (IsBayerImage(*m_pSrcImage)) {
        const int newPos[2] = {desc.m_nOriginRow, desc.m_nOriginCol};
        const int oldPos[2] = {m_pSrcImage->m_Desc.m_nOriginRow, m_pSrcImage->m_Desc.m_nOriginCol};
        desc.m_nBayerPattern = GetCroppedBayerPattern(newPos, oldPos, m_pSrcImage->m_Desc.m_nBayerPattern);
    }
    if (!m_Doc.ConfirmNewImageSize(desc))
        return Fail({}, "");
    MakeImage(desc);
    CImageData& image = *m_Doc.m_pImageData;
    m_Doc.m_RawParms[RawParmsImage] = m_pSrc->m_RawParms[RawParmsImage];
    image.m_bStretched = m_pSrcImage->m_bStretched;
    if (m_pSrcImage->m_pMx && image.m_pMx)
        image.m_pMx->CopyChannelOffsets(*m_pSrcImage->m_pMx);
    InheritMarks(m_Doc, m_pSrc);
    m_Rec.sources = {m_pSrc};
    // The second document is recorded only for the modes other than these three.
    if (nMode != 4 && nMode != 5 && nMode != 6)
        m_Rec.pSecond = m_pSecond;
    return true;
}

bool tResultSetUp::Preprocess()
{
    // The order of the two documents matters: the second is the calibration frame whose type sets
    // the rules, and the source is the image tested against it.
    if (!m_pSrc || !m_pSrcImage || !m_Req.pImageDesc || !m_pSecond || !m_pSecond->AreImagesCompatible(*m_pSrc))
        return Fail({}, "");
    const CImageDesc& desc = *m_Req.pImageDesc;
    MakeImage(desc);
    CImageData& image = *m_Doc.m_pImageData;
    m_Doc.m_RawParms[RawParmsImage] = m_pSrc->m_RawParms[RawParmsImage];
    image.m_nImageType = m_pSrcImage->m_nImageType;
    if (image.m_pMx && m_pSrcImage->m_pMx) {
        // The mask is first set up for the whole image and then given the source's bounds. The
        // bounds must come second to be the ones that remain.
        image.m_pMx->m_CropMask.InitWhole(desc.m_nHeight, desc.m_nWidth);
        image.m_pMx->m_CropMask.m_rcBounds = m_pSrcImage->m_pMx->m_CropMask.m_rcBounds;
    }
    InheritMarks(m_Doc, m_pSrc);
    m_Rec.sources = {m_pSrc};
    m_Rec.pSecond = m_pSecond;
    return true;
}

bool tResultSetUp::Transform()
{
    // Only Rotate/Flip insists on a source here. The others can run without one, in which case no
    // marks are inherited and the record lists no sources.
    if (!m_Req.pImageDesc || (m_nType == OpnRotateFlip && (!m_pSrc || !m_pSrcImage)))
        return Fail({}, "");
    const CImageDesc& desc = *m_Req.pImageDesc;
    if (!m_Doc.ConfirmNewImageSize(desc))
        return Fail({}, "");
    MakeImage(desc);
    CImageData& image = *m_Doc.m_pImageData;
    if (m_nType != OpnCaptureDisplay && m_pSrcImage)
        image.m_bStretched = m_pSrcImage->m_bStretched;
    if (m_nType == OpnRotateFlip && m_pSrcImage->m_pMx && image.m_pMx)
        image.m_pMx->CopyChannelOffsets(*m_pSrcImage->m_pMx);
    InheritMarks(m_Doc, m_pSrc);
    if (m_pSrc)
        m_Rec.sources = {m_pSrc};
    // The record counts channels from 1 while the request counts from 0, so channel 0 is recorded
    // as 1.
    if (m_nType == OpnSplit || m_nType == OpnSplitRaw)
        m_Rec.nResultChannel = m_Req.nChannel + 1;
    return true;
}

// Needs the image made and the history record added, so it runs after MakeResult.
void tResultSetUp::SetDisplayLevels()
{
    CImageData& image = *m_Doc.m_pImageData;
    const int nMax = image.m_Desc.m_nMaxValue;
    if (m_nType == OpnCalibrate && m_pSecond && m_pSecond->m_pImageData) {
        const CImageData& ref = *m_pSecond->m_pImageData;
        image.m_bAutoScale = ref.m_bAutoScale;
        image.m_bAllReverse = ref.m_bAllReverse;
        image.m_dSatPercent = ref.m_dSatPercent;
        image.m_dBgPercent = ref.m_dBgPercent;
        if (image.m_pMx && ref.m_pMx) {
            image.m_pMx->m_bGamma = ref.m_pMx->m_bGamma;
            image.m_pMx->m_dGamma = ref.m_pMx->m_dGamma;
        }
        // The reference's levels are carried over to the result's range: a white of 200 out of 255
        // becomes 51400 out of 65535. If the reference has no scale, the full range from 0 to nMax
        // is used.
        image.m_nFixedWhite = RescaleLevel(ref.m_nWhite, ref.m_Desc.m_nMaxValue, nMax).value_or(nMax);
        image.m_nFixedBlack = RescaleLevel(ref.m_nBlack, ref.m_Desc.m_nMaxValue, nMax).value_or(0);
    } else if (m_nType == OpnCaptureDisplay) {
        // Fixed limits with autoscaling and gamma off keep a second adjustment from being laid
        // over values that were captured as displayed. Only the reversal is taken from the source.
        image.m_bAutoScale = 0;
        image.m_bAllReverse = m_pSrcImage && m_pSrcImage->m_bReverse;
        image.m_dSatPercent = 100.0;
        image.m_dBgPercent = 0.0;
        image.m_nFixedWhite = 255;
        image.m_nFixedBlack = 0;
        if (image.m_pMx)
            image.m_pMx->m_bGamma = false;
    } else {
        m_Doc.InheritDisplaySettings();
    }
}

// Completes the document in dependent steps: the FITS parameters are built from the settings and
// the image, the FITS description from those parameters, and the header cards are added to that
// description.
void tResultSetUp::Finish()
{
    CImageData& image = *m_Doc.m_pImageData;
    CImageDesc& resDesc = image.m_Desc;
    m_Doc.m_Services.pImages->AddNewImage(m_Doc, m_Req.nGroup);
    resDesc.m_strSoftware = "QuenMark " QM_VERSION;

    m_Doc.m_FITSParms = FITSParmsFromSettings(m_Settings);
    m_Doc.m_FITSParms.InitFromImage(resDesc);
    m_Doc.m_pFITSDesc = std::make_unique<CFITSDesc>(m_Doc.m_FITSParms, resDesc);
    m_Doc.SetResultFitsHeader(m_nType, m_pSrc);
    // A result of several sources names them all and carries no one's cards.
    if (OpnDesc(m_nType).headerSources != tOpnHeaderSources::EachSource && m_pSrc && m_pSrc->m_pFITSDesc)
        m_Doc.m_pFITSDesc->AddCarriedCards(*m_pSrc->m_pFITSDesc);

    // MakeResult has already refused a request with no template type, so there is a value here to
    // read.
    m_Doc.m_nFileType = *m_Req.templateType;
    m_Doc.m_bHasFileType = true;

    if (IsBayerImage(image)) {
        if (m_Doc.m_FITSParms.m_bUseDisplayCache && image.m_nImageType == ImgNormal && image.m_bShowColour &&
            image.m_pMx)
            image.m_pMx->AllocDisplayCache(resDesc);
        // Set for Bayer images of every type, whether or not a display cache was allocated.
        m_Doc.m_bWholeImageOnly = true;
    }
}

// Runs the phases in their required order. MakeResult must succeed first, because the later phases
// use the new image without testing for it. With no request waiting, the document is left
// untouched.
bool CQuenMarkDocModel::SetUpResultImage()
{
    // The request is owned here until the end of the function, which tResultSetUp relies on
    // through its reference.
    std::unique_ptr<tResultRequest> pReq = m_Services.pDocApp->TakeResultRequest();
    if (!pReq)
        return false;
    tResultSetUp setUp(*this, *pReq);
    if (!setUp.MakeResult())
        return false;
    // A preprocessed image is not marked as a result, so AreImagesCompatible still accepts it for
    // a further calibration frame, such as a flat field after a dark.
    m_bResult = pReq->nOpnType != OpnPreprocess;
    m_bMetricsModified = true;
    setUp.SetDisplayLevels();
    setUp.Finish();
    m_bImageLoaded = true;
    return true;
}

// Folds the display settings of the recorded sources into one set that covers them all, then
// replaces what is left unset or unusable with the settings' defaults.
void CQuenMarkDocModel::InheritDisplaySettings()
{
    if (!m_pImageData)
        return;
    const tCoreSettings& settings = m_Services.pApp->Settings();
    CImageData& image = *m_pImageData;
    const int nMax = image.m_Desc.m_nMaxValue;
    // The starting values are the opposite extremes, so the first usable source always replaces
    // them in the minimum and maximum steps. White at -1 and black at nMax also serve after the
    // loop as signs that no level was found.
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
        // Once a source without gamma is met, bGamma stays false for the rest of the loop. While
        // it is true, this source is known to have m_pMx, so the pointer can be followed.
        if (bGamma)
            dGamma = std::min(dGamma, src.m_pMx->m_dGamma);
        // Among autoscaled sources the widest span wins: the highest saturation and the lowest
        // background percentage. One source with autoscaling at 0 brings the result's to 0, and
        // the steps after the loop then set both percentages from the settings.
        if (src.m_bAutoScale == 1) {
            image.m_dSatPercent = std::max(image.m_dSatPercent, src.m_dSatPercent);
            image.m_dBgPercent = std::min(image.m_dBgPercent, src.m_dBgPercent);
        } else {
            image.m_dSatPercent = settings.dScalePercentile;
            image.m_dBgPercent = settings.dScalePercentile0;
        }
        // The widest range of levels is kept. With whites of 200 and 100 and blacks of 10 and 20,
        // all out of 255, a result with maximum 65535 gets white 51400 and black 2570.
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
    // Levels still at their starting values become the full range, 0 to nMax. A black that was
    // really found at nMax is also turned into 0.
    if (image.m_nFixedWhite == -1)
        image.m_nFixedWhite = nMax;
    if (image.m_nFixedBlack == nMax)
        image.m_nFixedBlack = 0;
    // Saturation is settled before the background, whose limit below is derived from it.
    if (image.m_dSatPercent == 0.0 || image.m_bAutoScale == 0)
        image.m_dSatPercent = settings.dScalePercentile;
    // The background must lie at least 1 below the saturation. With saturation 99.5, background 99
    // and a default of 0.5, the test 99 <= 98.5 fails and the background becomes min(98.5, 0.5) =
    // 0.5.
    if (!(image.m_bAutoScale == 1 && image.m_dBgPercent <= image.m_dSatPercent - 1))
        image.m_dBgPercent = std::min(image.m_dSatPercent - 1, settings.dScalePercentile0);
}

// Needs both the FITS description and m_nOpnRec to be set beforehand. The history cards go in
// first, then the headers of the sources the operation's descriptor asks for.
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
    switch (OpnDesc(nOpnType).headerSources) {
    case tOpnHeaderSources::EachSource:
        // The sources come from the history record here, not from pSource, since a combined or
        // merged result has a whole list of them.
        for (const CQuenMarkDocModel* pDoc : m_Services.pHistory->SourceDocs(m_nOpnRec))
            addSource(pDoc, true);
        break;
    case tOpnHeaderSources::SourceWhole:
        addSource(pSource, false);
        break;
    case tOpnHeaderSources::SourceSummary:
        addSource(pSource, true);
        break;
    case tOpnHeaderSources::None:
        break;
    }
}

// Called on the calibration frame with the image it would be applied to as the argument; the test
// is not symmetric. A frame that has no image or is a normal image sets no conditions and returns
// true.
bool CQuenMarkDocModel::AreImagesCompatible(const CQuenMarkDocModel& other) const
{
    if (!m_pImageData || m_pImageData->m_nImageType == ImgNormal)
        return true;
    if (!other.m_pImageData || !SameGeometry(m_pImageData->m_Desc, other.m_pImageData->m_Desc))
        return false;
    const tImageType nType = m_pImageData->m_nImageType;
    switch (nType) {
    // A dark frame is refused once either correction has been made, whereas a flat field is
    // refused only after another flat. This allows dark then flat, but not flat then dark.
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
    // The target must be a normal image that is not itself a result; a dark frame may also go with
    // a flat field. A pair for which the history reports HasPreprocess is refused.
    const bool bKind = (nOther == ImgNormal && !other.m_bResult) || (nType == ImgDarkFrame && nOther == ImgFlatField);
    return bKind && !m_Services.pHistory->HasPreprocess(other, *this);
}

// Finds the pattern of a cropped mosaic from the colour that the old pattern puts at the new
// corner. The offsets are negative when padding moves the origin up or left.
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
        // Two patterns have colour 1 in the corner, so the pixel to its right decides: colour 2
        // there means pattern 2, otherwise pattern 1.
        return GetBayerColour(dr, dc + 1, nPattern) == 2 ? 2 : 1;
    }
}

bool AnyBayerDoc(const CDocLst& docs)
{
    return std::any_of(docs.begin(), docs.end(), [](const CQuenMarkDocModel* p) { return IsBayerDocModel(p); });
}

// A null document or one without an image makes the answer false. An empty list would give true,
// but CombineOrMerge turns one away before calling this.
bool AllSourcesStretched(const CDocLst& docs)
{
    return std::all_of(docs.begin(), docs.end(), [](const CQuenMarkDocModel* p) {
        return p && p->m_pImageData && p->m_pImageData->m_bStretched;
    });
}
