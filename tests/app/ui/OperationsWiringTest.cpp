// The image operations with a result image, run by the program itself in
// this process: the launches through CAppLaunch with the dialogs answered
// by the test, the operation queue, the workers, their done messages and
// the result documents.

#include "app/ui/AppLaunch.h"
#include "app/ui/MessageBoxDlg.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "imagedata/PixelFlags.h"
#include "operations/Combine.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/testing.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The program's message box in a test: it answers without showing, after
// checking its caption and (spaces aside, as the box wraps it) its text.
template <>
class wxExpectModal<CQMMessageBoxDlg> : public wxExpectModalBase<CQMMessageBoxDlg> {
public:
    explicit wxExpectModal(int nAnswer, std::string strCaption = {}, std::string strText = {})
        : m_nAnswer(nAnswer), m_strCaption(std::move(strCaption)), m_strText(std::move(strText))
    {
    }

protected:
    int OnInvoked(CQMMessageBoxDlg* pDlg) const override
    {
        auto squeeze = [](std::string str) {
            std::erase_if(str, [](char ch) { return ch == ' ' || ch == '\n'; });
            return str;
        };
        std::string strShown;
        for (const std::string& strLine : pDlg->Lines())
            strShown += strLine;
        if (!m_strCaption.empty()) {
            EXPECT_EQ(pDlg->GetTitle().utf8_string(), m_strCaption);
        }
        if (!m_strText.empty()) {
            EXPECT_NE(squeeze(strShown).find(squeeze(m_strText)), std::string::npos) << strShown;
        }
        return m_nAnswer;
    }

private:
    int m_nAnswer;
    std::string m_strCaption, m_strText;
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The dialogs of the launches, answered by the test; a dialog without an
// answer is cancelled.
class CTestDialogs : public ILaunchDialogs {
public:
    std::function<bool(ILaunchDoc&, tCalibrateAnswer&)> calibrate;
    std::function<bool(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tCombineAnswer&)> combine;
    std::function<bool(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tMergeAnswer&)> merge;
    std::function<bool(ILaunchDoc&, tCropPadAnswer&)> cropPad;
    std::function<bool(tRotateFlipAnswer&)> rotateFlip;

    bool Calibrate(ILaunchDoc& doc, tCalibrateAnswer& a) override { return calibrate && calibrate(doc, a); }
    bool Combine(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer& a) override
    {
        return combine && combine(doc, candidates, a);
    }
    bool Merge(ILaunchDoc& doc, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a) override
    {
        return merge && merge(doc, candidates, a);
    }
    bool CropPad(ILaunchDoc& doc, tCropPadAnswer& a) override { return cropPad && cropPad(doc, a); }
    bool Preprocess(ILaunchDoc&, tPreprocessAnswer&) override { return false; }
    bool RotateFlip(tRotateFlipAnswer& a) override { return rotateFlip && rotateFlip(a); }
    bool MaskDir(const std::string&, int, tMaskDirAnswer&) override { return false; }
    bool Register(ILaunchDoc&, tRegisterAnswer&) override { return false; }
};

// The sample of frame k at (row, column): a slope and a level of its own.
std::uint16_t FrameSample(int k, int nRow, int nCol)
{
    return static_cast<std::uint16_t>(1000 * (k + 1) + 7 * nRow + 3 * nCol + (nRow * nCol) % 11);
}

constexpr int kWidth = 48;
constexpr int kHeight = 36;
constexpr int kLargeWidth = 2400;
constexpr int kLargeHeight = 1800;

// The program, started in this process with the test's HOME, shared by the
// suite's tests; each test closes the images it opened.
class OperationsWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pTestApp = wxApp::GetInstance();
        s_pApp = new CQuenMarkApp({});
        // The test program's own application stays the one wx runs.
        wxApp::SetInstance(s_pTestApp);
        s_bUp = s_pApp->OnInit();
        if (s_bUp)
            PumpFor(200ms);
        s_Files = fs::path(TestHome()) / "operations-wiring";
        fs::create_directories(s_Files);
        for (int k = 0; k < 3; ++k)
            WriteGrey16Fits(s_Files / ("frame" + std::to_string(k) + ".fit"), kWidth, kHeight, [k](std::size_t i) {
                return FrameSample(k, static_cast<int>(i / kWidth), static_cast<int>(i % kWidth));
            });
        // Frames that take the workers a while.
        for (int k = 0; k < 3; ++k)
            WriteGrey16Fits(s_Files / ("large" + std::to_string(k) + ".fit"), kLargeWidth, kLargeHeight,
                            [k](std::size_t i) {
                                return FrameSample(k, static_cast<int>(i / kLargeWidth),
                                                   static_cast<int>(i % kLargeWidth));
                            });
    }
    static void TearDownTestSuite()
    {
        if (s_bUp)
            s_pApp->Finish();
        // The program's object is left, shut down: an application object
        // deleted while another one runs takes wx's state with it.
        s_pApp = nullptr;
        wxApp::SetInstance(s_pTestApp);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_bUp) << "the program did not start";
        Launch().SetDialogs(&m_Dialogs);
    }
    void TearDown() override
    {
        if (!s_bUp)
            return;
        PumpUntil([] { return Queue().IsIdle(); });
        Launch().SetDialogs(nullptr);
        for (CQuenMarkDoc* pDoc : Docs()) {
            pDoc->Modify(false);
            pDoc->DoFileClose();
        }
        PumpFor(50ms);
    }

    static CAppLaunch& Launch() { return *s_pApp->Launch(); }
    static COpnQueue& Queue() { return *s_pApp->OperationQueue(); }
    static std::vector<CQuenMarkDoc*> Docs() { return s_pApp->DocManager()->Documents(); }
    static IImagesArray& Images() { return *s_pApp->DocManager()->Services().pImages; }

    // Opens the generated frames (the large ones, else the small ones), all
    // in the first one's group.
    std::vector<CQuenMarkDoc*> OpenFrames(bool bLarge = false)
    {
        std::vector<std::string> paths;
        for (int k = 0; k < 3; ++k)
            paths.push_back((s_Files / ((bLarge ? "large" : "frame") + std::to_string(k) + ".fit")).string());
        const std::size_t nCount = paths.size();
        std::vector<CQuenMarkDoc*> docs;
        for (wxDocument* p : s_pApp->DocManager()->OpenFiles(paths))
            docs.push_back(dynamic_cast<CQuenMarkDoc*>(p));
        EXPECT_EQ(docs.size(), nCount);
        EXPECT_TRUE(PumpUntil([&] {
            return std::all_of(docs.begin(), docs.end(), [](CQuenMarkDoc* p) { return p && p->Model().m_bImageLoaded; });
        }));
        const int nGroup = Images().GroupOf(docs.front()->Model().m_nImageIndex);
        for (CQuenMarkDoc* p : docs)
            Images().SetImageGroup(p->Model().m_nImageIndex, nGroup);
        return docs;
    }

    // Runs the command on the document and waits until the queue is idle
    // and the results that failed have gone; the documents made.
    std::vector<CQuenMarkDoc*> Run(CQuenMarkDoc& doc, tOpnCommand cmd)
    {
        const std::vector<CQuenMarkDoc*> before = Docs();
        Launch().KeepOnly(before);
        Launch().RunCommand(doc, cmd);
        EXPECT_TRUE(PumpUntil([] { return Queue().IsIdle(); }, 20s));
        PumpFor(50ms);
        std::vector<CQuenMarkDoc*> made;
        for (CQuenMarkDoc* p : Docs())
            if (std::find(before.begin(), before.end(), p) == before.end())
                made.push_back(p);
        return made;
    }

    // Answers Combine with all candidates, averaged over their union.
    void CombineAll()
    {
        m_Dialogs.combine = [](ILaunchDoc&, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer& a) {
            a.sources = candidates;
            a.weights.assign(candidates.size(), 1.0);
            a.nFunction = CombineAverage;
            a.nDimMode = 2;
            a.nChannels = 1;
            a.nBits = 16;
            a.rect = candidates.front()->DataRect();
            return true;
        };
    }

    static unsigned Sample(const CImageData& image, int nRow, int nCol, int nChannel = 0)
    {
        unsigned v[3] = {0, 0, 0};
        image.m_pMx->GetPixelInts(nRow, nCol, v, MXF_RGB, 0);
        return v[image.m_Desc.m_nChannels >= 3 ? 2 - nChannel : 0];
    }

    CTestDialogs m_Dialogs;
    static wxAppConsole* s_pTestApp;
    static CQuenMarkApp* s_pApp;
    static bool s_bUp;
    static fs::path s_Files;
};

wxAppConsole* OperationsWiring::s_pTestApp = nullptr;
CQuenMarkApp* OperationsWiring::s_pApp = nullptr;
bool OperationsWiring::s_bUp = false;
fs::path OperationsWiring::s_Files;

TEST_F(OperationsWiring, CombineMakesTheResultTheDisplayFreeWorkerMakes)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    CombineAll();
    const std::vector<CQuenMarkDoc*> made = Run(*frames[0], CmdCombine);
    ASSERT_EQ(made.size(), 1u);
    CQuenMarkDoc& result = *made.front();
    const CQuenMarkDocModel& m = result.Model();
    ASSERT_TRUE(m.m_pImageData);
    const CImageData& image = *m.m_pImageData;
    EXPECT_EQ(image.m_Desc.m_nWidth, kWidth);
    EXPECT_EQ(image.m_Desc.m_nHeight, kHeight);
    EXPECT_EQ(image.m_nLastReadyRow.load(), kHeight - 1);
    // A new image that can be saved, and that no longer counts as in work.
    EXPECT_TRUE(result.IsModified());
    EXPECT_FALSE(m.m_bInOperation);

    // The same job run without the program gives the same samples.
    CQuenMarkDocData reference;
    reference.m_pImageData = std::make_unique<CImageData>(1, &image.m_Desc, tCoreSettings{});
    reference.m_OpnParms = m.m_OpnParms;
    std::vector<const CQuenMarkDocData*> sources;
    for (CQuenMarkDoc* p : frames)
        sources.push_back(&p->Model());
    const tCombineJob job = MakeCombineJob(reference, sources);
    CFakeAppServices app;
    CRecordingMsgSink sink;
    tOpnThreadParms parms;
    parms.m_pTarget = &sink;
    parms.m_nTargetId = 1;
    parms.m_pApp = &app;
    parms.m_nProcessors = 2;
    parms.ResetForStart(false);
    ASSERT_EQ(Combine(parms, job), OpnOk);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            ASSERT_EQ(Sample(image, r, c), Sample(*reference.m_pImageData, r, c)) << r << ", " << c;
            // The average of the three frames.
            const unsigned nSum = FrameSample(0, r, c) + FrameSample(1, r, c) + FrameSample(2, r, c);
            ASSERT_EQ(Sample(image, r, c), nSum / 3) << r << ", " << c;
        }
}

TEST_F(OperationsWiring, CombineAgainAsksBeforeRedoingAndNoBringsTheEarlierResultBack)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    CombineAll();
    const std::vector<CQuenMarkDoc*> first = Run(*frames[0], CmdCombine);
    ASSERT_EQ(first.size(), 1u);
    {
        // The history knows the result: the question comes, and No makes
        // nothing new.
        wxTEST_DIALOG(EXPECT_TRUE(Run(*frames[0], CmdCombine).empty()),
                      wxExpectModal<CQMMessageBoxDlg>(MbIdNo, "Combine", "This Combine operation has already been done. Redo?"));
    }
    {
        wxTEST_DIALOG(EXPECT_EQ(Run(*frames[0], CmdCombine).size(), 1u),
                      wxExpectModal<CQMMessageBoxDlg>(MbIdYes, "Combine", "This Combine operation has already been done. Redo?"));
    }
}

TEST_F(OperationsWiring, StopDuringCombineLeavesNoResultAndAnEmptyQueue)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames(true);
    CombineAll();
    const std::vector<CQuenMarkDoc*> before = Docs();
    Launch().KeepOnly(before);
    // The worker is held at its first step, then stopped as the Stop
    // command does, the user agreeing.
    Launch().RunCommand(*frames[0], CmdCombine);
    Queue().PauseOperation();
    ASSERT_FALSE(Queue().IsIdle());
    {
        wxTEST_DIALOG(Queue().OnStop(), wxExpectModal<CQMMessageBoxDlg>(MbIdYes, "", "Terminate operation in progress?"));
    }
    EXPECT_TRUE(PumpUntil([] { return Queue().IsIdle(); }));
    EXPECT_TRUE(PumpUntil([&] { return Docs().size() == before.size(); }, 5s));
    EXPECT_EQ(Docs(), before);
    EXPECT_EQ(Queue().Control().Count(), 0u);
    // The sources are left as they were, free for the next operation.
    for (CQuenMarkDoc* p : frames) {
        EXPECT_FALSE(p->Marks().bInOperation);
        EXPECT_FALSE(p->Marks().bCloseAfterOpn);
    }
    CombineAll();
    EXPECT_EQ(Run(*frames[0], CmdCombine).size(), 1u);
}

// What a result looks like: its size, its samples (result i at row,
// column, channel) and what else its document must show.
struct tResultCase {
    const char* pszName;
    bool bColourSource;    // the operation runs on the colour frame
    tOpnCommand cmd;
    std::function<void(CTestDialogs&)> answer;
    std::size_t nResults;
    int nWidth, nHeight, nChannels;
    std::function<unsigned(std::size_t, int, int, int)> sample;
    std::function<void(const std::vector<CQuenMarkDoc*>&)> check;
};

// A 16-bit colour FITS file: three planes, red, green, blue.
void WriteColourFits(const fs::path& path)
{
    std::string header;
    for (const std::string& strCard : {std::string("SIMPLE  =                    T"),
                                       std::string("BITPIX  =                   16"),
                                       std::string("NAXIS   =                    3"),
                                       std::string("NAXIS1  =                   48"),
                                       std::string("NAXIS2  =                   36"),
                                       std::string("NAXIS3  =                    3"), std::string("END")}) {
        std::string str = strCard;
        str.resize(80, ' ');
        header += str;
    }
    header.resize(2880, ' ');
    std::string data;
    for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) {
                const std::uint16_t v = FrameSample(ch, r, c);
                data += static_cast<char>(v >> 8);
                data += static_cast<char>(v & 0xFF);
            }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    std::ofstream(path, std::ios::binary) << header << data;
}

TEST_F(OperationsWiring, EachOperationMakesItsResultDocument)
{
    WriteColourFits(s_Files / "colour.fit");
    const tResultCase cases[] = {
        {"crop to a rectangle", false, CmdCropPad,
         [](CTestDialogs& d) {
             d.cropPad = [](ILaunchDoc&, tCropPadAnswer& a) {
                 a.nMode = 1;
                 a.target = {5, 4, 20, 30};
                 return true;
             };
         },
         1, 30, 20, 1, [](std::size_t, int r, int c, int) { return FrameSample(0, r + 5, c + 4); }, nullptr},
        {"rotate a quarter turn", false, CmdRotateFlip,
         [](CTestDialogs& d) {
             d.rotateFlip = [](tRotateFlipAnswer& a) {
                 a.nAngle = 1;
                 return true;
             };
         },
         1, kHeight, kWidth, 1,
         // Clockwise: result (i, j) is source (height - 1 - j, i).
         [](std::size_t, int r, int c, int) { return FrameSample(0, kHeight - 1 - c, r); }, nullptr},
        {"rotate half a turn and flip", false, CmdRotateFlip,
         [](CTestDialogs& d) {
             d.rotateFlip = [](tRotateFlipAnswer& a) {
                 a.nAngle = 2;
                 a.bFlip = true;
                 return true;
             };
         },
         1, kWidth, kHeight, 1, [](std::size_t, int r, int c, int) { return FrameSample(0, kHeight - 1 - r, c); },
         nullptr},
        {"merge to colour", false, CmdMergeToRGB,
         [](CTestDialogs& d) {
             d.merge = [](ILaunchDoc&, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a) {
                 for (std::size_t i = 0; i < 3; ++i)
                     a.rgb[i] = candidates[i];
                 a.nBits = 16;
                 a.rect = candidates.front()->DataRect();
                 return true;
             };
         },
         1, kWidth, kHeight, 3, [](std::size_t, int r, int c, int ch) { return FrameSample(ch, r, c); }, nullptr},
        {"calibrate against another frame", false, CmdCalibrate,
         [this](CTestDialogs& d) {
             d.calibrate = [](ILaunchDoc& doc, tCalibrateAnswer& a) {
                 a.nSelection = 0;
                 a.references = Launch().GroupDocs(doc.GroupId(), &doc);
                 a.pReference = a.references.at(0);
                 return true;
             };
         },
         1, kWidth, kHeight, 1, nullptr,
         [](const std::vector<CQuenMarkDoc*>& made) { EXPECT_TRUE(made.front()->Model().m_bCalibrated); }},
        {"split by colour", true, CmdSplitByColor, [](CTestDialogs&) {}, 3, kWidth, kHeight, 1, nullptr,
         [](const std::vector<CQuenMarkDoc*>& made) {
             // Each colour plane is one of the results.
             for (int ch = 0; ch < 3; ++ch) {
                 const auto n = std::count_if(made.begin(), made.end(), [ch](CQuenMarkDoc* p) {
                     for (int r = 0; r < kHeight; ++r)
                         for (int c = 0; c < kWidth; ++c)
                             if (Sample(*p->Model().m_pImageData, r, c) != FrameSample(ch, r, c))
                                 return false;
                     return true;
                 });
                 EXPECT_EQ(n, 1) << "plane " << ch;
             }
         }},
    };
    for (const tResultCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<CQuenMarkDoc*> frames = OpenFrames();
        if (c.bColourSource) {
            const auto opened = s_pApp->DocManager()->OpenFiles({(s_Files / "colour.fit").string()});
            ASSERT_EQ(opened.size(), 1u);
            frames.insert(frames.begin(), dynamic_cast<CQuenMarkDoc*>(opened.front()));
            ASSERT_TRUE(PumpUntil([&] { return frames.front()->Model().m_bImageLoaded; }));
        }
        m_Dialogs = CTestDialogs{};
        c.answer(m_Dialogs);
        const std::vector<CQuenMarkDoc*> made = Run(*frames[0], c.cmd);
        ASSERT_EQ(made.size(), c.nResults);
        for (std::size_t i = 0; i < made.size(); ++i) {
            const CQuenMarkDocModel& m = made[i]->Model();
            ASSERT_TRUE(m.m_pImageData);
            const CImageData& image = *m.m_pImageData;
            EXPECT_EQ(image.m_Desc.m_nWidth, c.nWidth);
            EXPECT_EQ(image.m_Desc.m_nHeight, c.nHeight);
            EXPECT_EQ(image.m_Desc.m_nChannels, c.nChannels);
            EXPECT_TRUE(made[i]->IsModified());
            EXPECT_FALSE(m.m_bInOperation);
            if (c.sample) {
                for (int r = 0; r < c.nHeight; ++r)
                    for (int col = 0; col < c.nWidth; ++col)
                        for (int ch = 0; ch < c.nChannels; ++ch)
                            ASSERT_EQ(Sample(image, r, col, ch), c.sample(i, r, col, ch)) << r << ", " << col;
            }
        }
        if (c.check)
            c.check(made);
        TearDown();
        SetUp();
    }
}

}  // namespace
