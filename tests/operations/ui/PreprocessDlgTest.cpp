/*
 * Runs the preprocess dialog modally and checks which controls it enables, what it asks and what
 * Answer() holds once it has closed. A test builds the dialog from a calibration frame, a list of
 * compatible open images, a source folder and an optional question handler. It then gives
 * ShowAndAct a lambda that works the controls while the dialog is up. Questions go to a recording
 * fake, so no test has to wait for a person and the wording itself can be compared.
 */
#include "operations/ui/PreprocessDlg.h"

#include "tests/operations/LaunchFakes.h"
#include "tests/operations/ui/DlgTestHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <wx/notebook.h>
#include <wx/stattext.h>

#include <filesystem>
#include <fstream>

using namespace dlgtest;

namespace {

// Answers the folder page's questions and records them.
struct FakeAsk : IPreprocessAsk {
    // Entries stand in call order, so one comparison covers the whole exchange, and an empty log
    // shows that nothing was asked.
    std::vector<std::string> log;
    // Read anew on each question, so a test can change the reply while the dialog is still up.
    bool bYes = true;
    void Message(const std::string& strText, const std::string& strCaption) override
    {
        log.push_back("msg:" + strText + "|" + strCaption);
    }
    bool YesNo(const std::string& strText) override
    {
        log.push_back("ask:" + strText);
        return bYes;
    }
};

// The index counts the pages that exist: the folder page is 1 only when the open-images page
// stands before it. Events are pumped so that the page change can be handled before the caller
// looks at the controls.
void ShowPage(CPreprocessDlg& dlg, int nPage)
{
    Ctrl<wxNotebook>(dlg, "IDC_PP_PAGES")->SetSelection(static_cast<size_t>(nPage));
    PumpFor(std::chrono::milliseconds(20));
}

TEST(PreprocessDlg, OpenImagesPageChoosesOneOrAll)
{
    // Declared before the dialog and so destroyed after it: the dialog gets pointers to these, and
    // the answer is compared by address.
    FakeLaunchDoc dark("dark.fit"), a("a.fit"), b("b.fit");
    dark.nType = LImgDark;
    FakeAsk ask;
    CPreprocessDlg dlg(nullptr, dark, {&a, &b}, "/tmp/", &ask);
    EXPECT_EQ(dlg.GetTitle(), "Preprocess control");
    EXPECT_TRUE(dlg.HasOpenPage());
    EXPECT_EQ(Ctrl<wxStaticText>(dlg, "IDC_PP_USING_OPEN")->GetLabel(), "using this dark frame:");
    EXPECT_EQ(TextOf(dlg, "IDC_PP_FRAME_FOLDER"), "dark.fit");
    EXPECT_EQ(TextOf(dlg, "IDC_PP_SOURCE"), "/tmp/");

    int n = ShowAndAct<CPreprocessDlg>(dlg, [](CPreprocessDlg& d) {
        EXPECT_TRUE(d.OpenPageActive());
        // Entry 1 of {a, b} is b, hence the &b expected below.
        Pick(d, "IDC_PP_IMAGE", 1);
        Tick(d, "IDC_PP_CLOSESOURCE", true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    EXPECT_EQ(dlg.Answer().nMode, 0);
    EXPECT_EQ(dlg.Answer().pImage, &b);
    EXPECT_FALSE(dlg.Answer().bAllOpen);
    EXPECT_TRUE(dlg.Answer().bCloseSource);

    CPreprocessDlg all(nullptr, dark, {&a, &b}, "/tmp/", &ask);
    n = ShowAndAct<CPreprocessDlg>(all, [](CPreprocessDlg& d) {
        // Choosing all open images replaces the single choice: the list is disabled and pImage
        // comes back null, so bAllOpen has to be looked at before pImage is used.
        Tick(d, "IDC_PP_ALLOPEN", true);
        EXPECT_FALSE(Enabled(d, "IDC_PP_IMAGE"));
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    EXPECT_TRUE(all.Answer().bAllOpen);
    EXPECT_EQ(all.Answer().pImage, nullptr);
    EXPECT_TRUE(ask.log.empty());
}

TEST(PreprocessDlg, ALightFrameIsProposedBeforeCalibrationFrames)
{
    // A flat field may be preprocessed with a dark frame, but the frame to
    // propose is the light one.
    FakeLaunchDoc dark("dark.fit"), flat("flat.fit"), light("light.fit"), dark2("dark2.fit");
    dark.nType = dark2.nType = LImgDark;
    flat.nType = LImgFlat;
    // Neither "take the first" nor "take the last" passes all rows: the light frame wins from
    // position 1 in the first row and from position 0 in the third. With no light frame, the first
    // entry is proposed.
    struct tCase {
        std::vector<ILaunchDoc*> compatible;
        ILaunchDoc* pProposed;
    } cases[] = {
        {{&flat, &light}, &light},
        {{&dark2, &flat}, &dark2},
        {{&light, &flat}, &light},
    };
    for (const tCase& c : cases) {
        CPreprocessDlg dlg(nullptr, dark, c.compatible, "/tmp/", nullptr);
        const int n = ShowAndAct<CPreprocessDlg>(dlg, [](CPreprocessDlg& d) { Click(d, wxID_OK); });
        EXPECT_EQ(n, wxID_OK);
        EXPECT_EQ(dlg.Answer().pImage, c.pProposed) << c.pProposed->Name();
    }
}

TEST(PreprocessDlg, FolderPageEnablesAndChecksTheDestination)
{
    CTempDir tmp;
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(tmp / "file") << "x";
    FakeLaunchDoc flat("flat.fit");
    flat.nType = LImgFlat;
    FakeAsk ask;
    ask.bYes = false;
    // No compatible open image: only the folder page.
    CPreprocessDlg dlg(nullptr, flat, {}, tmp.Path().string(), &ask);
    EXPECT_FALSE(dlg.HasOpenPage());
    EXPECT_EQ(Ctrl<wxNotebook>(dlg, "IDC_PP_PAGES")->GetPageCount(), 1u);
    EXPECT_EQ(Ctrl<wxStaticText>(dlg, "IDC_PP_USING_FOLDER")->GetLabel(), "using this flat field:");

    // Both "new" and "deeper" are missing, so accepting must create the parent folder too.
    const std::string strFile = (tmp / "file").string(), strNew = (tmp / "new" / "deeper").string();
    const int n = ShowAndAct<CPreprocessDlg>(dlg, [&](CPreprocessDlg& d) {
        EXPECT_FALSE(Enabled(d, "IDC_PP_DEST"));
        EXPECT_FALSE(Enabled(d, "IDC_PP_CLOSE"));
        Tick(d, "IDC_PP_SAVE", true);
        EXPECT_TRUE(Enabled(d, "IDC_PP_DEST"));
        EXPECT_TRUE(Enabled(d, "IDC_PP_CLOSE"));
        // While saving is on, an empty destination blocks both OK and the close box.
        Type(d, "IDC_PP_DEST", "");
        EXPECT_FALSE(Enabled(d, wxID_OK));
        EXPECT_FALSE(Enabled(d, "IDC_PP_CLOSE"));
        // A file in the way, then a folder the user declines to create.
        Type(d, "IDC_PP_DEST", strFile);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        Type(d, "IDC_PP_DEST", strNew);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        ask.bYes = true;
        Tick(d, "IDC_PP_CLOSE", true);
        Tick(d, "IDC_PP_SUBDIRS", true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    // The same question appears twice because a refusal is not remembered: the second OK on the
    // unchanged path asks again. The message box has an empty caption, so its entry ends in "|".
    EXPECT_EQ(ask.log, (std::vector<std::string>{
                           "msg:Save directory name \"" + strFile + "\" conflicts with the name of an existing file|",
                           "ask:Directory \"" + strNew + "\" does not exist. Do you want to create it?",
                           "ask:Directory \"" + strNew + "\" does not exist. Do you want to create it?",
                       }));
    EXPECT_TRUE(std::filesystem::is_directory(strNew));
    // The mode names the kind of page, not its position: the folder page gives 1 even here, where
    // it is the only page and has index 0.
    EXPECT_EQ(dlg.Answer().nMode, 1);
    EXPECT_TRUE(dlg.Answer().folder.bSave);
    EXPECT_TRUE(dlg.Answer().folder.bClose);
    EXPECT_TRUE(dlg.Answer().folder.bSubdirs);
    EXPECT_EQ(dlg.Answer().folder.strSource, std::filesystem::weakly_canonical(tmp.Path()).generic_string() + "/");
}

TEST(PreprocessDlg, FolderPageOfTheTwoWithoutSavingClearsTheCloseFlag)
{
    CTempDir tmp;
    FakeLaunchDoc dark("dark.fit"), a("a.fit");
    dark.nType = LImgDark;
    FakeAsk ask;
    CPreprocessDlg dlg(nullptr, dark, {&a}, tmp.Path().string(), &ask);
    const int n = ShowAndAct<CPreprocessDlg>(dlg, [](CPreprocessDlg& d) {
        ShowPage(d, 1);
        EXPECT_FALSE(d.OpenPageActive());
        Tick(d, "IDC_PP_SAVE", true);
        Tick(d, "IDC_PP_CLOSE", true);
        // The order matters: the close box can be ticked only while saving is on, and its tick
        // must not reach the answer once saving is turned off again.
        Tick(d, "IDC_PP_SAVE", false);
        EXPECT_TRUE(Enabled(d, wxID_OK));
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    EXPECT_EQ(dlg.Answer().nMode, 1);
    EXPECT_FALSE(dlg.Answer().folder.bClose);
    EXPECT_TRUE(ask.log.empty());
}

TEST(PreprocessDlg, CancelReturnsNoAnswer)
{
    FakeLaunchDoc dark("dark.fit"), a("a.fit");
    FakeAsk ask;
    CPreprocessDlg dlg(nullptr, dark, {&a}, "/tmp/", &ask);
    const int n = ShowAndAct<CPreprocessDlg>(dlg, [](CPreprocessDlg& d) { Click(d, wxID_CANCEL); });
    EXPECT_EQ(n, wxID_CANCEL);
}

}  // namespace
