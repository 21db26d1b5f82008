// The File menu run by the program itself in this process: each command
// from its menu event, its dialog answered by the test (the file choosers
// through the modal hook, the program's own dialogs while they show), and
// the files it writes read back.

#include "app/ui/AppCommandBinder.h"
#include "app/ui/GroupsMgrFrame.h"
#include "app/ui/MessageBoxDlg.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "documents/ui/dialogs/FileDialogPanels.h"
#include "documents/ui/dialogs/FileMenuDlgs.h"
#include "imagedata/PixelFlags.h"
#include "imagefiles/ui/FITSHeaderDlg.h"
#include "imagefiles/ui/RawSuffixesDlg.h"
#include "tests/app/ui/ExpectMessageBox.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/ui/ChooserFolderWatch.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file chooser answered by the test without showing it: the answer sees
// the chooser (its option panel made) and returns the dialog's result.
class CAnswerFileDialog : public wxExpectModalBase<CQMFileDialog, CAnswerFileDialog> {
public:
    using tAnswer = std::function<int(CQMFileDialog&)>;
    explicit CAnswerFileDialog(tAnswer answer) : m_answer(std::move(answer)) {}

protected:
    int OnInvoked(CQMFileDialog* pDlg) const override
    {
        // The toolkit's chooser finishes reading its folder before it goes:
        // its last step works on its file list, gone with the chooser.
        CChooserFolderWatch watch(*pDlg);
        watch.Wait();
        return m_answer(*pDlg);
    }

private:
    tAnswer m_answer;
};

// Answers the program's own dialogs while they show: each step takes the
// top modal dialog it is for and ends it; the steps run in order.
class CModalAnswers {
public:
    using tStep = std::function<bool(wxDialog&)>;  // false: not this dialog yet
    explicit CModalAnswers(std::vector<tStep> steps) : m_steps(std::move(steps)) { Arm(); }
    ~CModalAnswers()
    {
        for (auto& pTimer : m_timers)
            pTimer->Stop();
    }
    std::size_t Done() const { return m_nNext; }

private:
    // The newest modal dialog is the one that waits: a step may show
    // another dialog inside itself, which the next step answers.
    void Tick()
    {
        for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
            auto* pDlg = dynamic_cast<wxDialog*>(*it);
            if (pDlg == nullptr || !pDlg->IsModal())
                continue;
            if (pDlg == m_pInStep)
                return;
            if (m_nNext >= m_steps.size()) {
                ADD_FAILURE() << "an unexpected dialog: " << pDlg->GetTitle().utf8_string();
                pDlg->EndModal(wxID_CANCEL);
                return;
            }
            const std::size_t n = m_nNext++;
            // A timer does not fire again while its handler runs: a new one
            // answers the dialogs this step may show.
            Arm();
            wxDialog* pOuter = m_pInStep;
            m_pInStep = pDlg;
            if (!m_steps[n](*pDlg))
                m_nNext = n;
            m_pInStep = pOuter;
            return;
        }
    }

    void Arm()
    {
        auto pTimer = std::make_unique<wxTimer>();
        pTimer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        pTimer->Start(20);
        m_timers.push_back(std::move(pTimer));
    }

    std::vector<tStep> m_steps;
    std::size_t m_nNext = 0;
    wxDialog* m_pInStep = nullptr;  // the dialog a step is answering
    std::vector<std::unique_ptr<wxTimer>> m_timers;
};

void Click(wxWindow* pWindow)
{
    wxCommandEvent event(wxEVT_BUTTON, pWindow->GetId());
    event.SetEventObject(pWindow);
    pWindow->GetEventHandler()->ProcessEvent(event);
}

void ChooseRadio(wxWindow& parent, const char* pszName)
{
    auto* pRadio = wxDynamicCast(parent.FindWindow(XRCID(pszName)), wxRadioButton);
    ASSERT_NE(pRadio, nullptr) << pszName;
    pRadio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, pRadio->GetId());
    event.SetEventObject(pRadio);
    event.SetInt(1);
    pRadio->GetEventHandler()->ProcessEvent(event);
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The 16-bit samples of a one-plane FITS file, BZERO applied.
std::vector<long> FitsSamples(const fs::path& path)
{
    const std::string str = ReadAll(path);
    std::size_t nData = 0;
    long nZero = 0;
    for (std::size_t n = 0; n + 80 <= str.size(); n += 80) {
        if (str.compare(n, 8, "BZERO   ") == 0)
            nZero = std::stol(str.substr(n + 10, 20));
        if (str.compare(n, 8, "END     ") == 0) {
            nData = (n / 2880 + 1) * 2880;
            break;
        }
    }
    std::vector<long> samples;
    for (std::size_t n = nData; n + 1 < str.size(); n += 2) {
        const auto nRaw = static_cast<std::int16_t>((static_cast<unsigned char>(str[n]) << 8) |
                                                    static_cast<unsigned char>(str[n + 1]));
        samples.push_back(nRaw + nZero);
    }
    return samples;
}

constexpr int kWidth = 16;
constexpr int kHeight = 12;

std::uint16_t Sample(std::size_t i)
{
    return static_cast<std::uint16_t>(500 + 11 * i);
}

// The program, started in this process with the test's HOME, shared by the
// suite's tests; each test closes the images it opened.
class FileWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pTestApp = wxApp::GetInstance();
        s_pApp = new CQuenMarkApp({});
        wxApp::SetInstance(s_pTestApp);
        s_bUp = s_pApp->OnInit();
        if (s_bUp)
            PumpFor(200ms);
    }
    static void TearDownTestSuite()
    {
        if (s_bUp)
            s_pApp->Finish();
        s_pApp = nullptr;
        wxApp::SetInstance(s_pTestApp);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_bUp) << "the program did not start";
        const std::string strName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_Dir = fs::path(TestHome()) / "file-wiring" / strName;
        fs::create_directories(m_Dir);
    }
    void TearDown() override
    {
        if (!s_bUp)
            return;
        // A script left running would keep its images.
        s_pApp->StopScript();
        for (CQuenMarkDoc* pDoc : Docs()) {
            pDoc->Modify(false);
            pDoc->Model().m_bImageModified = pDoc->Model().m_bMetricsModified = false;
            pDoc->DoFileClose();
        }
        PumpFor(50ms);
    }

    static std::vector<CQuenMarkDoc*> Docs() { return s_pApp->DocManager()->Documents(); }
    static CMainFrame& Frame() { return *s_pApp->MainFrame(); }

    fs::path Fits(const std::string& strName)
    {
        const fs::path path = m_Dir / strName;
        WriteGrey16Fits(path, kWidth, kHeight, Sample);
        return path;
    }
    static CQuenMarkDoc* Open(const fs::path& path)
    {
        const auto opened = s_pApp->DocManager()->OpenFiles({path.string()});
        auto* pDoc = opened.size() == 1 ? dynamic_cast<CQuenMarkDoc*>(opened.front()) : nullptr;
        if (pDoc != nullptr && !PumpUntil([pDoc] { return pDoc->Model().m_bImageLoaded; }))
            return nullptr;
        return pDoc;
    }
    static CQuenMarkDoc* DocOf(const fs::path& path) { return s_pApp->DocManager()->FindOpenDocument(path.string()); }
    static void MarkChanged(CQuenMarkDoc& doc)
    {
        doc.Model().m_bImageModified = true;
        doc.Modify(true);
    }

    // A command of the main menu, as a click on it sends it.
    static void Menu(int nId)
    {
        wxCommandEvent event(wxEVT_MENU, nId);
        event.SetEventObject(&Frame());
        Frame().ProcessWindowEvent(event);
    }
    static int Id(const char* pszName) { return XRCID(pszName); }

    // The menus as the frame's update events leave them.
    static wxMenuBar& UpdatedMenus()
    {
        wxMenuBar* pBar = Frame().GetMenuBar();
        for (size_t i = 0; i < pBar->GetMenuCount(); ++i)
            pBar->GetMenu(i)->UpdateUI(&Frame());
        return *pBar;
    }

    fs::path m_Dir;
    static wxAppConsole* s_pTestApp;
    static CQuenMarkApp* s_pApp;
    static bool s_bUp;
};

wxAppConsole* FileWiring::s_pTestApp = nullptr;
CQuenMarkApp* FileWiring::s_pApp = nullptr;
bool FileWiring::s_bUp = false;

TEST_F(FileWiring, OpenTakesThePanelsImageTypeAndFitsOriginAndOpensEveryImageExtension)
{
    const fs::path dark = Fits("dark.fit");
    wxTEST_DIALOG(Menu(wxID_OPEN), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      // Every image kind first, the camera-raw suffixes of the settings included.
                      EXPECT_EQ(dlg.GetWildcard().BeforeFirst('|'),
                                "All formats (*.tif;*.tiff;*.jpg;*.jpe;*.jeg;*.jpeg;*.fit;*.fits;*.fts;*.nef;*.cr2)");
                      auto* pPanel = dynamic_cast<COpenOptionsPanel*>(dlg.OptionPanel());
                      EXPECT_NE(pPanel, nullptr);
                      if (pPanel == nullptr)
                          return wxID_CANCEL;
                      pPanel->SetFilter(4, "");
                      ChooseRadio(*pPanel, "IDC_OPEN_TYPE_DARK");
                      ChooseRadio(*pPanel, "IDC_OPEN_BOTTOMLEFT");
                      dlg.SetPath(wxString::FromUTF8(dark.string()));
                      return wxID_OK;
                  }));
    CQuenMarkDoc* pDark = DocOf(dark);
    ASSERT_NE(pDark, nullptr);
    ASSERT_TRUE(PumpUntil([pDark] { return pDark->Model().m_bImageLoaded; }));
    const CQuenMarkDocModel& m = pDark->Model();
    EXPECT_EQ(m.m_pImageData->m_nImageType, ImgDarkFrame);
    EXPECT_EQ(m.m_FITSParms.m_nAxisOrigin, 1);
    // Read from the bottom up: the file's first row is the image's last.
    unsigned v[3] = {};
    m.m_pImageData->m_pMx->GetPixelInts(kHeight - 1, 0, v, MXF_RGB, 0);
    EXPECT_EQ(v[0], Sample(0));
    // The next open is a plain one: a light frame read with the settings' origin.
    CQuenMarkDoc* pLight = Open(Fits("light.fit"));
    ASSERT_NE(pLight, nullptr);
    EXPECT_EQ(pLight->Model().m_pImageData->m_nImageType, ImgNormal);
    EXPECT_EQ(pLight->Model().m_FITSParms.m_nAxisOrigin, 0);

    // A JPEG file named .jeg opens as a JPEG image.
    CQuenMarkDoc* pSource = Open(Fits("source.fit"));
    ASSERT_NE(pSource, nullptr);
    wxTEST_DIALOG(Menu(wxID_SAVEAS), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      dlg.SetPath(wxString::FromUTF8((m_Dir / "written.jpg").string()));
                      return wxID_OK;
                  }));
    ASSERT_TRUE(fs::exists(m_Dir / "written.jpg"));
    pSource->DoFileClose();
    fs::rename(m_Dir / "written.jpg", m_Dir / "written.jeg");
    wxTEST_DIALOG(Menu(wxID_OPEN), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      dlg.SetPath(wxString::FromUTF8((m_Dir / "written.jeg").string()));
                      return wxID_OK;
                  }));
    CQuenMarkDoc* pJeg = DocOf(m_Dir / "written.jeg");
    ASSERT_NE(pJeg, nullptr);
    ASSERT_TRUE(PumpUntil([pJeg] { return pJeg->Model().m_bImageLoaded; }));
    EXPECT_EQ(pJeg->Model().m_nFileType, ImageFileJPEG);
    EXPECT_EQ(pJeg->Model().m_pImageData->m_Desc.m_nWidth, kWidth);
}

// An Open whose file fails to read, or is open already, leaves nothing of
// its request behind: the next open reads its file as a light frame with
// the settings' origin, and the open image keeps what it was read with.
TEST_F(FileWiring, AFailedOrRefusedOpenLeavesNoRequestForTheNextOpen)
{
    const fs::path bad = m_Dir / "bad.fit";
    std::ofstream(bad) << std::string(2880, 'x');
    const fs::path already = Fits("already.fit");
    CQuenMarkDoc* pAlready = Open(already);
    ASSERT_NE(pAlready, nullptr);
    auto asDarkFromBottomLeft = [](const fs::path& path) {
        return CAnswerFileDialog([path](CQMFileDialog& dlg) {
            auto* pPanel = dynamic_cast<COpenOptionsPanel*>(dlg.OptionPanel());
            EXPECT_NE(pPanel, nullptr);
            if (pPanel == nullptr)
                return wxID_CANCEL;
            pPanel->SetFilter(4, "");
            ChooseRadio(*pPanel, "IDC_OPEN_TYPE_DARK");
            ChooseRadio(*pPanel, "IDC_OPEN_BOTTOMLEFT");
            dlg.SetPath(wxString::FromUTF8(path.string()));
            return wxID_OK;
        });
    };
    wxTEST_DIALOG(Menu(wxID_OPEN), asDarkFromBottomLeft(bad),
                  wxExpectModal<CQMMessageBoxDlg>(wxID_OK, "Open FITS image", "Unable to read FITS file"));
    EXPECT_EQ(DocOf(bad), nullptr);
    // Open already: brought to the front, not read again.
    wxTEST_DIALOG(Menu(wxID_OPEN), asDarkFromBottomLeft(already));
    EXPECT_FALSE(s_pApp->DocManager()->TakeOpenRequest().has_value());

    CQuenMarkDoc* pLight = Open(Fits("after.fit"));
    ASSERT_NE(pLight, nullptr);
    EXPECT_EQ(pLight->Model().m_pImageData->m_nImageType, ImgNormal);
    EXPECT_EQ(pLight->Model().m_FITSParms.m_nAxisOrigin, 0);
    EXPECT_EQ(pAlready->Model().m_pImageData->m_nImageType, ImgNormal);
    EXPECT_EQ(pAlready->Model().m_FITSParms.m_nAxisOrigin, 0);
}

TEST_F(FileWiring, SaveAsOffersItsOwnTypeFirstRefusesAnotherOpenImagesNameAndWritesThePanelsOrigin)
{
    const fs::path other = Fits("other.fts");
    ASSERT_NE(Open(other), nullptr);
    CQuenMarkDoc* pDoc = Open(Fits("image.fts"));
    ASSERT_NE(pDoc, nullptr);
    const fs::path saved = m_Dir / "saved.fit";
    wxTEST_DIALOG(
        Menu(wxID_SAVEAS), CAnswerFileDialog([&](CQMFileDialog& dlg) {
            // The image's own extension leads; no camera-raw entry.
            EXPECT_EQ(dlg.GetWildcard().BeforeFirst('|'), "FITS Files (*.fts;*.fit;*.fits)");
            EXPECT_EQ(dlg.GetWildcard().Find("Camera Raw"), wxNOT_FOUND);
            EXPECT_NE(dlg.GetWildcard().Find("TIFF Files"), wxNOT_FOUND);
            dlg.SetPath(wxString::FromUTF8(other.string()));
            return wxID_OK;
        }),
        wxExpectModal<CQMMessageBoxDlg>(MbIdOk, "",
                                        "This file name corresponds to an image which is open in this session. Please "
                                        "choose a different name."),
        CAnswerFileDialog([&](CQMFileDialog& dlg) {
            auto* pPanel = dynamic_cast<CSaveOptionsPanel*>(dlg.OptionPanel());
            EXPECT_NE(pPanel, nullptr);
            if (pPanel == nullptr)
                return wxID_CANCEL;
            pPanel->SetFilter(1);
            ChooseRadio(*pPanel, "IDC_SAVE_BOTTOMLEFT");
            dlg.SetPath(wxString::FromUTF8(saved.string()));
            return wxID_OK;
        }));
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(pDoc->Model().m_PathName, saved);
    // The history names the image by its new name.
    const IOpnHistoryRecord* pRec = s_pApp->DocManager()->Services().pHistory->GetRec(pDoc->Model().m_nOpnRec);
    ASSERT_NE(pRec, nullptr);
    EXPECT_EQ(pRec->Docs().front().strTitle, pDoc->Model().m_strName);
    EXPECT_EQ(pRec->Docs().front().strPath, saved.string());
    // Written from the bottom up: the image's last row comes first.
    const std::vector<long> samples = FitsSamples(saved);
    ASSERT_GE(samples.size(), static_cast<std::size_t>(kWidth * kHeight));
    EXPECT_EQ(samples[0], Sample(static_cast<std::size_t>((kHeight - 1) * kWidth)));
    EXPECT_EQ(samples[static_cast<std::size_t>((kHeight - 1) * kWidth)], Sample(0));
    // The other image's file is untouched.
    EXPECT_EQ(FitsSamples(other)[0], Sample(0));
}

TEST_F(FileWiring, CloseAllAsksThroughItsDialogAndNoToAllClosesTheRestWithoutAsking)
{
    std::vector<fs::path> paths;
    for (const char* psz : {"a.fit", "b.fit", "c.fit"}) {
        paths.push_back(Fits(psz));
        CQuenMarkDoc* pDoc = Open(paths.back());
        ASSERT_NE(pDoc, nullptr);
        MarkChanged(*pDoc);
    }
    int nBoxes = 0;
    CModalAnswers answers({
        [](wxDialog& dlg) {
            auto* pClose = dynamic_cast<CFileCloseAllDlg*>(&dlg);
            if (pClose == nullptr)
                return false;
            Click(pClose->FindWindow(wxID_OK));
            return true;
        },
        [&nBoxes](wxDialog& dlg) {
            auto* pBox = dynamic_cast<CQMMessageBoxDlg*>(&dlg);
            if (pBox == nullptr)
                return false;
            ++nBoxes;
            EXPECT_NE(std::find(pBox->Buttons().begin(), pBox->Buttons().end(), kBoxIdNoToAll), pBox->Buttons().end());
            pBox->Press(kBoxIdNoToAll);
            return true;
        },
    });
    Menu(Id("ID_FILE_CLOSE_ALL"));
    EXPECT_EQ(answers.Done(), 2u);
    EXPECT_EQ(nBoxes, 1);
    EXPECT_TRUE(Docs().empty());
    // Nothing was saved.
    for (const fs::path& path : paths)
        EXPECT_EQ(FitsSamples(path)[0], Sample(0));
    EXPECT_FALSE(s_pApp->Model().m_bClosing);
    EXPECT_FALSE(s_pApp->Model().m_bNoToAll);
}

TEST_F(FileWiring, SaveAllCopiesTheImagesIntoADirectoryItCreates)
{
    ASSERT_NE(Open(Fits("one.fit")), nullptr);
    ASSERT_NE(Open(Fits("two.fit")), nullptr);
    const fs::path target = m_Dir / "copies" / "night";
    CModalAnswers answers({
        [&target](wxDialog& dlg) {
            auto* pSave = dynamic_cast<CFileSaveAllDlg*>(&dlg);
            if (pSave == nullptr)
                return false;
            pSave->DirectoryEdit()->SetValue(wxString::FromUTF8(target.string()));
            pSave->ElsewhereBox()->SetValue(true);
            wxCommandEvent event(wxEVT_CHECKBOX, pSave->ElsewhereBox()->GetId());
            event.SetEventObject(pSave->ElsewhereBox());
            event.SetInt(1);
            pSave->ElsewhereBox()->GetEventHandler()->ProcessEvent(event);
            Click(pSave->OkButton());
            return true;
        },
        [](wxDialog& dlg) {
            auto* pBox = dynamic_cast<CQMMessageBoxDlg*>(&dlg);
            if (pBox == nullptr)
                return false;
            pBox->Press(MbIdYes);  // create the directory
            return true;
        },
    });
    Menu(Id("ID_FILE_SAVE_ALL"));
    EXPECT_EQ(answers.Done(), 2u);
    for (const char* psz : {"one.fit", "two.fit"}) {
        ASSERT_TRUE(fs::exists(target / psz)) << psz;
        EXPECT_EQ(FitsSamples(target / psz)[5], Sample(5));
    }
    EXPECT_EQ(fs::path(s_pApp->Model().m_strWorkingDir).lexically_normal(),
              fs::path(target.string() + "/").lexically_normal());
}

// A script's Open (a dark frame, read from the bottom up) says how its own
// file opens: File > Open afterwards reads its file as the panel leaves it,
// a light frame with the settings' origin.
TEST_F(FileWiring, AScriptsOpenParametersDoNotReachAFileOpenAfterIt)
{
    const fs::path dark = Fits("script-dark.fit");
    const fs::path light = Fits("after-script.fit");
    const fs::path script = m_Dir / "open-dark.qms";
    std::ofstream(script) << "D = Open[2, 0, 0, 2](\"" << dark.string() << "\")\n";
    wxTEST_DIALOG(Menu(Id("ID_FILE_EXECUTE_SCRIPT")), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      dlg.SetPath(wxString::FromUTF8(script.string()));
                      return wxID_OK;
                  }));
    ASSERT_TRUE(PumpUntil([&] { return DocOf(dark) != nullptr && !s_pApp->IsScriptRunning(); }));
    CQuenMarkDoc* pDark = DocOf(dark);
    ASSERT_TRUE(PumpUntil([pDark] { return pDark->Model().m_bImageLoaded; }));
    EXPECT_EQ(pDark->Model().m_pImageData->m_nImageType, ImgDarkFrame);
    EXPECT_EQ(pDark->Model().m_FITSParms.m_nAxisOrigin, 1);

    wxTEST_DIALOG(Menu(wxID_OPEN), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      dlg.SetPath(wxString::FromUTF8(light.string()));
                      return wxID_OK;
                  }));
    CQuenMarkDoc* pLight = DocOf(light);
    ASSERT_NE(pLight, nullptr);
    ASSERT_TRUE(PumpUntil([pLight] { return pLight->Model().m_bImageLoaded; }));
    EXPECT_EQ(pLight->Model().m_pImageData->m_nImageType, ImgNormal);
    EXPECT_EQ(pLight->Model().m_FITSParms.m_nAxisOrigin, 0);
    pDark->DoFileClose();
}

TEST_F(FileWiring, OpenGroupOpensTheClosedImagesOfTheChosenGroup)
{
    CQuenMarkDoc* pA = Open(Fits("ga.fit"));
    CQuenMarkDoc* pB = Open(Fits("gb.fit"));
    ASSERT_TRUE(pA && pB);
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    const int nGroup = images.FindOrAddGroup("Orion");
    images.SetImageGroup(pA->Model().m_nImageIndex, nGroup);
    images.SetImageGroup(pB->Model().m_nImageIndex, nGroup);
    pA->DoFileClose();
    pB->DoFileClose();
    PumpFor(50ms);
    ASSERT_TRUE(Docs().empty());
    CModalAnswers answers({[](wxDialog& dlg) {
        auto* pGroup = dynamic_cast<CFileOpenGroupDlg*>(&dlg);
        if (pGroup == nullptr)
            return false;
        const int nEntry = pGroup->List()->FindString("Orion");
        EXPECT_NE(nEntry, wxNOT_FOUND);
        pGroup->List()->SetSelection(nEntry);
        wxCommandEvent event(wxEVT_COMBOBOX, pGroup->List()->GetId());
        event.SetEventObject(pGroup->List());
        event.SetInt(nEntry);
        pGroup->List()->GetEventHandler()->ProcessEvent(event);
        Click(pGroup->FindWindow(wxID_OK));
        return true;
    }});
    Menu(Id("ID_FILE_OPEN_GROUP"));
    EXPECT_EQ(answers.Done(), 1u);
    EXPECT_NE(DocOf(m_Dir / "ga.fit"), nullptr);
    EXPECT_NE(DocOf(m_Dir / "gb.fit"), nullptr);
}

TEST_F(FileWiring, ExecuteScriptRunsTheChosenScriptAndResumesItWhenSuspended)
{
    const fs::path image = Fits("frame.fit");
    const fs::path copy = m_Dir / "copy.fit";
    const fs::path script = m_Dir / "night.txt";
    std::ofstream(script) << "A = Open(\"" << image.string() << "\")\nSuspend()\nSaveAs(A, \"" << copy.string()
                          << "\")\n";
    wxTEST_DIALOG(Menu(Id("ID_FILE_EXECUTE_SCRIPT")), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      EXPECT_EQ(dlg.GetMessage(), "Open Script File");
                      EXPECT_TRUE(dlg.GetWildcard().StartsWith("Script Files (*.txt)"));
                      dlg.SetPath(wxString::FromUTF8(script.string()));
                      return wxID_OK;
                  }));
    // Suspended once it has opened the image.
    ASSERT_TRUE(PumpUntil(
        [&image] {
            const tAppUiState s = s_pApp->UiState();
            return DocOf(image) != nullptr && s.bScriptThreadAlive && s.bScriptPaused && !s.bScriptOpnWait;
        },
        10s));
    EXPECT_FALSE(fs::exists(copy));
    // Suspended: the command resumes; Open is allowed, Open Group and Close All are not.
    wxMenuBar& bar = UpdatedMenus();
    EXPECT_EQ(bar.GetLabel(Id("ID_FILE_EXECUTE_SCRIPT")), "R&esume Script\tCtrl+E");
    EXPECT_TRUE(bar.IsEnabled(Id("ID_FILE_EXECUTE_SCRIPT")));
    EXPECT_TRUE(bar.IsEnabled(wxID_OPEN));
    EXPECT_FALSE(bar.IsEnabled(Id("ID_FILE_OPEN_GROUP")));
    EXPECT_FALSE(bar.IsEnabled(Id("ID_FILE_CLOSE_ALL")));
    EXPECT_EQ(AppPaneText(tAppPane::Script, s_pApp->UiState()), "Script: night.txt (suspended)");

    Menu(Id("ID_FILE_EXECUTE_SCRIPT"));  // no dialog: the script goes on
    ASSERT_TRUE(PumpUntil([] { return !s_pApp->UiState().bScriptThreadAlive; }, 20s));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(s_pApp->Model().m_strScriptDir, m_Dir.string());
    EXPECT_EQ(UpdatedMenus().GetLabel(Id("ID_FILE_EXECUTE_SCRIPT")), "&Execute Script\tCtrl+E");
}

TEST_F(FileWiring, DocumentCommandsFollowTheActiveImage)
{
    CQuenMarkDoc* pDoc = Open(Fits("rules.fit"));
    ASSERT_NE(pDoc, nullptr);
    // Unchanged: Save waits for a change; Save As, Close and the FITS header are there.
    wxMenuBar* pBar = &UpdatedMenus();
    EXPECT_FALSE(pBar->IsEnabled(wxID_SAVE));
    EXPECT_TRUE(pBar->IsEnabled(wxID_SAVEAS));
    EXPECT_TRUE(pBar->IsEnabled(wxID_CLOSE));
    EXPECT_TRUE(pBar->IsEnabled(Id("ID_FILE_FITS_HEADER")));
    EXPECT_TRUE(pBar->IsEnabled(Id("ID_FILE_METRICS")));
    EXPECT_EQ(pBar->GetLabel(Id("ID_FILE_METRICS")), "Import &Metrics...\tCtrl+I");
    // No stars located: the pixels cannot be released.
    EXPECT_FALSE(pBar->IsEnabled(Id("ID_FILE_RELEASE_DATA")));
    EXPECT_TRUE(pBar->IsEnabled(wxID_PREFERENCES));
    MarkChanged(*pDoc);
    EXPECT_TRUE(UpdatedMenus().IsEnabled(wxID_SAVE));
    // Taking part in an operation: metrics and the pixels stay as they are.
    pDoc->Model().m_bInOperation = true;
    pBar = &UpdatedMenus();
    EXPECT_FALSE(pBar->IsEnabled(Id("ID_FILE_METRICS")));
    pDoc->Model().m_bInOperation = false;
    pDoc->Model().m_bRequired = true;
    EXPECT_FALSE(UpdatedMenus().IsEnabled(wxID_CLOSE));
    pDoc->Model().m_bRequired = false;
}

TEST_F(FileWiring, FitsHeaderEditsTheHeaderThatTheNextSaveWrites)
{
    CQuenMarkDoc* pDoc = Open(Fits("header.fit"));
    ASSERT_NE(pDoc, nullptr);
    CModalAnswers answers({[](wxDialog& dlg) {
        auto* pHeader = dynamic_cast<CFITSHdrDlg*>(&dlg);
        if (pHeader == nullptr)
            return false;
        pHeader->ClickRow(pHeader->List()->GetItemCount() - 1, false, false);
        pHeader->KeywordBox()->SetValue("OBSERVER");
        pHeader->ValueEdit()->SetValue("Night Owl");
        Click(pHeader->StoreButton());
        Click(pHeader->FindWindow(wxID_OK));
        return true;
    }});
    Menu(Id("ID_FILE_FITS_HEADER"));
    EXPECT_EQ(answers.Done(), 1u);
    EXPECT_TRUE(pDoc->Model().m_bImageModified);
    EXPECT_TRUE(UpdatedMenus().IsEnabled(wxID_SAVE));
    Menu(wxID_SAVE);
    const std::string strFile = ReadAll(m_Dir / "header.fit");
    EXPECT_NE(strFile.find("OBSERVER= 'Night Owl'"), std::string::npos) << strFile.substr(0, 800);
}

// Import Metrics reads a chosen metrics file into the image; the command
// then becomes Clear Metrics, which asks through its dialog and puts the
// image back as its file has it.
TEST_F(FileWiring, ImportMetricsReadsTheChosenFileAndClearMetricsAsksThenClearsThem)
{
    const fs::path image = Fits("metrics.fit");
    CQuenMarkDoc* pDoc = Open(image);
    ASSERT_NE(pDoc, nullptr);
    // Metrics pending at close are written beside the image.
    pDoc->Model().m_pImageData->m_Desc.m_nOriginRow = 3;
    pDoc->Model().m_pImageData->m_Desc.m_nOriginCol = -2;
    pDoc->Model().m_bMetricsModified = true;
    ASSERT_TRUE(pDoc->DoFileClose());
    PumpFor(50ms);
    const fs::path written = m_Dir / "metrics.fit.qmx";
    ASSERT_TRUE(fs::exists(written));
    const fs::path kept = m_Dir / "kept.qmx";
    fs::rename(written, kept);

    pDoc = Open(image);
    ASSERT_NE(pDoc, nullptr);
    const CImageDesc& desc = pDoc->Model().m_pImageData->m_Desc;
    EXPECT_EQ(desc.m_nOriginRow, 0);
    EXPECT_EQ(UpdatedMenus().GetLabel(Id("ID_FILE_METRICS")), "Import &Metrics...\tCtrl+I");
    wxTEST_DIALOG(Menu(Id("ID_FILE_METRICS")), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      EXPECT_EQ(dlg.GetMessage(), "Import Metrics");
                      EXPECT_TRUE(dlg.GetWildcard().StartsWith("Metrics Files (*.qmx)"));
                      dlg.SetPath(wxString::FromUTF8(kept.string()));
                      return wxID_OK;
                  }));
    EXPECT_EQ(desc.m_nOriginRow, 3);
    EXPECT_EQ(desc.m_nOriginCol, -2);
    EXPECT_TRUE(pDoc->Model().m_bMetricsModified);
    EXPECT_EQ(UpdatedMenus().GetLabel(Id("ID_FILE_METRICS")), "Clear &Metrics...\tCtrl+I");

    // No keeps the metrics; Yes clears them.
    for (const int nAnswer : {wxID_CANCEL, wxID_OK}) {
        CModalAnswers answers({[nAnswer](wxDialog& dlg) {
            auto* pClear = dynamic_cast<CClearMetricsDlg*>(&dlg);
            if (pClear == nullptr)
                return false;
            Click(pClear->FindWindow(nAnswer));
            return true;
        }});
        Menu(Id("ID_FILE_METRICS"));
        EXPECT_EQ(answers.Done(), 1u);
        EXPECT_EQ(desc.m_nOriginRow, nAnswer == wxID_OK ? 0 : 3);
    }
    EXPECT_EQ(desc.m_nOriginCol, 0);
    EXPECT_FALSE(pDoc->Model().HasMetrics());
    EXPECT_EQ(UpdatedMenus().GetLabel(Id("ID_FILE_METRICS")), "Import &Metrics...\tCtrl+I");
}

// Release gives the pixels up, the command becomes Reload, and Reload reads
// them back from the file as they were.
TEST_F(FileWiring, ReleaseImageDataGivesThePixelsUpAndReloadReadsThemBack)
{
    CQuenMarkDoc* pDoc = Open(Fits("release.fit"));
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkDocModel& m = pDoc->Model();
    m.m_bStarsLocated = true;  // releasing is offered once the stars are known
    ASSERT_TRUE(UpdatedMenus().IsEnabled(Id("ID_FILE_RELEASE_DATA")));
    EXPECT_EQ(UpdatedMenus().GetLabel(Id("ID_FILE_RELEASE_DATA")), "&Release Image Data\tCtrl+D");
    Menu(Id("ID_FILE_RELEASE_DATA"));
    EXPECT_FALSE(m.HasImageData());
    wxMenuBar& bar = UpdatedMenus();
    EXPECT_EQ(bar.GetLabel(Id("ID_FILE_RELEASE_DATA")), "&Reload Image Data\tCtrl+D");
    EXPECT_TRUE(bar.IsEnabled(Id("ID_FILE_RELEASE_DATA")));
    EXPECT_FALSE(bar.IsEnabled(Id("ID_FILE_METRICS"))) << "no pixels, no metrics";

    Menu(Id("ID_FILE_RELEASE_DATA"));
    ASSERT_TRUE(m.HasImageData());
    const CImageData& image = *m.m_pImageData;
    for (const std::size_t i : {std::size_t{0}, std::size_t{37}, std::size_t{kWidth * kHeight - 1}}) {
        unsigned v[3] = {0, 0, 0};
        image.m_pMx->GetPixelInts(static_cast<int>(i) / kWidth, static_cast<int>(i) % kWidth, v, MXF_RGB, 0);
        EXPECT_EQ(v[0], Sample(i)) << i;
    }
    EXPECT_EQ(UpdatedMenus().GetLabel(Id("ID_FILE_RELEASE_DATA")), "&Release Image Data\tCtrl+D");
    m.m_bStarsLocated = false;
}

// The camera-raw suffixes edited in their dialog are the program's at once
// and reach the settings file.
TEST_F(FileWiring, SetCameraRawSuffixesStoresTheEditedListInTheSettingsFile)
{
    const fs::path file = fs::path(TestHome()) / ".QuenMark";
    const std::string strWas = s_pApp->Model().m_Settings.strCameraRawSuffixes;
    CModalAnswers answers({[](wxDialog& dlg) {
        auto* pSfx = dynamic_cast<CSetRAWSfxDlg*>(&dlg);
        if (pSfx == nullptr)
            return false;
        EXPECT_FALSE(pSfx->OkButton()->IsEnabled()) << "nothing changed yet";
        pSfx->Entry()->ChangeValue("orf");
        wxCommandEvent typed(wxEVT_TEXT, pSfx->Entry()->GetId());
        typed.SetEventObject(pSfx->Entry());
        pSfx->Entry()->GetEventHandler()->ProcessEvent(typed);
        Click(pSfx->AddRemove());
        EXPECT_NE(pSfx->Display()->GetValue().Find(".orf"), wxNOT_FOUND) << pSfx->Display()->GetValue();
        Click(pSfx->OkButton());
        return true;
    }});
    Menu(Id("ID_FILE_RAW_SUFFIXES"));
    EXPECT_EQ(answers.Done(), 1u);
    EXPECT_EQ(s_pApp->Model().m_Settings.strCameraRawSuffixes, strWas + ";.orf");
    ASSERT_TRUE(fs::exists(file));
    const std::string strFile = ReadAll(file);
    EXPECT_NE(strFile.find("Suffixes=" + strWas + ";.orf"), std::string::npos) << strFile;
}

// A script's SetImageGroup moves the image in the Groups Manager too: the
// tree shows the new group with the image under it.
TEST_F(FileWiring, AScriptsGroupMoveShowsInTheGroupsManager)
{
    const fs::path image = Fits("mover.fit");
    const fs::path script = m_Dir / "move.txt";
    std::ofstream(script) << "A = Open(\"" << image.string() << "\")\nSetImageGroup(A, \"Moved\")\n";
    wxTEST_DIALOG(Menu(Id("ID_FILE_EXECUTE_SCRIPT")), CAnswerFileDialog([&](CQMFileDialog& dlg) {
                      dlg.SetPath(wxString::FromUTF8(script.string()));
                      return wxID_OK;
                  }));
    ASSERT_TRUE(PumpUntil([] { return !s_pApp->UiState().bScriptThreadAlive; }, 20s));
    CQuenMarkDoc* pDoc = DocOf(image);
    ASSERT_NE(pDoc, nullptr);
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    const int nGroup = images.GroupOf(pDoc->Model().m_nImageIndex);
    ASSERT_GE(nGroup, 0);
    EXPECT_EQ(s_pApp->DocManager()->Services().pDocApp->GroupNames().GroupName(nGroup), "Moved");
    CGroupsMgrFrame* pManager = s_pApp->GroupsManager();
    ASSERT_NE(pManager, nullptr);
    const tTreeItem groupItem = pManager->Model().GroupItem(nGroup);
    ASSERT_NE(groupItem, 0u) << "the tree has the new group";
    EXPECT_EQ(pManager->Tree().Parent(pManager->Model().ImageItem(pDoc->Model().m_nImageIndex)), groupItem);
}

// A dark frame applied by Preprocess counts as applied only while the
// Preprocess result is open: closing the result lets it be applied again.
TEST_F(FileWiring, APreprocessCountsOnlyWhileItsResultIsOpen)
{
    CQuenMarkDoc* pImage = Open(Fits("light.fit"));
    CQuenMarkDoc* pDark = Open(Fits("darkframe.fit"));
    CQuenMarkDoc* pResult = Open(Fits("calibrated.fit"));
    ASSERT_TRUE(pImage && pDark && pResult);
    IOpnHistory& history = *s_pApp->DocManager()->Services().pHistory;
    tOpnRecSpec spec{OpnPreprocess, &pResult->Model(), {&pImage->Model()}, &pDark->Model(), -1, 0};
    history.AddRec(spec);
    EXPECT_TRUE(history.HasPreprocess(pImage->Model(), pDark->Model()));
    EXPECT_FALSE(history.HasPreprocess(pDark->Model(), pImage->Model()));
    ASSERT_TRUE(pResult->DoFileClose());
    PumpFor(50ms);
    EXPECT_FALSE(history.HasPreprocess(pImage->Model(), pDark->Model()));
}

// Saved preferences reach the preferences file at once, not only when the
// program ends.
TEST_F(FileWiring, SavePreferencesWritesThePreferencesFileAtOnce)
{
    const fs::path file = fs::path(TestHome()) / ".QuenMark";
    const std::string strBefore = fs::exists(file) ? ReadAll(file) : std::string();
    EXPECT_EQ(strBefore.find("JPEG\\ quality"), std::string::npos);
    CModalAnswers answers({[](wxDialog& dlg) {
        wxWindow* pSave = dlg.FindWindow(XRCID("IDC_SAVE_PREFS"));
        if (pSave == nullptr)
            return false;
        auto* pBox = wxDynamicCast(pSave, wxCheckBox);
        if (pBox != nullptr) {
            pBox->SetValue(true);
            wxCommandEvent event(wxEVT_CHECKBOX, pBox->GetId());
            event.SetEventObject(pBox);
            event.SetInt(1);
            pBox->GetEventHandler()->ProcessEvent(event);
        } else {
            Click(pSave);
        }
        Click(dlg.FindWindow(wxID_OK));
        return true;
    }});
    Menu(wxID_PREFERENCES);
    EXPECT_EQ(answers.Done(), 1u);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(ReadAll(file).find("JPEG\\ quality"), std::string::npos) << ReadAll(file);
}

}  // namespace
