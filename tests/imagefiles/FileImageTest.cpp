/*
 * Tests the parts of CFileImage that do not depend on a file format: destruction through a base
 * pointer, the starting JPEG quality, progress reporting and the choice of pixels to save. A probe
 * handler derived from it makes the protected helpers callable, and a stub store answers the mask
 * question. The fake application services supply the settings and count the progress calls, so no
 * test here reads or writes an image file.
 */
#include "imagefiles/FileImage.h"

#include "tests/support/FakeAppServices.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A store whose description and matrix are never touched by these tests.
class CNoImage : public IFileImageStore {
public:
    CImageDesc& Desc() override { return *reinterpret_cast<CImageDesc*>(m_dummy); }
    bool CreateMx() override { return false; }
    CImageMx& Mx() override { return *reinterpret_cast<CImageMx*>(m_dummy); }
    // Row 0 is inside the mask and every other row outside, whatever the column, so rows 0 and 1
    // cover both cases.
    bool IsInsideStarsMask(int nRow, int) override { return nRow == 0; }

private:
    alignas(16) unsigned char m_dummy[16] = {};
};

// A handler that records its destruction and exposes the protected helpers.
class CProbeHandler : public CFileImage {
public:
    CProbeHandler(IFileImageStore& image, IAppServices& app, bool* pDestroyed)
        : CFileImage({}, image, app, ImageFileFITS), m_pDestroyed(pDestroyed)
    {}
    // Writes through the caller's pointer, so the flag must outlive the handler; the tests declare
    // it first for that reason.
    ~CProbeHandler() override { *m_pDestroyed = true; }
    int Read(int) override { return 0; }
    int Write() override
    {
        StartProgress();
        for (int nRow = 0; nRow < 4; ++nRow)
            RowProgress(nRow, 4);
        return 1;
    }
    bool Keep(int nRow) const { return KeepPixel(nRow, 0); }

private:
    bool* m_pDestroyed;
};

}  // namespace

TEST(FileImage, DeletedThroughTheInterfaceRunsTheHandlersDestructor)
{
    CNoImage image;
    CFakeAppServices app;
    bool bDestroyed = false;
    std::unique_ptr<CFileImage> pHandler = std::make_unique<CProbeHandler>(image, app, &bDestroyed);
    EXPECT_EQ(pHandler->FileType(), ImageFileFITS);
    EXPECT_TRUE(pHandler->FilePath().empty());
    pHandler.reset();
    EXPECT_TRUE(bDestroyed);
}

TEST(FileImage, JPEGQualityStartsFromTheSettings)
{
    CNoImage image;
    CFakeAppServices app;
    app.m_Settings.nJPEGQuality = 90;
    bool bDestroyed = false;
    CProbeHandler handler(image, app, &bDestroyed);
    EXPECT_EQ(handler.JPEGQuality(), 90);
}

TEST(FileImage, ProgressOnlyWhileNoOperationRuns)
{
    CNoImage image;
    CFakeAppServices app;
    bool bDestroyed = false;
    CProbeHandler handler(image, app, &bDestroyed);
    handler.Write();
    EXPECT_EQ(app.ProgressCalls(), 4);
    // The second Write goes through the same four rows, so a total still at 4 means that none of
    // them was reported.
    app.m_bOperationRunning = true;
    handler.Write();
    EXPECT_EQ(app.ProgressCalls(), 4);
}

TEST(FileImage, DataToSaveSelectsPixelsByStarsMask)
{
    CNoImage image;
    CFakeAppServices app;
    bool bDestroyed = false;
    CProbeHandler handler(image, app, &bDestroyed);
    // Before SetDataToSave is called, pixels on both sides of the mask are kept.
    EXPECT_TRUE(handler.Keep(0));
    EXPECT_TRUE(handler.Keep(1));
    handler.SetDataToSave(SaveInsideStarsMask);
    EXPECT_TRUE(handler.Keep(0));
    EXPECT_FALSE(handler.Keep(1));
    handler.SetDataToSave(SaveOutsideStarsMask);
    EXPECT_FALSE(handler.Keep(0));
    EXPECT_TRUE(handler.Keep(1));
}
