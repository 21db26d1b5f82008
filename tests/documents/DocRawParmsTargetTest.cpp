/*
 * Drives CRawParmsModel against a raw FITS document loaded from disk, with CDocRawParmsTarget
 * carrying the values from the model into the document. The first model previews and cancels,
 * which must bring back the values captured in start. The second confirms, which must also reach
 * the FITS parameters and header cards.
 */
#include "DocModelFakes.h"

#include "documents/dialogs/DocRawParmsTarget.h"
#include "imagedata/BayerPatterns.h"

#include <gtest/gtest.h>

using namespace docfakes;

TEST(DocRawParmsTarget, PreviewOkAndCancelOnARawFITSDocument)
{
    CTempDir dir;
    tDocWorld world;
    world.app.m_Settings.nFITSGreyscaleOpenMode = 2;  // one-channel FITS opens as raw
    world.app.m_Settings.nBayerArray = 1;
    const auto path = dir / "raw.fit";
    ASSERT_TRUE(WriteTestImage(path, world.app.m_Settings, 16, 12, 1, 16));
    CQuenMarkDocModel* pDoc = world.Open(path);
    ASSERT_TRUE(pDoc);
    ASSERT_TRUE(IsBayerImage(*pDoc->m_pImageData));

    const tDocRawParmsStart start = DocRawParmsStart(*pDoc, world.app.m_Settings);
    EXPECT_TRUE(start.bFITSBayerDocument);
    EXPECT_EQ(start.nPattern, 1);
    EXPECT_EQ(start.nDefaultPattern, 1);

    // Declared outside the two blocks because both models are given its address.
    CDocRawParmsTarget target(*pDoc);
    {
        CRawParmsModel model(start.nPattern, start.mult, &target);
        ASSERT_TRUE(model.TypeEdit(0, "2.5"));
        model.ChoosePattern(3);
        model.ApplyPreview();
        EXPECT_EQ(pDoc->m_pImageData->m_Desc.m_dMult[0], 2.5);
        EXPECT_EQ(pDoc->m_pImageData->m_pMx->m_nBayerPattern, 3);
        EXPECT_TRUE(pDoc->m_bModified);
        model.Cancel();
        EXPECT_EQ(pDoc->m_pImageData->m_Desc.m_dMult[0], start.mult[0]);
        EXPECT_EQ(pDoc->m_pImageData->m_Desc.m_nBayerPattern, 1);
    }
    {
        CRawParmsModel model(start.nPattern, start.mult, &target);
        model.ChoosePattern(2);
        // Edits count channels from 0 and the multiplier cards from 1, so edit 2 is checked in
        // card 3.
        model.TypeEdit(2, "1.75");
        ASSERT_TRUE(model.Ok(start.bFITSBayerDocument).bClose);
        EXPECT_EQ(pDoc->m_FITSParms.m_nBayerPattern, 2);
        const CFITSCard* pPat = pDoc->m_pFITSDesc->FindCard(KwBayerPat);
        ASSERT_NE(pPat, nullptr);
        // Pattern 2 has red in row 1, column 0, hence GB above RG.
        EXPECT_EQ(pPat->GetStringValue(), "GB/RG");
        const CFITSCard* pBlue = pDoc->m_pFITSDesc->FindCard(KwCamMult, 3);
        ASSERT_NE(pBlue, nullptr);
        double d = 0.0;
        ASSERT_TRUE(pBlue->GetReal(d));
        EXPECT_DOUBLE_EQ(d, 1.75);
    }
}
