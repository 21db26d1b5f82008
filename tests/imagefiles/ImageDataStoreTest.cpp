/*
 * Runs the TIFF and JPEG handlers against a CImageDataStore, which gives them access to a
 * document's CImageData. The first test takes one document through reading, a save limited to the
 * stars mask, release and a second read from the same file. The second checks that writing fails
 * when the document has a description but no matrix.
 */
#include "imagefiles/ImageDataStore.h"

#include "imagefiles/JPEGImage.h"
#include "imagefiles/TIFFImage.h"
#include "tests/imagefiles/ImageFilesTestSupport.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

// The handlers on a document's image object: open, partial save by the
// stars mask, release and reload.
TEST(ImageDataStore, OpenSaveReleaseAndReloadATIFF)
{
    CTempDir dir;
    CFakeAppServices app;
    // Each sample encodes its own position, so a shifted row or column shows up: row 5, column 11
    // holds 1000 + 500 + 11 = 1511.
    auto source =
        MakeImage(app.m_Settings, 12, 6, 1, 16, [](int r, int c, int) { return unsigned(1000 + r * 100 + c); });
    const auto path = dir / "doc.tif";
    {
        CTIFFImage writer(path, *source, app);
        ASSERT_TRUE(writer.Write());
    }

    CImageData data(0, nullptr, app.m_Settings);
    CImageDataStore store(data);
    CTIFFImage handler(path, store, app);
    ASSERT_TRUE(handler.Read(0));
    EXPECT_TRUE(data.m_bDataPresent);
    ASSERT_NE(data.m_pMx, nullptr);
    EXPECT_EQ(data.m_Desc.m_nWidth, 12);
    EXPECT_EQ(data.m_pMx->RowWords(5)[11], 1000u + 500 + 11);

    // Stars mask: columns 2 to 4 of every row.
    data.m_StarsMask.InitEmpty(6, 12);
    for (int r = 0; r < 6; ++r)
        data.m_StarsMask[r] = {2, 5};
    data.m_bHasStarsMask = true;
    const auto stars = dir / "stars.tif";
    CTIFFImage saver(stars, store, app);
    saver.SetDataToSave(SaveInsideStarsMask);
    ASSERT_TRUE(saver.Write());
    CPlainImageStore back(app.m_Settings);
    CTIFFImage reader(stars, back, app);
    ASSERT_TRUE(reader.Read(0));
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(back.m_Mx.RowWords(3)[c], c >= 2 && c < 5 ? 1000u + 300 + c : 0u) << c;

    // Released data come back from the file.
    ASSERT_TRUE(data.ReleaseImageData());
    // The same handler and store are used again, so the matrix must be filled anew after the
    // release.
    ASSERT_TRUE(handler.Read(1));
    EXPECT_TRUE(data.m_bDataPresent);
    EXPECT_EQ(data.m_pMx->RowWords(4)[7], 1000u + 400 + 7);
}

TEST(ImageDataStore, AnImageWithoutMatrixIsNotWritten)
{
    CTempDir dir;
    CFakeAppServices app;
    CImageData data(0, nullptr, app.m_Settings);
    // Only the description is filled in; no matrix is ever created for it.
    data.m_Desc.m_nWidth = 4;
    data.m_Desc.m_nHeight = 4;
    data.m_Desc.m_nChannels = 1;
    data.m_Desc.m_nBits = 8;
    CImageDataStore store(data);
    CTIFFImage tiff(dir / "none.tif", store, app);
    EXPECT_FALSE(tiff.Write());
    CJPEGImage jpeg(dir / "none.jpg", store, app);
    EXPECT_FALSE(jpeg.Write());
    EXPECT_FALSE(std::filesystem::exists(dir / "none.tif"));
}
