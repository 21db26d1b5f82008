/*
 * Checks how a new document is set up to receive an operation's result, along with the size
 * question, frame compatibility and display rules around it. The set-up tests build source
 * documents in memory with MakeDoc, store a tResultRequest in docApp.m_pRequest and call
 * SetUpResultImage on a fresh document, which takes the request from there. The outcome is read
 * from that document, the message list, the images array and the history. Taking a request empties
 * its slot, so each call needs a new one stored before it.
 */
#include "DocModelFakes.h"

#include "control/OpnThreadParms.h"
#include "imagedata/BayerPatterns.h"

#include <gtest/gtest.h>

#include <string>

using namespace docfakes;

namespace {

// An nBayer of -1 means the image is not raw; 0 to 3 give the place of the red cell in the 2 by 2
// block as 2 * row + column.
CImageDesc Desc(int nChannels, int nBits, int nWidth, int nHeight, int nBayer = -1)
{
    CImageDesc desc;
    desc.m_nChannels = nChannels;
    desc.m_nBits = nBits;
    desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
    desc.m_nWidth = nWidth;
    desc.m_nHeight = nHeight;
    desc.m_nXRes = desc.m_nYRes = 72;
    desc.m_nBayerPattern = nBayer;
    if (nBayer >= 0)
        desc.m_dMult[0] = 2.0;
    return desc;
}

// An open document with an image of the description (no file).
CQuenMarkDocModel& MakeDoc(tDocWorld& world, const CImageDesc& desc, const std::string& strName,
                           tImageType nType = ImgNormal)
{
    CQuenMarkDocModel& doc = world.NewDoc();
    doc.m_pImageData = std::make_unique<CImageData>(0, &desc, world.app.m_Settings);
    doc.m_pImageData->m_nImageType = nType;
    doc.m_strName = strName;
    CFITSParms parms;
    parms.InitFromImage(desc);
    // The header is built from the same description as the image, so the two agree although no
    // file was read.
    doc.m_pFITSDesc = std::make_unique<CFITSDesc>(parms, desc);
    doc.m_bImageLoaded = true;
    // Puts the document in group 0 and sets its m_nImageIndex, which NewDoc alone does not do.
    world.images.AddOpenedImage(doc);
    return doc;
}

}  // namespace

TEST(DocResult, CroppedBayerPattern)
{
    // Row and column shifts of the new area. The -1 stands for an area that begins one row above
    // the old one.
    const int offsets[][2] = {{0, 0}, {0, 1}, {1, 0}, {-1, 3}};
    for (int p = 0; p < 4; ++p)
        for (const auto& o : offsets) {
            // The red site seen from the new first cell.
            const int nRedRow = ((p / 2 - o[0]) % 2 + 2) % 2;
            // The remainder of a negative number is negative or zero in C++, hence the + 2 and the
            // second % 2. For pattern 0 moved by -1, 3 the column is (0 - 3) % 2 = -1, which
            // becomes 1; the row is 1 too, so pattern 3 is expected.
            const int nRedCol = ((p % 2 - o[1]) % 2 + 2) % 2;
            // The expected pattern depends only on the difference between the two positions, not
            // on 10 and 20 themselves.
            const int oldPos[2] = {10, 20};
            const int newPos[2] = {10 + o[0], 20 + o[1]};
            EXPECT_EQ(GetCroppedBayerPattern(newPos, oldPos, p), 2 * nRedRow + nRedCol)
                << GetBayerName(p) << " moved by " << o[0] << "," << o[1];
        }
}

TEST(DocResult, ConfirmNewImageSize)
{
    tDocWorld world;
    CQuenMarkDocModel& doc = world.NewDoc();
    doc.m_strName = "Big";
    const CImageDesc big = Desc(3, 16, 8000, 6000);
    // 8000 * 6000 pixels * 3 channels * 2 bytes are 288,000,000 bytes; divided by 1,048,576 that
    // is 274.66, which the questions round to 275M. It lies above the 150 set as the size to ask
    // from.
    EXPECT_NEAR(NewImageMegabytes(big), 274.66, 0.01);
    world.app.m_Settings.nSizeToAsk = 150;

    // The last two rows tell the two questions apart: bDontAskSize silences the ordinary one, but
    // not the one for an image of 275M with only 200 MiB available.
    struct tCase {
        const char* pszName;
        bool bDontAsk;
        std::uint64_t nMemory;
        int nAnswer;
        bool bResult;
        const char* pszText;  // none: no question
        unsigned nFlags;
    } cases[] = {
        {"asked, yes", false, std::uint64_t(16) << 30, MbIdYes, true, "approximately 275M. Create image?", 0x124},
        {"asked, no", false, std::uint64_t(16) << 30, MbIdNo, false, "approximately 275M. Create image?", 0x124},
        {"not asked", true, std::uint64_t(16) << 30, 0, true, nullptr, 0},
        {"very large", true, std::uint64_t(200) << 20, MbIdNo, false, "VERY LARGE (approximately 275M)", 0x2124},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each row counts its own messages, so those of the row before have to go.
        world.app.Clear();
        world.app.m_Settings.bDontAskSize = c.bDontAsk;
        world.memory.m_nBytes = c.nMemory;
        // An answer of 0 marks the row that expects no question, so nothing is queued for it.
        if (c.nAnswer)
            world.app.QueueAnswer(c.nAnswer);
        // The counter runs on over the rows, so only its change is compared: a refusal adds one, a
        // yes adds none.
        const int nClears = world.docApp.m_nReportClears;
        EXPECT_EQ(doc.ConfirmNewImageSize(big), c.bResult);
        const auto messages = world.app.Messages();
        if (!c.pszText) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].strText.find(c.pszText), std::string::npos) << messages[0].strText;
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix.
        EXPECT_EQ(messages[0].strText.rfind("Image: Big\n\n", 0), 0u);
        EXPECT_EQ(messages[0].strCaption, "Create image");
        EXPECT_EQ(messages[0].nFlags, c.nFlags);
        EXPECT_EQ(world.docApp.m_nReportClears, nClears + (c.bResult ? 0 : 1));
    }
}

TEST(DocResult, CalibrationFrameCompatibility)
{
    tDocWorld world;
    const CImageDesc desc = Desc(1, 16, 40, 30);
    // A frame is refused where its own correction was already made: a dark for a dark-subtracted
    // image, a flat for a flat-fielded one. A flat still takes a dark-subtracted image. Size and
    // Bayer pattern must match as well, so 41 columns against 40 are enough to refuse. The first
    // row shows that a normal image in the frame's place skips all these checks.
    struct tCase {
        const char* pszName;
        tImageType nFrame;
        tImageType nOther;
        bool bDarkSubtracted, bFlatFielded, bResult, bPreprocessed;
        CImageDesc otherDesc;
        bool bExpected;
    } cases[] = {
        {"normal frame takes anything", ImgNormal, ImgBias, true, true, true, false, Desc(3, 8, 5, 5), true},
        {"flat with dark-subtracted", ImgFlatField, ImgNormal, true, false, false, false, desc, true},
        {"flat with flat-fielded", ImgFlatField, ImgNormal, false, true, false, false, desc, false},
        {"dark with dark-subtracted", ImgDarkFrame, ImgNormal, true, false, false, false, desc, false},
        {"dark with a flat field", ImgDarkFrame, ImgFlatField, false, false, false, false, desc, true},
        {"flat with a flat field", ImgFlatField, ImgFlatField, false, false, false, false, desc, false},
        {"bias with anything", ImgBias, ImgNormal, false, false, false, false, desc, false},
        {"other size", ImgDarkFrame, ImgNormal, false, false, false, false, Desc(1, 16, 41, 30), false},
        {"other pattern", ImgDarkFrame, ImgNormal, false, false, false, false, Desc(1, 16, 40, 30, 0), false},
        {"an operation's result", ImgDarkFrame, ImgNormal, false, false, true, false, desc, false},
        {"already preprocessed with it", ImgDarkFrame, ImgNormal, false, false, false, true, desc, false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Both documents are new in each row and stay alive until the test ends, so a pair put
        // into m_Preprocessed cannot match the documents of a later row.
        CQuenMarkDocModel& frame = MakeDoc(world, desc, "frame", c.nFrame);
        CQuenMarkDocModel& other = MakeDoc(world, c.otherDesc, "other", c.nOther);
        other.m_bDarkSubtracted = c.bDarkSubtracted;
        other.m_bFlatFielded = c.bFlatFielded;
        other.m_bResult = c.bResult;
        if (c.bPreprocessed)
            world.history.m_Preprocessed.emplace_back(&other, &frame);
        // The call is not symmetrical: the frame is the receiver and the image it would be applied
        // to is the argument. A normal receiver accepts a bias, but a bias receiver refuses a
        // normal image.
        EXPECT_EQ(frame.AreImagesCompatible(other), c.bExpected);
    }
}

class DocResultSetUp : public ::testing::Test {
protected:
    tDocWorld m_world;

    // Fills what the operations have in common; docList and nChannel are left to the test. A null
    // pDesc leaves pImageDesc empty, as in the register rows, where the size comes from the
    // registered rectangle.
    std::unique_ptr<tResultRequest> Request(int nType, CQuenMarkDocModel* pSrc, CQuenMarkDocModel* pSecond,
                                            const CImageDesc* pDesc)
    {
        auto pReq = std::make_unique<tResultRequest>();
        pReq->nOpnType = nType;
        pReq->pSourceDoc = pSrc;
        pReq->pSecondDoc = pSecond;
        if (pDesc)
            pReq->pImageDesc = std::make_unique<CImageDesc>(*pDesc);
        pReq->pOpnParms = std::make_unique<COpnParms>();
        pReq->templateType = ImageFileFITS;
        pReq->nValue = 0;  // Register: the reference group
        return pReq;
    }
};

TEST_F(DocResultSetUp, ByOperationType)
{
    const CImageDesc grey = Desc(1, 16, 40, 30);
    const CImageDesc bayer = Desc(1, 16, 40, 30, 0);
    CQuenMarkDocModel& greyDoc = MakeDoc(m_world, grey, "grey.fit");
    CQuenMarkDocModel& bayerDoc = MakeDoc(m_world, bayer, "bayer.fit");
    CQuenMarkDocModel& darkBayer = MakeDoc(m_world, bayer, "dark.fit", ImgDarkFrame);
    CQuenMarkDocModel& flat = MakeDoc(m_world, grey, "flat.fit", ImgFlatField);
    // Among these sources only greyDoc carries the mark, and the calibrate and preprocess rows
    // expect to find it on their results.
    greyDoc.m_bDarkSubtracted = true;
    for (CQuenMarkDocModel* p : {&greyDoc, &bayerDoc}) {
        p->m_bHasRegRefDocs = true;
        // Top, left, bottom and right, the last two exclusive: 22 - 2 = 20 rows and 33 - 3 = 30
        // columns from row 2 on, as the register rows expect.
        p->m_rcRegistered[0] = 2;
        p->m_rcRegistered[1] = 3;
        p->m_rcRegistered[2] = 22;
        p->m_rcRegistered[3] = 33;
    }
    CImageDesc cropOdd = bayer;
    // Leaving out one row of pattern 0 moves red from row 0 to row 1, so the crop row expects
    // pattern 2 * 1 + 0 = 2.
    cropOdd.m_nOriginRow = 1;
    cropOdd.m_nHeight = 29;
    CImageDesc empty = grey;
    // A zero width alone makes the image empty; the height is still 30.
    empty.m_nWidth = 0;
    const CImageDesc rgb = Desc(3, 16, 40, 30);

    struct tCase {
        const char* pszName;
        int nType;
        CQuenMarkDocModel* pSrc;
        CQuenMarkDocModel* pSecond;
        const CImageDesc* pDesc;
        CDocLst docList;
        // expected
        bool bOk;
        // Rows that stop early take these defaults: no message, one channel, not raw, 40 wide,
        // marked as a result, normal type. A row with bOk false and no text has to fail without a
        // message.
        const char* pszMessage = nullptr;
        int nChannels = 1, nPattern = -1, nWidth = 40;
        bool bResult = true;
        tImageType nImageType = ImgNormal;
    };
    // In the raw darks row the requested description is not raw, so the expected pattern 0 has to
    // come from the source, while ordinary raw images combine to RGB. Preprocess is the one
    // successful row whose document is not marked as a result, a mark that makes
    // AreImagesCompatible refuse an image for a further frame.
    const tCase cases[] = {
        {"register", OpnRegister, &greyDoc, nullptr, nullptr, {}, true, nullptr, 1, -1, 30},
        {"register of a raw image is RGB", OpnRegister, &bayerDoc, nullptr, nullptr, {}, true, nullptr, 3, -1, 30},
        {"register without references", OpnRegister, &flat, nullptr, nullptr, {}, false},
        {"calibrate", OpnCalibrate, &greyDoc, &flat, &grey, {}, true},
        {"combine raw images gives RGB", OpnCombine, &bayerDoc, nullptr, &bayer, {&bayerDoc}, true, nullptr, 3},
        {"combine raw darks stays raw",
         OpnCombine,
         &darkBayer,
         nullptr,
         &grey,
         {&darkBayer},
         true,
         nullptr,
         1,
         0,
         40,
         true,
         ImgDarkFrame},
        {"combine empty", OpnCombine, &greyDoc, nullptr, &empty, {&greyDoc}, false, "Combined image is empty"},
        {"merge", OpnMerge, nullptr, nullptr, &rgb, {&greyDoc, &flat}, true, nullptr, 3},
        {"merge empty", OpnMerge, &greyDoc, nullptr, &empty, {&greyDoc}, false, "Merged image is empty"},
        {"crop a raw image by an odd row", OpnCropPad, &bayerDoc, nullptr, &cropOdd, {}, true, nullptr, 1, 2},
        {"crop empty", OpnCropPad, &greyDoc, nullptr, &empty, {}, false, "Cropped image is empty"},
        {"preprocess with a compatible flat",
         OpnPreprocess,
         &greyDoc,
         &flat,
         &grey,
         {},
         true,
         nullptr,
         1,
         -1,
         40,
         false},
        {"preprocess with an incompatible frame", OpnPreprocess, &bayerDoc, &flat, &grey, {}, false},
        {"split", OpnSplit, &greyDoc, nullptr, &grey, {}, true},
        {"split of a raw image", OpnSplitRaw, &bayerDoc, nullptr, &grey, {}, true},
        {"capture", OpnCaptureDisplay, &greyDoc, nullptr, &grey, {}, true},
        {"rotate", OpnRotateFlip, &greyDoc, nullptr, &grey, {}, true},
        {"no such type", OpnLocateStars, &greyDoc, nullptr, &grey, {}, false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_world.app.Clear();
        auto pReq = Request(c.nType, c.pSrc, c.pSecond, c.pDesc);
        pReq->docList = c.docList;
        pReq->nChannel = 1;
        m_world.docApp.m_pRequest = std::move(pReq);
        // Records pile up over the rows, so the count is taken anew before each set-up.
        const std::size_t nRecords = m_world.history.m_Records.size();
        CQuenMarkDocModel& doc = m_world.NewDoc();
        EXPECT_EQ(doc.SetUpResultImage(), c.bOk);
        const auto messages = m_world.app.Messages();
        if (c.pszMessage) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].strText.find(c.pszMessage), std::string::npos);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        // A refused set-up must leave the document neither busy nor loaded and must add no record.
        if (!c.bOk) {
            EXPECT_FALSE(doc.m_bInOperation);
            EXPECT_FALSE(doc.m_bImageLoaded);
            EXPECT_EQ(m_world.history.m_Records.size(), nRecords);
            continue;
        }
        ASSERT_TRUE(doc.m_pImageData);
        const CImageData& image = *doc.m_pImageData;
        EXPECT_EQ(image.m_nKind, 1);
        EXPECT_EQ(image.m_Desc.m_nChannels, c.nChannels);
        EXPECT_EQ(image.m_Desc.m_nBayerPattern, c.nPattern);
        EXPECT_EQ(image.m_Desc.m_nWidth, c.nWidth);
        EXPECT_EQ(image.m_nImageType, c.nImageType);
        EXPECT_EQ(doc.m_bResult, c.bResult);
        EXPECT_TRUE(doc.m_bInOperation);
        EXPECT_TRUE(doc.m_bImageLoaded);
        EXPECT_TRUE(doc.m_bMetricsModified);
        EXPECT_TRUE(doc.m_PathName.empty());
        EXPECT_EQ(doc.m_strName, "Result#1");
        EXPECT_EQ(image.m_Desc.m_strSoftware, "QuenMark 1.0.10");
        // Goes by the result and not by the source: raw images combined to RGB must have it off,
        // raw darks that stay raw must have it on.
        EXPECT_EQ(doc.m_bWholeImageOnly, c.nPattern >= 0);
        EXPECT_EQ(m_world.images.CountOf(doc), 1);
        ASSERT_EQ(m_world.history.m_Records.size(), nRecords + 1);
        // Ids grow, so the last map element is the record this row added.
        const tOpnRecSpec& rec = m_world.history.m_Records.rbegin()->second.m_Spec;
        EXPECT_EQ(rec.nOpnType, c.nType);
        EXPECT_EQ(rec.pResult, &doc);
        ASSERT_TRUE(doc.m_pFITSDesc);
        EXPECT_TRUE(doc.m_pFITSDesc->FindCard(KwHistory));
        // The request's channel 1 has to appear as 2 in the record.
        if (c.nType == OpnSplit) {
            EXPECT_EQ(rec.nResultChannel, 2);
        }
        // The second document must be kept in two places, in the document itself and in the
        // history record.
        if (c.nType == OpnCalibrate) {
            EXPECT_EQ(doc.m_pBlueDoc, c.pSecond);
            EXPECT_EQ(rec.pSecond, c.pSecond);
        }
        if (c.nType == OpnRegister) {
            EXPECT_TRUE(doc.m_bRegParmsSet);
            // The origin and height come from m_rcRegistered, since these requests carry no
            // description.
            EXPECT_EQ(image.m_Desc.m_nOriginRow, 2);
            EXPECT_EQ(image.m_Desc.m_nHeight, 20);
        }
        if (c.nType == OpnMerge) {
            EXPECT_EQ(rec.sources.size(), 2u);
        }
        if (c.nType == OpnSplitRaw) {
            // The raw split's source block and the card that keeps the
            // result from being read as raw.
            EXPECT_TRUE(doc.m_pFITSDesc->FindCard(KwBayerPat));
        }
        // White is fixed at 255 although the description's maximum is 65535.
        if (c.nType == OpnCaptureDisplay) {
            EXPECT_EQ(image.m_nFixedWhite, 255);
        }
        // Both rows use greyDoc as their source, so its dark-subtracted mark has to pass to the
        // result.
        if (c.nType == OpnCalibrate || c.nType == OpnPreprocess) {
            EXPECT_TRUE(doc.m_bDarkSubtracted);
        }
    }
}

TEST_F(DocResultSetUp, TrimNeedsSomethingToTrim)
{
    const CImageDesc grey = Desc(1, 16, 40, 30);
    CQuenMarkDocModel& src = MakeDoc(m_world, grey, "whole.fit");
    // The description has the source's full 40 by 30, so the trim would take nothing away. The
    // refusal must name the source, not the new document.
    auto pReq = Request(OpnCropPad, &src, nullptr, &grey);
    pReq->pOpnParms->m_nCropPadMode = 6;
    m_world.docApp.m_pRequest = std::move(pReq);
    CQuenMarkDocModel& doc = m_world.NewDoc();
    EXPECT_FALSE(doc.SetUpResultImage());
    ASSERT_EQ(m_world.app.Messages().size(), 1u);
    EXPECT_EQ(m_world.app.Messages()[0].strText,
              "Image: whole.fit\n\nThere are no empty rows or columns to trim from this image.");
}

TEST_F(DocResultSetUp, WithoutATemplateOfAnImageKindNothingIsMade)
{
    const CImageDesc grey = Desc(1, 16, 40, 30);
    CQuenMarkDocModel& src = MakeDoc(m_world, grey, "src.fit");
    auto pReq = Request(OpnRotateFlip, &src, nullptr, &grey);
    // A like request succeeds in the rotate row of ByOperationType; without the template type it
    // has to fail.
    pReq->templateType.reset();
    m_world.docApp.m_pRequest = std::move(pReq);
    CQuenMarkDocModel& doc = m_world.NewDoc();
    EXPECT_FALSE(doc.SetUpResultImage());
    EXPECT_FALSE(doc.m_bInOperation);
}

// Display settings come from every source: auto-scale and gamma only when
// all have them; levels rescaled to the result's range, skipping a source
// that has no range.
TEST_F(DocResultSetUp, InheritedDisplaySettings)
{
    CQuenMarkDocModel& a = MakeDoc(m_world, Desc(1, 8, 10, 10), "a");
    CQuenMarkDocModel& b = MakeDoc(m_world, Desc(1, 16, 10, 10), "b");
    CQuenMarkDocModel& zero = MakeDoc(m_world, Desc(1, 16, 10, 10), "zero");
    // Rescaling divides by the source's own maximum, so with 0 there is nothing to scale from.
    zero.m_pImageData->m_Desc.m_nMaxValue = 0;
    a.m_pImageData->m_bAutoScale = 1;
    b.m_pImageData->m_bAutoScale = 1;
    zero.m_pImageData->m_bAutoScale = 1;
    // The 8-bit levels grow by 65535 / 255 = 257, to 51400 and 2570. In 16 bits they enclose the
    // 50000 and 3000 of b, although 200 is far below 50000 before scaling.
    a.m_pImageData->m_nWhite = 200;
    a.m_pImageData->m_nBlack = 10;
    b.m_pImageData->m_nWhite = 50000;
    b.m_pImageData->m_nBlack = 3000;
    zero.m_pImageData->m_nWhite = 9;
    zero.m_pImageData->m_dSatPercent = 98.0;
    a.m_pImageData->m_dSatPercent = 99.0;
    b.m_pImageData->m_dSatPercent = 99.5;
    a.m_pImageData->m_pMx->m_bGamma = true;
    b.m_pImageData->m_pMx->m_bGamma = false;

    const CImageDesc result = Desc(1, 16, 10, 10);
    // b is the request's source document, yet the expected levels are those of a, so the whole
    // docList has to be looked at.
    auto pReq = Request(OpnCombine, &b, nullptr, &result);
    pReq->docList = {&a, &b, &zero};
    m_world.docApp.m_pRequest = std::move(pReq);
    CQuenMarkDocModel& doc = m_world.NewDoc();
    ASSERT_TRUE(doc.SetUpResultImage());
    const CImageData& image = *doc.m_pImageData;
    EXPECT_EQ(image.m_bAutoScale, 1);
    // 99.5 is the highest of the three percentages and belongs to b.
    EXPECT_DOUBLE_EQ(image.m_dSatPercent, 99.5);
    // One source without gamma is enough to turn it off, but the gamma value is still filled in
    // from the settings.
    EXPECT_FALSE(image.m_pMx->m_bGamma);
    EXPECT_DOUBLE_EQ(image.m_pMx->m_dGamma, m_world.app.m_Settings.dGamma);
    // Adding 0.5 before the cast rounds to the nearest level instead of cutting off.
    EXPECT_EQ(image.m_nFixedWhite, static_cast<int>(200.0 * 65535 / 255 + 0.5));
    EXPECT_EQ(image.m_nFixedBlack, static_cast<int>(10.0 * 65535 / 255 + 0.5));
}

TEST(DocResult, AutoScaleAndGammaByKind)
{
    tDocWorld world;
    tCoreSettings settings;
    // FITS and raw get opposite choices, so the raw FITS row would come out true if it went by
    // bScaleFITS.
    settings.bScaleFITS = true;
    settings.bScaleRAW = false;
    settings.bScaleTIFF = true;
    settings.bScaleJPEG = false;
    settings.bScaleDeep = true;
    struct tCase {
        tImageFileType nType;
        int nBits, nBayer;
        bool bExpected;
    } cases[] = {
        {ImageFileFITS, 16, -1, true},  {ImageFileFITS, 16, 0, false},  // a raw image goes by the raw choice
        {ImageFileTIFF, 16, -1, true},  {ImageFileTIFF, 8, -1, false},  // deep images only
        {ImageFileJPEG, 16, -1, false},
    };
    for (const tCase& c : cases) {
        CQuenMarkDocModel& doc = MakeDoc(world, Desc(1, c.nBits, 4, 4, c.nBayer), "k");
        // The kind is taken from this field, so it has to be set before either question is asked.
        doc.m_nFileType = c.nType;
        EXPECT_EQ(doc.IsAutoScaled(settings), c.bExpected) << c.nType << " " << c.nBits << " " << c.nBayer;
        // The gamma choices are the same test on their own settings.
        tCoreSettings gamma;
        // Only the gamma fields are copied over; the bScale fields of this object keep their
        // defaults, which keeps the two groups of settings apart.
        gamma.bGammaFITS = settings.bScaleFITS;
        gamma.bGammaRAW = settings.bScaleRAW;
        gamma.bGammaTIFF = settings.bScaleTIFF;
        gamma.bGammaJPEG = settings.bScaleJPEG;
        gamma.bGammaDeep = settings.bScaleDeep;
        EXPECT_EQ(doc.IsGammaAdjusted(gamma), c.bExpected);
    }
}
