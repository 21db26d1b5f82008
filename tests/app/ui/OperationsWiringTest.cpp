// The image operations with a result image, run by the program itself in
// this process: the launches through CAppLaunch with the dialogs answered
// by the test, the operation queue, the workers, their done messages and
// the result documents.

#include "app/ui/AppLaunch.h"
#include "app/ui/AppMenus.h"
#include "tests/support/MsgRecorders.h"
#include "app/ui/MessageBoxDlg.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/MetricsFile.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "imagedata/PixelFlags.h"
#include "operations/Combine.h"
#include "operations/Split.h"
#include "tests/app/ui/ExpectMessageBox.h"
#include "tests/app/ui/PropertiesRead.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/mdi.h>
#include <wx/modalhook.h>
#include <wx/testing.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The dialogs of the launches, answered by the test; a dialog without an
// answer is cancelled.
class CTestDialogs : public ILaunchDialogs {
public:
    // An empty function means Cancel: each override below tests it first and returns false without
    // a call. A test therefore sets only the dialogs it expects to come up.
    std::function<bool(ILaunchDoc&, tCalibrateAnswer&)> calibrate;
    std::function<bool(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tCombineAnswer&)> combine;
    std::function<bool(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tMergeAnswer&)> merge;
    std::function<bool(ILaunchDoc&, tCropPadAnswer&)> cropPad;
    std::function<bool(tRotateFlipAnswer&)> rotateFlip;
    std::function<bool(ILaunchDoc&, tPreprocessAnswer&)> preprocess;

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
    bool Preprocess(ILaunchDoc& frame, tPreprocessAnswer& a) override { return preprocess && preprocess(frame, a); }
    bool RotateFlip(tRotateFlipAnswer& a) override { return rotateFlip && rotateFlip(a); }
    // No test here answers this dialog or the next one, so both simply cancel.
    bool MaskDir(const std::string&, int, tMaskDirAnswer&) override { return false; }
    bool Register(ILaunchDoc&, tRegisterAnswer&) override { return false; }
};

// The sample of frame k at (row, column): a slope and a level of its own.
std::uint16_t FrameSample(int k, int nRow, int nCol)
{
    // For frame 1 at row 2, column 3 this is 2000 + 14 + 9 + 6 = 2029. In a small frame the slope
    // adds at most 245 + 141 + 10 = 396, less than the 1000 between frames, so a sample shows
    // which frame it came from. The largest value, in a large frame 2, stays within 22800 and so
    // fits a signed 16-bit FITS sample.
    return static_cast<std::uint16_t>(1000 * (k + 1) + 7 * nRow + 3 * nCol + (nRow * nCol) % 11);
}

// Width and height differ so that a result with its axes exchanged has the wrong size.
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
        // Read before the program's object is made, because the constructor of a wx application
        // registers the new object as the current instance.
        s_pTestApp = wxApp::GetInstance();
        s_pApp = new CQuenMarkApp({});
        // The test program's own application stays the one wx runs.
        wxApp::SetInstance(s_pTestApp);
        s_bUp = s_pApp->OnInit();
        // Gives the events queued during start-up time to run before the first test.
        if (s_bUp)
            PumpFor(200ms);
        s_Files = fs::path(TestHome()) / "operations-wiring";
        fs::create_directories(s_Files);
        for (int k = 0; k < 3; ++k)
            WriteGrey16Fits(s_Files / ("frame" + std::to_string(k) + ".fit"), kWidth, kHeight, [k](std::size_t i) {
                // The writer counts samples row by row, so i / kWidth is the row and i % kWidth
                // the column.
                return FrameSample(k, static_cast<int>(i / kWidth), static_cast<int>(i % kWidth));
            });
        // Frames too small to calibrate one against the other.
        for (int k = 0; k < 2; ++k)
            WriteGrey16Fits(s_Files / ("tiny" + std::to_string(k) + ".fit"), 20, 20, [k](std::size_t i) {
                return FrameSample(k, static_cast<int>(i / 20), static_cast<int>(i % 20));
            });
    }
    static void TearDownTestSuite()
    {
        // Finish is called only for a program that came up.
        if (s_bUp)
            s_pApp->Finish();
        // The program's object is left, shut down: an application object
        // deleted while another one runs takes wx's state with it.
        s_pApp = nullptr;
        wxApp::SetInstance(s_pTestApp);
    }

    void SetUp() override
    {
        // When this fails, gtest skips the test body but still calls TearDown, which is why
        // TearDown looks at s_bUp too.
        ASSERT_TRUE(s_bUp) << "the program did not start";
        Launch().SetDialogs(&m_Dialogs);
    }
    void TearDown() override
    {
        if (!s_bUp)
            return;
        // Comes first: a launch still under way could ask the dialogs, which are a member of this
        // fixture and end with it. The pointer is taken back only once the queue is idle.
        PumpUntil([] { return Queue().IsIdle(); });
        Launch().SetDialogs(nullptr);
        // Docs returns a vector of its own, so closing documents inside the loop does not disturb
        // the iteration.
        for (CQuenMarkDoc* pDoc : Docs()) {
            // An unmodified document closes without asking whether to save it; that question would
            // block a test with nobody to answer.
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
        // SetUpTestSuite writes only the frame files. The large ones are written by the test that
        // asks for them, before it calls this.
        for (int k = 0; k < 3; ++k)
            paths.push_back((s_Files / ((bLarge ? "large" : "frame") + std::to_string(k) + ".fit")).string());
        const std::size_t nCount = paths.size();
        std::vector<CQuenMarkDoc*> docs;
        for (wxDocument* p : s_pApp->DocManager()->OpenFiles(paths))
            docs.push_back(dynamic_cast<CQuenMarkDoc*>(p));
        EXPECT_EQ(docs.size(), nCount);
        // OpenFiles may return before the pixels are in, so events are pumped until each image is
        // loaded. The test for null covers a document that failed the cast.
        EXPECT_TRUE(PumpUntil([&] {
            return std::all_of(docs.begin(), docs.end(),
                               [](CQuenMarkDoc* p) { return p && p->Model().m_bImageLoaded; });
        }));
        const int nGroup = Images().GroupOf(docs.front()->Model().m_nImageIndex);
        // The dialogs are offered candidates of one group, so the frames have to share one before
        // a command runs.
        for (CQuenMarkDoc* p : docs)
            Images().SetImageGroup(p->Model().m_nImageIndex, nGroup);
        return docs;
    }

    static CQuenMarkDoc* OpenOne(const fs::path& path)
    {
        const auto opened = s_pApp->DocManager()->OpenFiles({path.string()});
        // Null unless exactly one document came back; the caller also gets null when the image
        // does not finish loading in time.
        auto* pDoc = opened.size() == 1 ? dynamic_cast<CQuenMarkDoc*>(opened.front()) : nullptr;
        if (pDoc != nullptr && !PumpUntil([pDoc] { return pDoc->Model().m_bImageLoaded; }))
            return nullptr;
        return pDoc;
    }

    // Runs the command on the document and waits until the queue is idle
    // and the results that failed have gone; the documents made.
    std::vector<CQuenMarkDoc*> Run(CQuenMarkDoc& doc, tOpnCommand cmd)
    {
        // What a command made is found by difference: the documents open afterwards that are not
        // in this list. A result that failed and was removed meanwhile is therefore not counted.
        const std::vector<CQuenMarkDoc*> before = Docs();
        Launch().KeepOnly(before);
        Launch().RunCommand(doc, cmd);
        // The launch only queues the work. The workers report back through messages, so the loop
        // has to be pumped for the operation to finish.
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
        // Equal weights make a plain average. The candidates are taken over as offered, so the
        // result also depends on the launch offering the right ones.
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
        // For a colour image the samples come back blue first, so red, channel 0, is v[2] and
        // blue, channel 2, is v[0]. A grey image has its one value in v[0], whatever channel is
        // asked for.
        unsigned v[3] = {0, 0, 0};
        image.m_pMx->GetPixelInts(nRow, nCol, v, MXF_RGB, 0);
        return v[image.m_Desc.m_nChannels >= 3 ? 2 - nChannel : 0];
    }

    // Belongs to a single test, unlike the static members below, which the whole suite shares.
    CTestDialogs m_Dialogs;
    static wxAppConsole* s_pTestApp;
    static CQuenMarkApp* s_pApp;
    // Whether OnInit succeeded. SetUp fails each test when it did not, before anything touches the
    // program's objects.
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
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(made.size(), 1u);
    CQuenMarkDoc& result = *made.front();
    const CQuenMarkDocModel& m = result.Model();
    ASSERT_TRUE(m.m_pImageData);
    const CImageData& image = *m.m_pImageData;
    EXPECT_EQ(image.m_Desc.m_nWidth, kWidth);
    EXPECT_EQ(image.m_Desc.m_nHeight, kHeight);
    // Rows are counted from 0, so a finished image has 35 as its last ready row, not 36.
    EXPECT_EQ(image.m_nLastReadyRow.load(), kHeight - 1);
    // A new image that can be saved, and that no longer counts as in work.
    EXPECT_TRUE(result.IsModified());
    EXPECT_FALSE(m.m_bInOperation);

    // The same job run without the program gives the same samples.
    CQuenMarkDocData reference;
    // The reference starts from the description and the operation parameters of the program's own
    // result, so the job built below works from the same input and only the way of running it
    // differs.
    reference.m_pImageData = std::make_unique<CImageData>(1, &image.m_Desc, tCoreSettings{});
    reference.m_OpnParms = m.m_OpnParms;
    std::vector<const CQuenMarkDocData*> sources;
    for (CQuenMarkDoc* p : frames)
        sources.push_back(&p->Model());
    const tCombineJob job = MakeCombineJob(reference, sources);
    CFakeAppServices app;
    // Takes the messages that the worker sends as it runs, in the place of the program's window.
    CRecordingMsgSink sink;
    tOpnThreadParms parms;
    parms.m_pTarget = &sink;
    parms.m_nTargetId = 1;
    parms.m_pApp = &app;
    parms.m_nProcessors = 2;
    parms.ResetForStart(false);
    // Called directly on this thread, so the reference is complete when it returns and needs no
    // pumping.
    ASSERT_EQ(Combine(parms, job), OpnOk);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
            ASSERT_EQ(Sample(image, r, c), Sample(*reference.m_pImageData, r, c)) << r << ", " << c;
            // The average of the three frames.
            const unsigned nSum = FrameSample(0, r, c) + FrameSample(1, r, c) + FrameSample(2, r, c);
            // The three samples are 1000, 2000 and 3000 plus one common slope s, so the sum is
            // 6000 + 3s and the division is exact: the average is 2000 + s, and no rounding rule
            // comes into play.
            ASSERT_EQ(Sample(image, r, c), nSum / 3) << r << ", " << c;
        }
}

TEST_F(OperationsWiring, CombineAgainAsksBeforeRedoing)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    CombineAll();
    // This result stays open for the whole test; it is what makes both later runs ask.
    const std::vector<CQuenMarkDoc*> first = Run(*frames[0], CmdCombine);
    ASSERT_EQ(first.size(), 1u);
    {
        // The history knows the result: the question comes, and No makes
        // nothing new.
        wxTEST_DIALOG(
            EXPECT_TRUE(Run(*frames[0], CmdCombine).empty()),
            wxExpectModal<CQMMessageBoxDlg>(MbIdNo, "Combine", "This Combine operation has already been done. Redo?"));
    }
    {
        // Yes runs the same command to the end and adds a second result next to the first.
        wxTEST_DIALOG(
            EXPECT_EQ(Run(*frames[0], CmdCombine).size(), 1u),
            wxExpectModal<CQMMessageBoxDlg>(MbIdYes, "Combine", "This Combine operation has already been done. Redo?"));
    }
}

TEST_F(OperationsWiring, StopDuringCombineLeavesNoResultAndAnEmptyQueue)
{
    // Frames that take the workers a while.
    for (int k = 0; k < 3; ++k)
        WriteGrey16Fits(s_Files / ("large" + std::to_string(k) + ".fit"), kLargeWidth, kLargeHeight,
                        [k](std::size_t i) {
                            return FrameSample(k, static_cast<int>(i / kLargeWidth), static_cast<int>(i % kLargeWidth));
                        });
    // Opened only after the files above are written.
    const std::vector<CQuenMarkDoc*> frames = OpenFrames(true);
    CombineAll();
    const std::vector<CQuenMarkDoc*> before = Docs();
    Launch().KeepOnly(before);
    // The worker is held at its first step, then stopped as the Stop
    // command does, the user agreeing.
    Launch().RunCommand(*frames[0], CmdCombine);
    Queue().PauseOperation();
    // An idle queue here would mean that the combine had finished before it could be stopped, and
    // the rest of the test would show nothing.
    ASSERT_FALSE(Queue().IsIdle());
    {
        wxTEST_DIALOG(Queue().OnStop(),
                      wxExpectModal<CQMMessageBoxDlg>(MbIdYes, "", "Terminate operation in progress?"));
    }
    EXPECT_TRUE(PumpUntil([] { return Queue().IsIdle(); }));
    // The unfinished result document may go a little after the queue has become idle, so its
    // removal is waited for separately.
    EXPECT_TRUE(PumpUntil([&] { return Docs().size() == before.size(); }, 5s));
    // Compares the documents themselves and their order, not just their number.
    EXPECT_EQ(Docs(), before);
    EXPECT_EQ(Queue().Control().Count(), 0u);
    // The sources are left as they were, free for the next operation.
    for (CQuenMarkDoc* p : frames) {
        EXPECT_FALSE(p->Marks().bInOperation);
        EXPECT_FALSE(p->Marks().bCloseAfterOpn);
    }
    CombineAll();
    // No dialog is expected around this run: a stopped combine must not count as done, or the
    // question about redoing it would come up here.
    EXPECT_EQ(Run(*frames[0], CmdCombine).size(), 1u);
}

// Locate Stars stopped by the user puts back the stars mask the image had
// before it was queued (and leaves an image without one without one).
TEST_F(OperationsWiring, StoppedLocateStarsGivesBackTheStarsMask)
{
    const fs::path path = s_Files / "stars-large.fit";
    WriteGrey16Fits(path, kLargeWidth, kLargeHeight, [](std::size_t i) {
        return FrameSample(0, static_cast<int>(i / kLargeWidth), static_cast<int>(i % kLargeWidth));
    });
    for (bool bMask : {true, false}) {
        SCOPED_TRACE(bMask ? "with a stars mask" : "without one");
        CQuenMarkDoc* pDoc = OpenOne(path);
        ASSERT_NE(pDoc, nullptr);
        CImageData& image = *pDoc->Model().m_pImageData;
        CStarsMask& mask = image.m_StarsMask;
        // The mask object is there in both passes; m_bHasStarsMask alone says whether the image
        // counts as having one.
        mask.InitEmpty(kLargeHeight, kLargeWidth);
        // Rows 10 to 1789 get the values 100, 900, 1200 and 2300, while the ten rows at the top
        // and bottom stay empty, so a mask put back in part or at the wrong rows is noticed.
        if (bMask)
            for (int r = 10; r < kLargeHeight - 10; ++r)
                mask[r] = {100, 900, 1200, kLargeWidth - 100};
        image.m_bHasStarsMask = bMask;
        // Copies of the rows, taken before the launch, because the operation works on the image's
        // own mask.
        std::vector<CMask::tSpanList> before;
        for (int r = 0; r < kLargeHeight; ++r)
            before.push_back(mask[r]);

        Launch().RunCommand(*pDoc, CmdLocateStars);
        // Holds the worker so that the stop comes while the operation is still in the queue.
        Queue().PauseOperation();
        ASSERT_FALSE(Queue().IsIdle());
        {
            wxTEST_DIALOG(Queue().OnStop(),
                          wxExpectModal<CQMMessageBoxDlg>(MbIdYes, "", "Terminate operation in progress?"));
        }
        EXPECT_TRUE(PumpUntil([] { return Queue().IsIdle(); }));
        EXPECT_EQ(image.m_bHasStarsMask, bMask);
        // Once the mask is put back, the spare copy must be gone as well, or a later operation
        // would start with a stale one.
        EXPECT_FALSE(mask.HasBackup());
        EXPECT_FALSE(pDoc->Model().m_bStarsLocated);
        for (int r = 0; r < kLargeHeight; ++r)
            ASSERT_EQ(mask[r], before[static_cast<std::size_t>(r)]) << "row " << r;
        // Both passes open the same path, and a file that is already open is only brought to the
        // front. Without this close the second pass would get the document, and the mask, of the
        // first.
        pDoc->Modify(false);
        pDoc->DoFileClose();
        PumpFor(50ms);
    }
}

// A 16-bit colour FITS file: three planes, red, green, blue.
void WriteColourFits(const fs::path& path)
{
    std::string header;
    // The sizes are written out as text, 48 by 36, and must be changed together with kWidth and
    // kHeight.
    for (const std::string& strCard :
         {std::string("SIMPLE  =                    T"), std::string("BITPIX  =                   16"),
          std::string("NAXIS   =                    3"), std::string("NAXIS1  =                   48"),
          std::string("NAXIS2  =                   36"), std::string("NAXIS3  =                    3"),
          std::string("END")}) {
        std::string str = strCard;
        // A FITS header is made of cards of exactly 80 characters with no line ends, and its block
        // is filled with blanks up to 2880 bytes.
        str.resize(80, ' ');
        header += str;
    }
    header.resize(2880, ' ');
    std::string data;
    for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) {
                const std::uint16_t v = FrameSample(ch, r, c);
                // FITS stores the high byte first.
                data += static_cast<char>(v >> 8);
                data += static_cast<char>(v & 0xFF);
            }
    // Rounds up to whole blocks of 2880 bytes: 3 x 36 x 48 samples of two bytes are 10368 bytes,
    // (10368 + 2879) / 2880 is 4, and the file gets 11520.
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns.
    std::ofstream(path, std::ios::binary) << header << data;
}

// The launch adapter of an open document, as the dialogs are given them.
ILaunchDoc* LaunchDocOf(CAppLaunch& launch, IImagesArray& images, CQuenMarkDoc& doc)
{
    // Null as the second argument, so that the wanted document itself can be in the list; the
    // calibrate answers pass their own document there instead.
    for (ILaunchDoc* p : launch.GroupDocs(images.GroupOf(doc.Model().m_nImageIndex), nullptr))
        if (static_cast<CAppLaunchDoc*>(p)->Doc().DocData() == doc.DocData())
            return p;
    // Reached when the document is not among those of its group; the callers check for null before
    // they use the pointers.
    return nullptr;
}

TEST_F(OperationsWiring, CalibrateAgainAsksUntilTheEarlierResultIsClosedOrTheMethodChanged)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    m_Dialogs.calibrate = [](ILaunchDoc& doc, tCalibrateAnswer& a) {
        a.nSelection = 0;
        a.references = Launch().GroupDocs(doc.GroupId(), &doc);
        // at() throws when the group offers no reference, where an index would read past the end.
        a.pReference = a.references.at(0);
        return true;
    };
    const std::vector<CQuenMarkDoc*> first = Run(*frames[0], CmdCalibrate);
    ASSERT_EQ(first.size(), 1u);
    // The question names the image the command ran on, with a blank line between that name and the
    // message.
    const std::string strRedo =
        "Image: " + frames[0]->Model().m_strName + "\n\nThis Calibrate operation has already been done. Redo?";
    {
        wxTEST_DIALOG(EXPECT_TRUE(Run(*frames[0], CmdCalibrate).empty()),
                      wxExpectModal<CQMMessageBoxDlg>(MbIdNo, "Calibrate", strRedo));
    }
    // Another interpolation method makes another result.
    const int nWas = s_pApp->Model().m_Settings.nInterpolation;
    // Picks a value that differs from the present one: 1 becomes 2, and anything else becomes 1.
    s_pApp->Model().m_Settings.nInterpolation = nWas == 1 ? 2 : 1;
    std::vector<CQuenMarkDoc*> second = Run(*frames[0], CmdCalibrate);
    // Put back before the first check, since the settings belong to the program that the whole
    // suite shares.
    s_pApp->Model().m_Settings.nInterpolation = nWas;
    EXPECT_EQ(second.size(), 1u);
    // Closes the result of the other method, so that only the first result is left for the last
    // part of the test.
    for (CQuenMarkDoc* p : second) {
        p->Modify(false);
        p->DoFileClose();
    }
    // Once the earlier result is closed, nothing is done already.
    first.front()->Modify(false);
    // DoFileClose must succeed here; with the earlier result still open, the next run would bring
    // up the question again.
    ASSERT_TRUE(first.front()->DoFileClose());
    PumpFor(50ms);
    EXPECT_EQ(Run(*frames[0], CmdCalibrate).size(), 1u);
}

TEST_F(OperationsWiring, MergeAgainAsksOnlyForTheSameColours)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    // Captured by reference in the answer below, so changing it later changes the next answer
    // without setting a new one.
    std::size_t order[3] = {0, 1, 2};
    m_Dialogs.merge = [&order](ILaunchDoc&, const std::vector<ILaunchDoc*>& candidates, tMergeAnswer& a) {
        for (std::size_t i = 0; i < 3; ++i)
            a.rgb[i] = candidates[order[i]];
        a.nBits = 16;
        a.rect = candidates.front()->DataRect();
        return true;
    };
    const std::vector<CQuenMarkDoc*> merged = Run(*frames[0], CmdMergeToRGB);
    ASSERT_EQ(merged.size(), 1u);
    // The result has its physical size: height over x resolution, width
    // over y resolution (a FITS file reads at 300 pixels per inch).
    const CImageDesc& desc = merged[0]->Model().m_pImageData->m_Desc;
    ASSERT_EQ(desc.m_nXRes, 300);
    // 36 rows at 300 to the inch make 0.12 inch, and 48 columns make 0.16.
    EXPECT_DOUBLE_EQ(desc.m_dPhysHeight, kHeight / 300.0);
    EXPECT_DOUBLE_EQ(desc.m_dPhysWidth, kWidth / 300.0);
    {
        wxTEST_DIALOG(
            EXPECT_TRUE(Run(*frames[0], CmdMergeToRGB).empty()),
            wxExpectModal<CQMMessageBoxDlg>(MbIdNo, "Merge", "This Merge operation has already been done. Redo?"));
    }
    // The same images in other colours are another merge.
    order[0] = 1;
    // Red now comes from the second frame and green from the first; blue stays the same.
    order[1] = 0;
    EXPECT_EQ(Run(*frames[0], CmdMergeToRGB).size(), 1u);
}

TEST_F(OperationsWiring, CropPadToTheSameRectangleAgainOnlyTellsSo)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    m_Dialogs.cropPad = [](ILaunchDoc&, tCropPadAnswer& a) {
        a.nMode = 1;
        // The target is first row, first column, number of rows, number of columns: 10 rows of 12
        // columns, starting at row 2, column 3.
        a.target = {2, 3, 10, 12};
        return true;
    };
    ASSERT_EQ(Run(*frames[0], CmdCropPad).size(), 1u);
    const std::string strDone =
        "Image: " + frames[0]->Model().m_strName + "\n\nThis Crop/Pad operation has already been done.";
    // This box has only OK to press. Unlike Combine, Merge and Calibrate, it offers no way to redo
    // the operation, and no document is made.
    wxTEST_DIALOG(EXPECT_TRUE(Run(*frames[0], CmdCropPad).empty()),
                  wxExpectModal<CQMMessageBoxDlg>(MbIdOk, "Crop/Pad", strDone));
}

// A result is a document of its source's kind: a crop of a TIFF image is a
// TIFF image (its display settings and Save As follow TIFF), of a FITS
// image a FITS image.
TEST_F(OperationsWiring, AResultTakesTheKindOfItsSource)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    const fs::path tiff = s_Files / "frame0-copy.tif";
    // Turns the open document itself into the TIFF one, so the crop below has a TIFF source, while
    // frames[0] stays FITS for the comparison.
    frames[1]->Model().SaveAsForScript(tiff);
    ASSERT_TRUE(fs::exists(tiff));
    ASSERT_EQ(frames[1]->Model().m_nFileType, ImageFileTIFF);
    m_Dialogs.cropPad = [](ILaunchDoc&, tCropPadAnswer& a) {
        a.nMode = 1;
        a.target = {1, 2, 9, 11};
        return true;
    };
    const std::vector<CQuenMarkDoc*> fromTiff = Run(*frames[1], CmdCropPad);
    ASSERT_EQ(fromTiff.size(), 1u);
    EXPECT_EQ(fromTiff.front()->Model().m_nFileType, ImageFileTIFF);
    // The template is compared by pointer: the result must hang on the very template the manager
    // keeps for this kind.
    EXPECT_EQ(fromTiff.front()->GetDocumentTemplate(), s_pApp->DocManager()->Template(tDocKind::TIFF));
    const std::vector<CQuenMarkDoc*> fromFits = Run(*frames[0], CmdCropPad);
    ASSERT_EQ(fromFits.size(), 1u);
    EXPECT_EQ(fromFits.front()->Model().m_nFileType, ImageFileFITS);
    EXPECT_EQ(fromFits.front()->GetDocumentTemplate(), s_pApp->DocManager()->Template(tDocKind::FITS));
}

TEST_F(OperationsWiring, AFailedCalibrationTakesItsResultAwayAndEmptiesTheQueue)
{
    // 400 pairs of samples are too few to calibrate from.
    CQuenMarkDoc* pSource = OpenOne(s_Files / "tiny0.fit");
    CQuenMarkDoc* pReference = OpenOne(s_Files / "tiny1.fit");
    ASSERT_TRUE(pSource && pReference);
    // The two files were opened one by one, so the reference is put into the source's group by
    // hand; otherwise it would not be offered.
    Images().SetImageGroup(pReference->Model().m_nImageIndex, Images().GroupOf(pSource->Model().m_nImageIndex));
    m_Dialogs.calibrate = [](ILaunchDoc& doc, tCalibrateAnswer& a) {
        a.nSelection = 0;
        a.references = Launch().GroupDocs(doc.GroupId(), &doc);
        a.pReference = a.references.at(0);
        a.bClose = true;  // would close the source after a success
        return true;
    };
    // The source and the reference are both in this list, so comparing it afterwards shows at once
    // that the result has gone and that the source was not closed.
    const std::vector<CQuenMarkDoc*> before = Docs();
    {
        wxTEST_DIALOG(
            EXPECT_TRUE(Run(*pSource, CmdCalibrate).empty()),
            wxExpectModal<CQMMessageBoxDlg>(MbIdOk, "Calibrate", "Insufficient overlap from which to calibrate"));
    }
    EXPECT_EQ(Docs(), before);
    EXPECT_EQ(Queue().Control().Count(), 0u);
    // The answer asked for the source to be closed after the operation. The failure has to take
    // that mark back, or the source might still be closed by a later operation.
    EXPECT_FALSE(pSource->Marks().bCloseAfterOpn);
    EXPECT_FALSE(pSource->Marks().bInOperation);
    EXPECT_FALSE(pReference->Marks().bInOperation);
    // Nothing of the failed result counts as done.
    ILaunchDoc* pSrc = LaunchDocOf(Launch(), Images(), *pSource);
    ILaunchDoc* pRef = LaunchDocOf(Launch(), Images(), *pReference);
    ASSERT_TRUE(pSrc && pRef);
    // Asks the history with the same pair, method and rectangle as the failed run. An entry here
    // would make the next attempt ask whether to redo something that never succeeded.
    EXPECT_TRUE(Launch()
                    .CalibrateResults(*pSrc, *pRef, s_pApp->Model().m_Settings.nInterpolation, false, pSrc->DataRect())
                    .empty());
}

TEST_F(OperationsWiring, TheLineageOfAnImageFollowsTheOperationsThatMadeIt)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    m_Dialogs.rotateFlip = [](tRotateFlipAnswer& a) {
        // Two quarter turns, that is half a turn.
        a.nAngle = 2;
        return true;
    };
    const std::vector<CQuenMarkDoc*> rotated = Run(*frames[0], CmdRotateFlip);
    ASSERT_EQ(rotated.size(), 1u);
    m_Dialogs.cropPad = [](ILaunchDoc&, tCropPadAnswer& a) {
        a.nMode = 1;
        a.target = {1, 1, 8, 8};
        return true;
    };
    // Runs on the turned image, which gives a chain of two steps: source, turn, crop.
    const std::vector<CQuenMarkDoc*> cropped = Run(*rotated.front(), CmdCropPad);
    ASSERT_EQ(cropped.size(), 1u);
    const int nGroup = Images().GroupOf(frames[0]->Model().m_nImageIndex);
    for (CQuenMarkDoc* p : {rotated.front(), cropped.front()})
        Images().SetImageGroup(p->Model().m_nImageIndex, nGroup);
    ILaunchDoc* pSource = LaunchDocOf(Launch(), Images(), *frames[0]);
    ILaunchDoc* pOther = LaunchDocOf(Launch(), Images(), *frames[1]);
    ILaunchDoc* pRotated = LaunchDocOf(Launch(), Images(), *rotated.front());
    ILaunchDoc* pCropped = LaunchDocOf(Launch(), Images(), *cropped.front());
    ASSERT_TRUE(pSource && pOther && pRotated && pCropped);
    // A turn made straight from the source does not count; what was made
    // from the turn does.
    EXPECT_FALSE(Launch().IsDerivedFrom(*pRotated, *pSource));
    EXPECT_TRUE(Launch().IsDerivedFrom(*pCropped, *pSource));
    EXPECT_TRUE(Launch().IsDerivedFrom(*pCropped, *pRotated));
    EXPECT_FALSE(Launch().IsDerivedFrom(*pCropped, *pOther));
    // The relation goes one way only: a source is not derived from its own result.
    EXPECT_FALSE(Launch().IsDerivedFrom(*pSource, *pCropped));
    EXPECT_FALSE(Launch().IsDerivedFrom(*pOther, *pSource));
    // The lineage goes by image index: closing the turn between keeps it.
    rotated.front()->Modify(false);
    ASSERT_TRUE(rotated.front()->DoFileClose());
    PumpFor(50ms);
    // Only the crop and the frames are asked about from here on; pRotated belongs to a closed
    // document and must not be used again.
    EXPECT_TRUE(Launch().IsDerivedFrom(*pCropped, *pSource));
    EXPECT_FALSE(Launch().IsDerivedFrom(*pCropped, *pOther));
}

// Image Properties read the lineage from the history: the names images
// have now, sources that have closed since, and nothing of a result that
// has closed.
TEST_F(OperationsWiring, ImagePropertiesShowTheLineageUnderTodaysNamesAndForgetClosedResults)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    CombineAll();
    const std::vector<CQuenMarkDoc*> made = Run(*frames[0], CmdCombine);
    ASSERT_EQ(made.size(), 1u);
    CQuenMarkDoc& result = *made.front();
    const fs::path saved = s_Files / "stacked.fit";
    ASSERT_TRUE(result.Model().SaveAsForScript(saved));
    // Read after saving, because saving gives the document its new name, and that is the name the
    // source's properties must show.
    const std::string strSaved = result.Model().m_strName;
    ASSERT_NE(strSaved.find("stacked.fit"), std::string::npos) << strSaved;
    // Opens Image Properties on one document and returns its details text. The command works on
    // the active image, so the document is first brought to the front and the events of that
    // change are pumped.
    const auto details = [](CQuenMarkDoc& doc) {
        s_pApp->ShowImage(doc);
        PumpFor(50ms);
        std::map<std::string, std::string> fields;
        // Sent straight to the main frame, as if the menu entry had been chosen.
        wxCommandEvent event(wxEVT_MENU, ImagePropertiesMenuId());
        event.SetEventObject(s_pApp->MainFrame());
        // The hook reads the fields of the dialog into the map while the dialog is up, so they can
        // be checked after it has closed.
        wxTEST_DIALOG(s_pApp->MainFrame()->ProcessWindowEvent(event), CPropertiesRead(fields));
        // The dialog is the one of this image.
        EXPECT_NE(fields["IDC_PROP_IMAGE"].find(doc.Model().m_strName), std::string::npos) << fields["IDC_PROP_IMAGE"];
        return fields["IDC_PROP_DETAILS"];
    };
    const std::string strSource = details(*frames[0]);
    EXPECT_NE(strSource.find("Used in combined image " + strSaved + " "), std::string::npos) << strSource;

    // A source that has closed is still named by the result.
    const std::string strClosed = frames[2]->Model().m_strName;
    frames[2]->Modify(false);
    ASSERT_TRUE(frames[2]->DoFileClose());
    PumpFor(50ms);
    const std::string strResult = details(result);
    EXPECT_NE(strResult.find("Combined image created"), std::string::npos) << strResult;
    EXPECT_NE(strResult.find(strClosed), std::string::npos) << strResult;

    // Once the result has closed, its sources no longer list it.
    result.Modify(false);
    ASSERT_TRUE(result.DoFileClose());
    PumpFor(50ms);
    const std::string strAfter = details(*frames[0]);
    // Searches for the bare words, so an entry under any name fails the test, not only one with
    // the saved name.
    EXPECT_EQ(strAfter.find("combined image"), std::string::npos) << strAfter;
    // The folder is shared by the whole suite, so the extra file is taken out again.
    fs::remove(saved);
}

TEST_F(OperationsWiring, SplittingARawImageMakesItsColourCellsIntoThreeImages)
{
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    CImageData& raw = *frames[0]->Model().m_pImageData;
    // The file is plain grey; setting the pattern by hand is what makes the program treat it as a
    // raw mosaic.
    raw.m_Desc.m_nBayerPattern = 0;  // red, green / green, blue cells
    std::vector<CQuenMarkDoc*> made;
    {
        // No: the raw samples are taken as they are.
        wxTEST_DIALOG(made = Run(*frames[0], CmdSplitByColor),
                      wxExpectModal<CQMMessageBoxDlg>(MbIdNo, "Split Raw Image", "Apply raw color adjustment?"));
    }
    ASSERT_EQ(made.size(), 3u);
    // Works out the box that is split and the size of each colour's result from the same image the
    // command used.
    const tRawSplitGeometry geo = RawSplitGeometry(raw);
    const int e = geo.box.Height() / 2;
    // Red and blue are each one of the results, cell for cell.
    for (int ch : {0, 2}) {
        // The order of the results is not relied on: each colour has to match exactly one of them.
        const auto n = std::count_if(made.begin(), made.end(), [&](CQuenMarkDoc* p) {
            const CImageData& image = *p->Model().m_pImageData;
            // The size is compared first, so the loops below never read outside a result of
            // another size.
            if (image.m_Desc.m_nWidth != geo.nRedCols || image.m_Desc.m_nHeight != geo.nRedRows)
                return false;
            for (int a = 0; a < geo.nRedRows; ++a)
                for (int b = 0; b < geo.nRedCols; ++b) {
                    int y = 0, x = 0;
                    // Gives the place of cell (a, b) of this colour inside the box; the box's
                    // first row and column are added to get the place in the whole frame.
                    GetSplitRawSourcePos(ch, a, b, geo.pr, geo.pc, e, y, x);
                    if (Sample(image, a, b) != FrameSample(0, geo.box.nFirstRow + y, geo.box.nFirstCol + x))
                        return false;
                }
            return true;
        });
        EXPECT_EQ(n, 1) << "channel " << ch;
    }
    // Green is told by its size alone, so this count can be 1 only if red and blue have another
    // size.
    const auto nGreen = std::count_if(made.begin(), made.end(), [&](CQuenMarkDoc* p) {
        const CImageDesc& d = p->Model().m_pImageData->m_Desc;
        return d.m_nWidth == geo.nGreenCols && d.m_nHeight == geo.nGreenRows;
    });
    EXPECT_EQ(nGreen, 1);
    for (CQuenMarkDoc* p : made)
        EXPECT_TRUE(p->IsModified());
}

TEST_F(OperationsWiring, ACroppedImageSplitsIntoImagesOfItsDataOnly)
{
    WriteColourFits(s_Files / "colour.fit");
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    CQuenMarkDoc* pColour = OpenOne(s_Files / "colour.fit");
    ASSERT_NE(pColour, nullptr);
    // A rectangular crop: rows 5 to 24, columns 4 to 33.
    CMask& mask = pColour->Model().m_pImageData->m_pMx->m_CropMask;
    mask.InitWhole(kHeight, kWidth);
    // These are edges, unlike the crop answers above: first row 5, first column 4, then the row
    // and column just past the end, 25 and 34. That leaves 20 rows of 30 columns.
    mask.m_rcBounds = {5, 4, 25, 34};
    const std::vector<CQuenMarkDoc*> made = Run(*pColour, CmdSplitByColor);
    ASSERT_EQ(made.size(), 3u);
    for (int ch = 0; ch < 3; ++ch) {
        const auto n = std::count_if(made.begin(), made.end(), [ch](CQuenMarkDoc* p) {
            const CImageData& image = *p->Model().m_pImageData;
            // The origin records where the crop lay: sample (0, 0) of a result is row 5, column 4
            // of the source, which is also the offset used in the comparison below.
            if (image.m_Desc.m_nWidth != 30 || image.m_Desc.m_nHeight != 20 || image.m_Desc.m_nOriginRow != 5 ||
                image.m_Desc.m_nOriginCol != 4)
                return false;
            for (int r = 0; r < 20; ++r)
                for (int c = 0; c < 30; ++c)
                    if (Sample(image, r, c) != FrameSample(ch, r + 5, c + 4))
                        return false;
            return true;
        });
        EXPECT_EQ(n, 1) << "plane " << ch;
    }
}

// What a result looks like: its size, its samples (result i at row,
// column, channel) and what else its document must show.
struct tResultCase {
    const char* pszName;
    // The image the command runs on, given the three frames (null: the first).
    std::function<CQuenMarkDoc*(const std::vector<CQuenMarkDoc*>&)> target;
    tOpnCommand cmd;
    // Called for each case without a test for null, so a command with no dialog needs an empty
    // function here.
    std::function<void(CTestDialogs&)> answer;
    // How many documents the command must make; the size and channel count that follow hold for
    // each one of them.
    std::size_t nResults;
    int nWidth, nHeight, nChannels;
    // May be null where the samples have no simple formula or the order of the results is open;
    // then only the size and the check below count.
    std::function<unsigned(std::size_t, int, int, int)> sample;
    std::function<void(const std::vector<CQuenMarkDoc*>&)> check;
};

TEST_F(OperationsWiring, EachOperationMakesItsResultDocument)
{
    WriteColourFits(s_Files / "colour.fit");
    // A flat 100, so subtracting it lowers each sample by exactly 100.
    WriteGrey16Fits(s_Files / "dark.fit", kWidth, kHeight, [](std::size_t) { return std::uint16_t{100}; });
    {
        // The metrics file lies beside the image and must be there before dark.fit is opened,
        // since it is what makes the program take it for a dark frame.
        CFakeAppServices app;
        tMetricsRecord rec;
        rec.nRows = kHeight;
        rec.nCols = kWidth;
        rec.nImageType = 1;
        rec.rcCrop = {0, 0, kHeight, kWidth};
        rec.bHasDisplay = false;
        ASSERT_EQ(CMetricsFile(s_Files / "dark.fit.qmx", app, false).WriteFile(rec), tMetricsWriteResult::Written);
    }
    const tResultCase cases[] = {
        {"crop to a rectangle", nullptr, CmdCropPad,
         [](CTestDialogs& d) {
             d.cropPad = [](ILaunchDoc&, tCropPadAnswer& a) {
                 a.nMode = 1;
                 // 20 rows of 30 columns from row 5, column 4, so the result is 30 wide and 20
                 // high, and its sample (r, c) is the source's (r + 5, c + 4).
                 a.target = {5, 4, 20, 30};
                 return true;
             };
         },
         1, 30, 20, 1, [](std::size_t, int r, int c, int) { return FrameSample(0, r + 5, c + 4); }, nullptr},
        {"rotate a quarter turn", nullptr, CmdRotateFlip,
         [](CTestDialogs& d) {
             d.rotateFlip = [](tRotateFlipAnswer& a) {
                 a.nAngle = 1;
                 return true;
             };
         },
         1, kHeight, kWidth, 1,
         // Clockwise: result (i, j) is source (height - 1 - j, i).
         [](std::size_t, int r, int c, int) { return FrameSample(0, kHeight - 1 - c, r); }, nullptr},
        {"rotate half a turn and flip", nullptr, CmdRotateFlip,
         [](CTestDialogs& d) {
             d.rotateFlip = [](tRotateFlipAnswer& a) {
                 a.nAngle = 2;
                 // Half a turn takes source (35 - r, 47 - c) to (r, c), and the flip then mirrors
                 // the columns back. What is left is the image upside down, (35 - r, c).
                 a.bFlip = true;
                 return true;
             };
         },
         1, kWidth, kHeight, 1, [](std::size_t, int r, int c, int) { return FrameSample(0, kHeight - 1 - r, c); },
         nullptr},
        {"merge to colour", nullptr, CmdMergeToRGB,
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
        {"calibrate against another frame", nullptr, CmdCalibrate,
         [](CTestDialogs& d) {
             d.calibrate = [](ILaunchDoc& doc, tCalibrateAnswer& a) {
                 a.nSelection = 0;
                 a.references = Launch().GroupDocs(doc.GroupId(), &doc);
                 a.pReference = a.references.at(0);
                 return true;
             };
         },
         1, kWidth, kHeight, 1, nullptr,
         [](const std::vector<CQuenMarkDoc*>& made) { EXPECT_TRUE(made.front()->Model().m_bCalibrated); }},
        {"split by colour", [](const std::vector<CQuenMarkDoc*>&) { return OpenOne(s_Files / "colour.fit"); },
         CmdSplitByColor, [](CTestDialogs&) {}, 3, kWidth, kHeight, 1, nullptr,
         [](const std::vector<CQuenMarkDoc*>& made) {
             // Each colour plane is one of the results.
             for (int ch = 0; ch < 3; ++ch) {
                 // The three planes may come in any order, so each one is looked for among all
                 // results.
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
    // The dark frame (its metrics say so) is subtracted from the image the
    // Preprocess dialog names.
    ILaunchDoc* pPreprocessed = nullptr;
    // A second table, since its first case has to pass a document from its target function to its
    // dialog answer through pPreprocessed.
    const tResultCase more[] = {
        {"subtract a dark frame",
         [&](const std::vector<CQuenMarkDoc*>& frames) {
             // The command runs on the dark frame, not on the image to be corrected, so the image
             // is remembered here and named later in the dialog. at(0) has to be the first frame,
             // as the expected samples are taken from frame 0.
             pPreprocessed = Launch().GroupDocs(Images().GroupOf(frames[0]->Model().m_nImageIndex), nullptr).at(0);
             return OpenOne(s_Files / "dark.fit");
         },
         CmdPreprocess,
         [&](CTestDialogs& d) {
             d.preprocess = [&](ILaunchDoc&, tPreprocessAnswer& a) {
                 a.nMode = 0;
                 a.pImage = pPreprocessed;
                 return true;
             };
         },
         1, kWidth, kHeight, 1, [](std::size_t, int r, int c, int) { return FrameSample(0, r, c) - 100u; },
         [](const std::vector<CQuenMarkDoc*>& made) { EXPECT_TRUE(made.front()->Model().m_bDarkSubtracted); }},
        {"capture a reversed display",
         [](const std::vector<CQuenMarkDoc*>& frames) {
             // Set on the loaded image before the command runs, so the display that is captured is
             // the reversed one.
             frames[0]->Model().m_pImageData->m_bReverse = true;
             return frames[0];
         },
         CmdCaptureDisplay, [](CTestDialogs&) {}, 1, kWidth, kHeight, 1, nullptr,
         [](const std::vector<CQuenMarkDoc*>& made) {
             const CImageData& image = *made.front()->Model().m_pImageData;
             EXPECT_EQ(image.m_Desc.m_nBits, 8);
             // The result shows the reversed display it captured.
             EXPECT_TRUE(image.m_bAllReverse);
         }},
    };
    // Pointers into both tables let one loop run them all; the tables live until the test ends.
    std::vector<const tResultCase*> all;
    for (const tResultCase& c : cases)
        all.push_back(&c);
    for (const tResultCase& c : more)
        all.push_back(&c);
    for (const tResultCase* pCase : all) {
        const tResultCase& c = *pCase;
        SCOPED_TRACE(c.pszName);
        const std::vector<CQuenMarkDoc*> frames = OpenFrames();
        CQuenMarkDoc* pTarget = c.target ? c.target(frames) : frames[0];
        ASSERT_NE(pTarget, nullptr);
        // Clears the answers of the case before, so a dialog that this case does not expect is
        // cancelled instead of answered by an old function.
        m_Dialogs = CTestDialogs{};
        c.answer(m_Dialogs);
        const std::vector<CQuenMarkDoc*> made = Run(*pTarget, c.cmd);
        // An ASSERT, because the checks below take front() of this vector.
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
        // The fixture's own steps are run by hand between cases: all documents are closed, so each
        // case starts with freshly opened frames. SetUp has to follow, since gtest calls TearDown
        // once more after the test and a next case needs its dialogs connected.
        TearDown();
        SetUp();
    }
}

// A file the reader refuses, opened in the running program: its box gives
// the reader's own reason, and no document or image window is left of it.
TEST_F(OperationsWiring, ARefusedFileSaysWhyAndLeavesNoWindow)
{
    const fs::path truncated = s_Files / "truncated.fit";
    WriteSmallFits(truncated, 64, 48);
    // Keeps the header block of 2880 bytes whole and leaves 100 bytes of data, far fewer than 64 x
    // 48 samples need, so the header is read and the data refused.
    fs::resize_file(truncated, 2880 + 100);
    // Counts the open image windows. A window that is closed stays in wx's list until it is really
    // deleted, so those being deleted are left out.
    auto childFrames = [] {
        std::size_t n = 0;
        for (wxWindow* pWindow : wxTopLevelWindows)
            if (wxDynamicCast(pWindow, wxMDIChildFrame) != nullptr && !pWindow->IsBeingDeleted())
                ++n;
        return n;
    };
    const std::vector<CQuenMarkDoc*> before = Docs();
    const std::size_t nFramesBefore = childFrames();
    {
        // No document comes back from OpenFiles, and the box must have been shown by then;
        // wxTEST_DIALOG fails when the expected dialog does not appear.
        wxTEST_DIALOG(EXPECT_TRUE(s_pApp->DocManager()->OpenFiles({truncated.string()}).empty()),
                      wxExpectModal<CQMMessageBoxDlg>(MbIdOk, "Open FITS image",
                                                      "Unable to read FITS file: The data unit is shorter than the "
                                                      "header says."));
    }
    PumpFor(100ms);
    EXPECT_EQ(Docs(), before);
    EXPECT_EQ(childFrames(), nFramesBefore);
}

}  // namespace

TEST_F(OperationsWiring, CombiningCalibrationFramesOffersOnlyThoseOfTheSameMosaic)
{
    // Three dark frames of one size; the third's mosaic starts with another
    // colour, so its cells would mix with the wrong ones.
    const std::vector<CQuenMarkDoc*> frames = OpenFrames();
    const int patterns[] = {0, 0, 1};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // All three become dark frames, so neither type nor size tells them apart, and only the
        // pattern set next can.
        frames[i]->SetImageType(ImgDarkFrame);
        frames[i]->Model().m_pImageData->m_Desc.m_nBayerPattern = patterns[i];
    }
    // Puts the frames into one group again after their type has changed, so that it is the mosaic
    // and not the group that keeps the third one out.
    for (CQuenMarkDoc* p : frames)
        Images().SetImageGroup(p->Model().m_nImageIndex, Images().GroupOf(frames[0]->Model().m_nImageIndex));
    std::vector<std::string> offered;
    // Notes what is offered and then cancels: the list of candidates is the point here, and no
    // combine is run.
    m_Dialogs.combine = [&offered](ILaunchDoc&, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer&) {
        for (ILaunchDoc* p : candidates)
            offered.push_back(fs::path(p->Name()).filename().string());
        return false;
    };
    EXPECT_TRUE(Run(*frames[0], CmdCombine).empty());
    EXPECT_EQ(offered, (std::vector<std::string>{"frame0.fit", "frame1.fit"}));
    for (CQuenMarkDoc* p : frames)
        p->Model().m_pImageData->m_Desc.m_nBayerPattern = -1;
}
