// Files written with the choices of the Save As panel, judged by Debian's
// tools: fitsverify for FITS, tiffinfo for TIFF and djpeg for JPEG.

#include "DocModelFakes.h"

#include "documents/dialogs/FileDialogModels.h"
#include "imagefiles/dialogs/FITSHeaderEditor.h"

#include "tests/support/OutsideTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace docfakes;

namespace {

class SaveAsPanelFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("fitsverify") || !HaveTool("tiffinfo") || !HaveTool("djpeg"))
            GTEST_SKIP() << "fitsverify, tiffinfo and djpeg are not installed";
        const fs::path src = m_dir / "m42.tif";
        ASSERT_TRUE(WriteTestImage(src, m_world.app.m_Settings, 64, 48, 3, 8));
        m_pDoc = m_world.Open(src);
        ASSERT_TRUE(m_pDoc);
    }

    // Saves the document under a name with the panel's choices, as the
    // application does after the Save As dialog.
    fs::path SaveWith(CSaveOptionsModel& model, const char* szName)
    {
        const fs::path target = m_dir / szName;
        const tSaveAsChoices choices = model.Choices();
        ApplySaveAsChoices(*m_pDoc, target, choices);
        // A document writes only what changed since it was read.
        m_pDoc->CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
        tSaveRequest request;
        request.bReplace = false;
        request.nDataToSave = choices.nDataToSave;
        EXPECT_TRUE(m_pDoc->DoSave(target, request));
        return target;
    }

    CTempDir m_dir;
    tDocWorld m_world;
    CQuenMarkDocModel* m_pDoc = nullptr;
};

}  // namespace

TEST_F(SaveAsPanelFiles, FITSWithEditedHeaderOriginAndPlanes)
{
    CSaveOptionsModel model(CSaveOptionsModel::InfoOf(*m_pDoc, 75));
    model.SetFilterIndex(model.FilterIndexOf(ImageFileFITS));
    model.ChooseAxisOrigin(1);
    model.ChooseColourLayout(1);

    // The header as the header dialog leaves it: a quoted string and a long
    // comment spread over continuation cards.
    CFITSHeaderEditor editor(model.Header());
    editor.OpenKeywordList();
    editor.TypeKeyword("OBJECT");
    editor.EditValue("O'Brien's nebula");
    editor.EditComment(std::string(50, 'c') + " " + std::string(60, 'd') + " " + std::string(40, 'e'));
    ASSERT_TRUE(editor.Store().bOk);
    model.SetHeader(editor.TakeHeader());

    const fs::path path = SaveWith(model, "out.fit");
    std::string strOut;
    EXPECT_EQ(RunTool("fitsverify " + path.string(), strOut), 0) << strOut;
    EXPECT_NE(strOut.find("0 warning(s) and 0 error(s)"), std::string::npos) << strOut;

    std::ifstream in(path, std::ios::binary);
    std::string strHeader(2880 * 2, '\0');
    in.read(strHeader.data(), static_cast<std::streamsize>(strHeader.size()));
    EXPECT_NE(strHeader.find("NAXIS3  =                    3"), std::string::npos);
    EXPECT_NE(strHeader.find("Image axis origin is bottom left"), std::string::npos);
    EXPECT_NE(strHeader.find("OBJECT  = 'O''Brien''s nebula'"), std::string::npos);
}

TEST_F(SaveAsPanelFiles, TIFFAndJPEGQuality)
{
    CSaveOptionsModel model(CSaveOptionsModel::InfoOf(*m_pDoc, 75));
    const fs::path tif = SaveWith(model, "out2.tif");
    std::string strOut;
    EXPECT_EQ(RunTool("tiffinfo " + tif.string(), strOut), 0) << strOut;
    EXPECT_NE(strOut.find("Image Width: 64 Image Length: 48"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("Samples/Pixel: 3"), std::string::npos) << strOut;

    model.SetFilterIndex(model.FilterIndexOf(ImageFileJPEG));
    ASSERT_TRUE(model.EditQuality("100").bAccepted);
    const fs::path fine = SaveWith(model, "fine.jpg");
    for (int n = 0; n < 12; ++n)
        model.Spin(false, std::to_string(model.Quality()));
    EXPECT_EQ(model.Quality(), 40);
    const fs::path coarse = SaveWith(model, "coarse.jpg");
    for (const fs::path& p : {fine, coarse}) {
        EXPECT_EQ(RunTool("djpeg -pnm -outfile /dev/null " + p.string(), strOut), 0) << strOut;
        EXPECT_TRUE(strOut.empty()) << strOut;  // djpeg warns about damaged data
    }
    EXPECT_GT(fs::file_size(fine), fs::file_size(coarse));
}
