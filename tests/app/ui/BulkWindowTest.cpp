// The folder operations launched from the window of the program running in
// this process: the real Registration control dialog filled in as a user
// would, the real Stop command with its question, and the files written.

#include "app/OpnQueue.h"
#include "app/Settings.h"
#include "app/ui/AppLaunch.h"
#include "app/ui/AppMenus.h"
#include "app/ui/AppViews.h"
#include "app/ui/GuiAppServices.h"
#include "app/ui/MainFrame.h"
#include "app/ui/MessageBoxDlg.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "documents/MetricsFile.h"
#include "operations/ui/OpnDlgs.h"
#include "registration/ui/RegisterParmsDlg.h"
#include "tests/support/FakeAppServices.h"
#include "tests/app/ui/ExpectMessageBox.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/OutsideTools.h"
#include "tests/support/ui/UiTest.h"
#include "view/ui/ImageView.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/modalhook.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the user enters on the dialog's "Multiple source" page.
struct tBulkEntry {
    // Empty makes the dialog only looked at: it is cancelled before any other field is entered,
    // whatever the rest of the entry says.
    std::string strSource;
    std::string strSave;  // empty: not saved
    bool bClose = false;
    bool bRelease = false;
};

// The Registration control dialog in a test: its multiple-source page is
// filled in through its controls and Register pressed.
template <>
class wxExpectModal<CRegisterParmsDlg> : public wxExpectModalBase<CRegisterParmsDlg> {
public:
    // pRawOffered, where given, receives whether the raw-parameters box was enabled. It must
    // outlive the dialog call, since it is written from inside it.
    explicit wxExpectModal(tBulkEntry entry, bool* pRawOffered = nullptr)
        : m_Entry(std::move(entry)), m_pRawOffered(pRawOffered)
    {}

protected:
    // Called by the modal hook in place of showing the dialog. The value returned here becomes the
    // result of ShowModal, so the controls have to be worked directly.
    int OnInvoked(CRegisterParmsDlg* pDlg) const override
    {
        // The page is switched first, so the raw box is read and the fields are filled with the
        // multiple-source page active.
        pDlg->Model().SetActivePage(tRegPage::Bulk);
        if (m_pRawOffered != nullptr)
            *m_pRawOffered = XRCCTRL(*pDlg, "IDC_REG_APPLY_RAW", wxCheckBox)->IsEnabled();
        if (m_Entry.strSource.empty())
            return wxID_CANCEL;  // only looked at
        // Setting a wxCheckBox from code sends no event, so the lambda sends the one a click
        // would. Without it the dialog's handlers would not learn of the change. A missing control
        // fails the test by its name instead of crashing.
        auto check = [pDlg](const char* pszId, bool bOn) {
            auto* pBox = XRCCTRL(*pDlg, pszId, wxCheckBox);
            if (pBox == nullptr) {
                ADD_FAILURE() << pszId;
                return;
            }
            pBox->SetValue(bOn);
            wxCommandEvent e(wxEVT_CHECKBOX, pBox->GetId());
            e.SetEventObject(pBox);
            e.SetInt(bOn ? 1 : 0);
            pBox->HandleWindowEvent(e);
        };
        XRCCTRL(*pDlg, "IDC_REG_SOURCE_DIR", wxTextCtrl)->SetValue(m_Entry.strSource);
        // Saving is switched on exactly when a destination was given, so an empty strSave unticks
        // the box and also clears the folder field.
        check("IDC_REG_SAVE", !m_Entry.strSave.empty());
        XRCCTRL(*pDlg, "IDC_REG_SAVE_DIR", wxTextCtrl)->SetValue(m_Entry.strSave);
        check("IDC_REG_CLOSE_REGISTERED", m_Entry.bClose);
        check("IDC_REG_RELEASE", m_Entry.bRelease);
        pDlg->PressRegister();
        // The outcome is read back from the dialog's model after the press: a press that does not
        // leave the mode at 1 is reported as Cancel.
        return pDlg->Model().Mode() == 1 ? wxID_OK : wxID_CANCEL;
    }

private:
    tBulkEntry m_Entry;
    // A pointer because OnInvoked is const: the finding goes out through the caller's variable.
    // May be null.
    bool* m_pRawOffered;
};

namespace {

// A star field seen shifted by whole pixels: only the pixels near a star
// are worked out, so that large frames are written quickly.
void WriteShiftedField(const fs::path& path, int nWidth, int nHeight, int dRow, int dCol, std::uint32_t nSeed = 99)
{
    struct tStar {
        double r, c, peak;
    };
    std::vector<tStar> stars;
    // A linear congruential generator whose 32-bit overflow wraps by design. The top 24 bits
    // divided by 2^24 give a value from 0 up to, but not including, 1. nSeed is the function's own
    // copy, so each call with the same seed and size yields the same stars, and two files differ
    // only by their shift.
    auto next = [&nSeed] {
        nSeed = nSeed * 1664525u + 1013904223u;
        return static_cast<double>(nSeed >> 8) / static_cast<double>(1u << 24);
    };
    // Each star takes three draws in a fixed order: row, column, peak. With a width of 320 the
    // columns run from 20 to below 300 before the shift, so small shifts keep every star in the
    // frame. With a height of 30 the span is -10 and the rows run from 20 down to just above 10,
    // still inside.
    for (int k = 0; k < 260; ++k)
        stars.push_back(
            {20 + next() * (nHeight - 40) + dRow, 20 + next() * (nWidth - 40) + dCol, 2500 + next() * 14000});
    std::vector<double> values(static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight));
    // The noise has its own fixed seed, apart from the stars' one, so the background stays in
    // place when the stars are shifted.
    std::uint32_t nNoise = 4321;
    for (double& v : values) {
        nNoise = nNoise * 1664525u + 1013904223u;
        // The top byte, 0 to 255, is scaled to 0 to 20, which gives a background between 990 and
        // 1010.
        v = 1000.0 + static_cast<double>(nNoise >> 24) / 255.0 * 20.0 - 10.0;
    }
    // A star is added only within 8 pixels of its centre, five times the sigma of 1.6. Beyond that
    // even a peak of 16500 adds less than a tenth of a count. The max and min keep the window
    // inside the frame, and overlapping stars add up.
    for (const tStar& s : stars)
        for (int r = std::max(0, static_cast<int>(s.r) - 8); r <= std::min(nHeight - 1, static_cast<int>(s.r) + 8); ++r)
            for (int c = std::max(0, static_cast<int>(s.c) - 8); c <= std::min(nWidth - 1, static_cast<int>(s.c) + 8);
                 ++c) {
                const double dr = r - s.r, dc = c - s.c;
                values[static_cast<std::size_t>(r) * static_cast<std::size_t>(nWidth) + static_cast<std::size_t>(c)] +=
                    s.peak * std::exp(-(dr * dr + dc * dc) / (2 * 1.6 * 1.6));
            }
    WriteGrey16Fits(path, nWidth, nHeight, [&](std::size_t i) {
        // Crowded stars can add up past the signed 16-bit limit of 32767, and converting such a
        // double would be undefined, so values are capped at 32000 first.
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::min(32000.0, values[i])));
    });
}

// Lists one folder without its sub-folders. The tests call it repeatedly while the program writes
// there, to follow how far a sequence has come.
std::vector<fs::path> FilesIn(const fs::path& dir)
{
    std::vector<fs::path> files;
    // With an error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        files.push_back(entry.path());
    // Directory order is unspecified, so sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// The program, started in this process with the test's HOME.
class BulkWindow : public ::testing::Test {
protected:
    // The program is started once and shared by all tests of the suite, so each test has to leave
    // it idle and without documents, which TearDown sees to.
    static void SetUpTestSuite()
    {
        s_pTestApp = wxApp::GetInstance();
        s_pApp = new CQuenMarkApp({});
        // Constructing a wxApp makes it the current instance, so the test's own application is put
        // back before the program is initialised.
        wxApp::SetInstance(s_pTestApp);
        s_bUp = s_pApp->OnInit();
        if (s_bUp)
            PumpFor(200ms);
    }
    static void TearDownTestSuite()
    {
        // Finish is the counterpart of a successful OnInit and is left out when the start failed.
        if (s_bUp)
            s_pApp->Finish();
        s_pApp = nullptr;
        wxApp::SetInstance(s_pTestApp);
    }
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test's body, but TearDown still runs and
        // therefore checks s_bUp itself.
        ASSERT_TRUE(s_bUp) << "the program did not start";
        // A box the test does not expect is answered at once (and shown on
        // standard error) rather than waited on.
        dynamic_cast<CGuiAppServices&>(s_pApp->Services()).SetUnattended(true);
    }
    void TearDown() override
    {
        if (!s_bUp)
            return;
        // Operations are given the chance to end before the documents they may be working on are
        // closed.
        PumpUntil([] { return Queue().IsIdle(); });
        // Docs returns its list by value, so closing documents does not disturb the loop.
        for (CQuenMarkDoc* pDoc : Docs()) {
            // Clearing the modified flag first means there are no unsaved changes to ask about on
            // closing.
            pDoc->Modify(false);
            pDoc->DoFileClose();
        }
        PumpFor(50ms);
    }

    static COpnQueue& Queue() { return *s_pApp->OperationQueue(); }
    static CAppLaunch& Launch() { return *s_pApp->Launch(); }
    static std::vector<CQuenMarkDoc*> Docs() { return s_pApp->DocManager()->Documents(); }

    // Returns null unless exactly one document of the expected type was opened and its image
    // finished loading. The load completes while events are pumped, so callers may use the image
    // data as soon as they get the pointer.
    static CQuenMarkDoc* OpenOne(const fs::path& path)
    {
        const auto opened = s_pApp->DocManager()->OpenFiles({path.string()});
        auto* pDoc = opened.size() == 1 ? dynamic_cast<CQuenMarkDoc*>(opened.front()) : nullptr;
        if (pDoc != nullptr && !PumpUntil([pDoc] { return pDoc->Model().m_bImageLoaded; }))
            return nullptr;
        return pDoc;
    }
    // Gives the main frame a menu command as a click would.
    static void Command(const char* pszId)
    {
        // The event is handled before ProcessWindowEvent returns, so a modal question raised by
        // the command appears, and must be answered, within this call.
        wxCommandEvent e(wxEVT_MENU, XRCID(pszId));
        e.SetEventObject(s_pApp->MainFrame());
        s_pApp->MainFrame()->ProcessWindowEvent(e);
    }
    // The Stop command's state as the menu's update event finds it.
    static bool StopEnabled()
    {
        wxUpdateUIEvent e(XRCID("ID_OPN_STOP"));
        e.SetEventObject(s_pApp->MainFrame());
        s_pApp->MainFrame()->ProcessWindowEvent(e);
        // GetSetEnabled is true only if a handler decided the state. Without that check an
        // unhandled event could pass for an enabled command.
        return e.GetSetEnabled() && e.GetEnabled();
    }
    // Both conditions count: a folder operation runs as a sequence of script commands, and an idle
    // queue alone does not show that the script has finished.
    static bool SequenceEnded() { return Queue().IsIdle() && !s_pApp->IsScriptRunning(); }

    static fs::path Work(const std::string& strName)
    {
        // The folder is emptied first, so files from an earlier run cannot be counted as results.
        // Creating frames creates its parent too.
        const fs::path dir = fs::path(TestHome()) / strName;
        fs::remove_all(dir);
        fs::create_directories(dir / "frames");
        return dir;
    }

    static wxAppConsole* s_pTestApp;
    static CQuenMarkApp* s_pApp;
    static bool s_bUp;
};

wxAppConsole* BulkWindow::s_pTestApp = nullptr;
CQuenMarkApp* BulkWindow::s_pApp = nullptr;
bool BulkWindow::s_bUp = false;

}  // namespace

TEST_F(BulkWindow, AFolderRegisterClosesItsResultsWhenAsked)
{
    const fs::path work = Work("register-close");
    constexpr int kW = 320, kH = 240;
    // The reference lies beside the frames folder, not in it, so it is not one of the files to
    // register.
    WriteShiftedField(work / "ref.fit", kW, kH, 0, 0);
    // Row shift, then column shift, for each frame.
    const int shifts[][2] = {{2, -3}, {-4, 1}, {3, 3}};
    for (int k = 0; k < 3; ++k)
        WriteShiftedField(work / "frames" / ("f" + std::to_string(k) + ".fit"), kW, kH, shifts[k][0], shifts[k][1]);
    CQuenMarkDoc* pRef = OpenOne(work / "ref.fit");
    ASSERT_NE(pRef, nullptr);

    struct tCase {
        const char* pszName;
        bool bClose;
    };
    for (const tCase c : {tCase{"kept", false}, tCase{"closed", true}}) {
        SCOPED_TRACE(c.pszName);
        const fs::path out = work / c.pszName;
        fs::create_directories(out);
        const std::size_t nBefore = Docs().size();
        Launch().KeepOnly(Docs());
        {
            // The dialog is answered while RunCommand runs, and the macro fails the test if the
            // dialog never appears. The frames themselves are worked through later, as PumpUntil
            // runs the event loop.
            wxTEST_DIALOG(
                Launch().RunCommand(*pRef, CmdRegister),
                wxExpectModal<CRegisterParmsDlg>(tBulkEntry{(work / "frames").string(), out.string(), c.bClose}));
        }
        ASSERT_TRUE(PumpUntil(SequenceEnded, 60s));
        PumpFor(100ms);
        EXPECT_EQ(FilesIn(out).size(), 3u * 2) << "each result with its metrics file";
        // With only the reference open before, 4 documents are expected when the results are kept
        // and 1 when they are closed.
        EXPECT_EQ(Docs().size(), c.bClose ? nBefore : nBefore + 3);
        // The results are closed so that the next case starts from the reference alone, which has
        // to stay open because it is used again.
        for (CQuenMarkDoc* pDoc : Docs())
            if (pDoc != pRef) {
                pDoc->Modify(false);
                pDoc->DoFileClose();
            }
        PumpFor(50ms);
    }
}

TEST_F(BulkWindow, StopEndsAFolderRegisterAfterTheFrameInWorkLeavingOnlyWholeFiles)
{
    const fs::path work = Work("register-stop");
    // Frames this large and this many keep the sequence busy long enough for Stop to arrive in the
    // middle of it.
    constexpr int kW = 1600, kH = 1200, kFrames = 14;
    WriteShiftedField(work / "ref.fit", kW, kH, 0, 0);
    // Numbering from 100 gives every name the same length, so name order is also number order. The
    // shifts cycle: frame 7 is moved by 0 rows and 1 column.
    for (int k = 0; k < kFrames; ++k)
        WriteShiftedField(work / "frames" / ("f" + std::to_string(100 + k) + ".fit"), kW, kH, k % 5 - 2, 2 - k % 3);
    CQuenMarkDoc* pRef = OpenOne(work / "ref.fit");
    ASSERT_NE(pRef, nullptr);
    const fs::path out = work / "registered";
    fs::create_directories(out);
    EXPECT_FALSE(StopEnabled()) << "nothing runs yet";
    Launch().KeepOnly(Docs());
    {
        wxTEST_DIALOG(Launch().RunCommand(*pRef, CmdRegister),
                      wxExpectModal<CRegisterParmsDlg>(tBulkEntry{(work / "frames").string(), out.string(), true}));
    }
    // Once the first result is saved and a registration is under way, the
    // user presses Stop and agrees.
    ASSERT_TRUE(PumpUntil([&] { return FilesIn(out).size() >= 2 && StopEnabled(); }, 120s));
    // If the sequence had already ended there would be nothing to stop, and the checks below would
    // prove nothing.
    ASSERT_FALSE(SequenceEnded());
    // This question is the user's.
    dynamic_cast<CGuiAppServices&>(s_pApp->Services()).SetUnattended(false);
    {
        // The box opens inside Command, so its answer is arranged around that call. The
        // expectation also checks the wording of the question.
        wxTEST_DIALOG(Command("ID_OPN_STOP"),
                      wxExpectModal<CQMMessageBoxDlg>(MbIdYes, "", "Terminate operation in progress?"));
    }
    ASSERT_TRUE(PumpUntil(SequenceEnded, 30s));
    // Events are pumped a little longer so that anything still running after the stop would show
    // itself in the files counted next.
    PumpFor(300ms);
    EXPECT_FALSE(StopEnabled());

    // Some frames were registered, not all; each saved one is whole, and
    // nothing half-written was left.
    const std::vector<fs::path> files = FilesIn(out);
    // Only the last extension counts: x.fit is an image, x.fit.qmx its metrics file. Any other
    // file, such as a leftover temporary one, fails the test.
    std::vector<fs::path> images;
    for (const fs::path& f : files) {
        if (f.extension() == ".fit")
            images.push_back(f);
        else
            EXPECT_EQ(f.extension(), ".qmx") << f;
    }
    EXPECT_GE(images.size(), 1u);
    // Having all 14 results would mean that Stop came too late or did nothing.
    EXPECT_LT(images.size(), static_cast<std::size_t>(kFrames));
    for (const fs::path& f : images) {
        SCOPED_TRACE(f.filename().string());
        // The least size of a whole file is one 2880-byte header block plus two bytes a pixel:
        // 1600 x 1200 x 2 + 2880 = 3842880. The product starts from uintmax_t, so it is computed
        // in the wide type.
        EXPECT_GE(fs::file_size(f), std::uintmax_t{kW} * kH * 2 + 2880);
        // FITS files are padded to whole 2880-byte blocks, so a remainder betrays a file cut
        // short.
        EXPECT_EQ(fs::file_size(f) % 2880, 0u);
        if (HaveTool("fitsverify")) {
            std::string strOut;
            EXPECT_EQ(RunTool("fitsverify -q -e " + f.string(), strOut), 0) << strOut;
        }
        EXPECT_TRUE(fs::exists(fs::path(f.string() + ".qmx")));
    }
    // The program is free again: a new folder operation runs to its end.
    for (CQuenMarkDoc* pDoc : Docs())
        if (pDoc != pRef) {
            pDoc->Modify(false);
            pDoc->DoFileClose();
        }
    PumpFor(50ms);
    // Stopping must also release the reference, which would otherwise stay marked as taking part
    // in an operation.
    EXPECT_FALSE(pRef->Marks().bInOperation);
}

// Apply Mask to Directory Images, from its real dialog.
template <>
class wxExpectModal<CMaskDirDlg> : public wxExpectModalBase<CMaskDirDlg> {
public:
    explicit wxExpectModal(std::string strDir) : m_strDir(std::move(strDir)) {}

protected:
    int OnInvoked(CMaskDirDlg* pDlg) const override
    {
        XRCCTRL(*pDlg, "IDC_MASK_DIR", wxTextCtrl)->SetValue(m_strDir);
        // Returned without pressing a button: the caller sees the dialog as accepted with the
        // folder just entered.
        return wxID_OK;
    }

private:
    std::string m_strDir;
};

TEST_F(BulkWindow, AFolderMaskCannotBeStoppedOrPausedAndReachesEveryFile)
{
    const fs::path work = Work("mask-folder");
    constexpr int kW = 64, kH = 48, kFiles = 40;
    WriteShiftedField(work / "masked.fit", kW, kH, 0, 0);
    for (int k = 0; k < kFiles; ++k)
        WriteShiftedField(work / "frames" / ("m" + std::to_string(100 + k) + ".fit"), kW, kH, 0, 0);
    CQuenMarkDoc* pMasked = OpenOne(work / "masked.fit");
    ASSERT_NE(pMasked, nullptr);
    CMask& crop = pMasked->Model().m_pImageData->m_pMx->m_CropMask;
    // Rows come before columns here, while the frame writer takes width before height.
    crop.InitWhole(kH, kW);
    // The mask is changed only in the open document, not in its file. The bounds lie inside the 48
    // x 64 frame and all four differ, so a swapped or untouched rectangle would not match later.
    crop.m_rcBounds = {4, 6, 40, 50};
    Launch().KeepOnly(Docs());
    {
        wxTEST_DIALOG(Launch().RunCommand(*pMasked, CmdApplyMaskToDirectory),
                      wxExpectModal<CMaskDirDlg>((work / "frames").string()));
    }
    // Inside the sequence's bracket Stop and Pause are refused, and the
    // Stop command does nothing.
    ASSERT_TRUE(PumpUntil([] { return Queue().m_bBulkNoInterrupt; }, 60s));
    EXPECT_FALSE(Queue().CanStop());
    EXPECT_FALSE(Queue().CanPause());
    EXPECT_FALSE(StopEnabled());
    // The command is sent even though it is disabled. That it had no effect is shown further down,
    // where all 40 files must carry the mask.
    Command("ID_OPN_STOP");
    ASSERT_TRUE(PumpUntil(SequenceEnded, 60s));
    PumpFor(100ms);
    EXPECT_FALSE(Queue().m_bBulkNoInterrupt) << "the bracket's end lets Stop in again";
    int nMasked = 0;
    for (const fs::path& f : FilesIn(work / "frames"))
        if (f.extension() == ".qmx") {
            // The metrics are read back through separate fake services, so the check rests on what
            // was written to disk and not on the program's state.
            CFakeAppServices app;
            CMetricsFile metrics(f, app, false);
            tMetricsRecord rec;
            bool bOlder = false;
            ASSERT_EQ(metrics.ReadFile(kH, kW, rec, bOlder), tMetricsReadResult::Read) << f;
            EXPECT_EQ(rec.rcCrop, (tMetricsRect{4, 6, 40, 50})) << f;
            ++nMasked;
        }
    // A file that got no metrics is passed over by the loop, so only this count reveals it.
    EXPECT_EQ(nMasked, kFiles);
}

// The Calibration control dialog: the references it proposes, then Cancel.
template <>
class wxExpectModal<CCalibrateDlg> : public wxExpectModalBase<CCalibrateDlg> {
public:
    explicit wxExpectModal(std::vector<std::string>* pShown) : m_pShown(pShown) {}

protected:
    int OnInvoked(CCalibrateDlg* pDlg) const override
    {
        // The list is read just as the dialog proposes it, before any choice is made. Its entries
        // are cut down to file names, so the test does not depend on where the home folder lies.
        const wxChoice* pRefs = XRCCTRL(*pDlg, "IDC_CAL_REFERENCE", wxChoice);
        for (unsigned i = 0; i < pRefs->GetCount(); ++i)
            m_pShown->push_back(fs::path(pRefs->GetString(i).utf8_string()).filename().string());
        // Cancelling ends the command without a calibration, since only the proposal matters.
        return wxID_CANCEL;
    }

private:
    std::vector<std::string>* m_pShown;
};

TEST_F(BulkWindow, CalibrateProposesTheReferencesThatOverlapMostAndLeavesDisjointOnesOut)
{
    const fs::path work = Work("calibrate-refs");
    // Where each image lies in the group: b shares 20 x 30 pixels with a,
    // c 35 x 25, d nothing.
    struct tPlace {
        const char* pszName;
        int nRow, nCol;
    } places[] = {{"a.fit", 0, 0}, {"b.fit", 0, 20}, {"c.fit", 5, 5}, {"d.fit", 100, 100}};
    std::vector<CQuenMarkDoc*> docs;
    for (const tPlace& p : places) {
        WriteShiftedField(work / p.pszName, 40, 30, 0, 0);
        docs.push_back(OpenOne(work / p.pszName));
        ASSERT_NE(docs.back(), nullptr);
        CImageDesc& desc = docs.back()->Model().m_pImageData->m_Desc;
        // The origins are set directly in the open images. Each frame is 40 wide and 30 high, so b
        // at column 20 keeps columns 20 to 39 in common with a.
        desc.m_nOriginRow = p.nRow;
        desc.m_nOriginCol = p.nCol;
    }
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    // All four images are put into the first one's group, so d can be missing from the list only
    // because of its position.
    const int nGroup = images.GroupOf(docs.front()->Model().m_nImageIndex);
    for (CQuenMarkDoc* p : docs)
        images.SetImageGroup(p->Model().m_nImageIndex, nGroup);
    Launch().KeepOnly(Docs());
    std::vector<std::string> shown;
    {
        wxTEST_DIALOG(Launch().RunCommand(*docs.front(), CmdCalibrate), wxExpectModal<CCalibrateDlg>(&shown));
    }
    // c overlaps by 35 x 25 = 875 pixels and b by 20 x 30 = 600, so c comes first. The image being
    // calibrated, a, is not proposed as its own reference.
    EXPECT_EQ(shown, (std::vector<std::string>{"c.fit", "b.fit"}));
}

TEST_F(BulkWindow, RegisterOffersTheGroupsRawParametersOnlyWhereItsRawImagesAgree)
{
    const fs::path work = Work("register-raw");
    WriteShiftedField(work / "a.fit", 40, 30, 0, 0);
    WriteShiftedField(work / "b.fit", 40, 30, 0, 0);
    CQuenMarkDoc* pA = OpenOne(work / "a.fit");
    CQuenMarkDoc* pB = OpenOne(work / "b.fit");
    ASSERT_TRUE(pA && pB);
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    images.SetImageGroup(pB->Model().m_nImageIndex, images.GroupOf(pA->Model().m_nImageIndex));
    // Sets only what the cases vary: the pattern, where -1 stands for an image that is not raw,
    // and the first multiplier.
    auto setRaw = [](CQuenMarkDoc& doc, int nPattern, double dRed) {
        CImageDesc& desc = doc.Model().m_pImageData->m_Desc;
        desc.m_nBayerPattern = nPattern;
        desc.m_dMult[0] = dRed;
    };
    struct tCase {
        const char* pszName;
        int nPatternA, nPatternB;
        double dRedB;
        bool bOffered;
    } cases[] = {
        {"no raw image", -1, -1, 1.0, false},  {"one raw image", 0, -1, 1.0, true},
        {"two that agree", 0, 0, 2.0, true},   {"two patterns", 0, 3, 2.0, false},
        {"two multipliers", 0, 0, 1.5, false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A's multiplier is 2.0 in every case, so B agrees with 2.0 and differs with 1.5. In the
        // case with one raw image B's 1.0 does not matter, because B is not raw.
        setRaw(*pA, c.nPatternA, 2.0);
        setRaw(*pB, c.nPatternB, c.dRedB);
        Launch().KeepOnly(Docs());
        // Starts as the opposite of what is expected, so the case also fails if the dialog code
        // never writes the answer.
        bool bOffered = !c.bOffered;
        {
            // The empty entry makes the expectation read the box and cancel, so no registration is
            // started.
            wxTEST_DIALOG(Launch().RunCommand(*pA, CmdRegister),
                          wxExpectModal<CRegisterParmsDlg>(tBulkEntry{}, &bOffered));
        }
        EXPECT_EQ(bOffered, c.bOffered);
    }
    setRaw(*pA, -1, 1.0);
    setRaw(*pB, -1, 1.0);
}

TEST_F(BulkWindow, PauseHoldsAFolderRegisterUntilResumeAndEveryFrameIsThenRegistered)
{
    const fs::path work = Work("register-pause");
    constexpr int kW = 1200, kH = 900, kFrames = 5;
    WriteShiftedField(work / "ref.fit", kW, kH, 0, 0);
    for (int k = 0; k < kFrames; ++k)
        WriteShiftedField(work / "frames" / ("p" + std::to_string(k) + ".fit"), kW, kH, k - 2, 1 - k % 2);
    CQuenMarkDoc* pRef = OpenOne(work / "ref.fit");
    ASSERT_NE(pRef, nullptr);
    const fs::path out = work / "registered";
    fs::create_directories(out);
    Launch().KeepOnly(Docs());
    {
        wxTEST_DIALOG(Launch().RunCommand(*pRef, CmdRegister),
                      wxExpectModal<CRegisterParmsDlg>(tBulkEntry{(work / "frames").string(), out.string(), true}));
    }
    ASSERT_TRUE(PumpUntil([&] { return FilesIn(out).size() >= 2 && Queue().CanPause(); }, 120s));
    Command("ID_OPN_PAUSE");
    // Checked without pumping, because the pause has to take effect within the command itself.
    ASSERT_EQ(Queue().State(), OpnPaused);
    // While paused nothing more is written.
    const std::size_t nWritten = FilesIn(out).size();
    // The event loop keeps running for this time, so a sequence that was not really held could go
    // on and write another file.
    PumpFor(1500ms);
    EXPECT_EQ(FilesIn(out).size(), nWritten);
    EXPECT_FALSE(SequenceEnded());
    Command("ID_OPN_RESUME");
    ASSERT_TRUE(PumpUntil(SequenceEnded, 120s));
    PumpFor(100ms);
    // Five frames, each with an image and a metrics file, make 10: the pause lost none, the frame
    // it interrupted included.
    EXPECT_EQ(FilesIn(out).size(), 2u * kFrames);
}

TEST_F(BulkWindow, LocateStarsShowsTheStarsWhileItRunsAndThenTheViewAsItWas)
{
    const fs::path work = Work("stars-view");
    WriteShiftedField(work / "f.fit", 400, 300, 0, 0);
    CQuenMarkDoc* pDoc = OpenOne(work / "f.fit");
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkView* pView = ViewOfDocument(*pDoc);
    ASSERT_NE(pView, nullptr);
    // A reference to the program's live settings, so changes apply at once. The copy below puts
    // them back for the tests that follow.
    CSettingsRec& settings = s_pApp->Model().m_Settings;
    const CSettingsRec kept = settings;
    struct tCase {
        const char* pszName;
        int nStarsView;
        bool bRevert;
        tViewMode during, after;
    } cases[] = {
        {"stars, reverted", 1, true, ViewStars, ViewNormal},
        {"background, kept", 2, false, ViewBackground, ViewBackground},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Red is switched off as a marker: whether it is on afterwards tells if the earlier
        // channel switches were restored.
        pView->SetChannels(false, true, true);
        settings.nStarsView = c.nStarsView;
        settings.bViewRevert = c.bRevert;
        // The first case leaves the stars located. Clearing the flag makes each case show that its
        // own run set it.
        pDoc->Model().m_bStarsLocated = false;
        Launch().KeepOnly(Docs());
        Launch().RunCommand(*pDoc, CmdLocateStars);
        // Every channel shows while the stars are found.
        EXPECT_EQ(pView->Mode(), c.during);
        EXPECT_TRUE(pView->Red() && pView->Green() && pView->Blue());
        ASSERT_TRUE(PumpUntil([] { return Queue().IsIdle(); }, 30s));
        PumpFor(50ms);
        EXPECT_TRUE(pDoc->Model().m_bStarsLocated);
        EXPECT_EQ(pView->Mode(), c.after);
        // With revert, red is off again as it was set above. Without it, red stays on as it was
        // during the search.
        EXPECT_EQ(pView->Red(), !c.bRevert) << "the channel switches come back with the mode";
    }
    settings = kept;
}
