// Register's chain in the program: Locate Stars for the reference and the
// source, the registration map and Register with its result image, run by a
// script of the program itself on a generated pair of the same sky.

#include "app/OpnQueue.h"
#include "app/GuiMsgSink.h"
#include "app/ui/AppDocServices.h"
#include "app/ui/AppLaunch.h"
#include "app/ui/AppRegisterDlg.h"
#include "documents/MetricsFile.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "operations/ui/LaunchDialogsWx.h"
#include "registration/ui/RegisterParmsDlg.h"
#include "registration/workers/RegWorkerTable.h"
#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/documents/DocModelFakes.h"
#include "tests/operations/LaunchFakes.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/docmdi.h>
#include <wx/timer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace program_run;
namespace fs = std::filesystem;

namespace {

// A sky of Gaussian stars over a background with fixed noise; every value
// depends on the sky position only, so a frame that sees the sky shifted by
// whole pixels holds exactly the same values, moved.
class CSky {
public:
    CSky(int nRows, int nCols, std::uint32_t nSeed = 977, int nStars = 700)
        : m_nRows(nRows), m_nCols(nCols), m_nNoiseSeed(nSeed)
    {
        auto next = [&nSeed] {
            nSeed = nSeed * 1664525u + 1013904223u;
            return static_cast<double>(nSeed >> 8) / static_cast<double>(1u << 24);
        };
        for (int i = 0; i < nStars; ++i)
            m_Stars.push_back({8 + next() * (nRows - 16), 8 + next() * (nCols - 16), 2500 + next() * 14000});
    }

    // The value at sky position (y, x), which may lie outside the
    // reference: the stars there over the noise of the nearest sky pixel.
    std::uint16_t Value(double y, double x) const
    {
        std::uint32_t h = static_cast<std::uint32_t>(std::lround(y)) * 73856093u ^
                          static_cast<std::uint32_t>(std::lround(x)) * 19349663u ^ m_nNoiseSeed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        double dValue = 1000.0 + static_cast<double>(h & 0xFF) / 255.0 * 40.0 - 20.0;
        for (const tTestStar& s : m_Stars) {
            const double dr = y - s.dRow, dc = x - s.dCol;
            if (std::abs(dr) < 9 && std::abs(dc) < 9)
                dValue += s.dPeak * std::exp(-(dr * dr + dc * dc) / (2 * 1.5 * 1.5));
        }
        return static_cast<std::uint16_t>(std::min(32000.0, dValue));
    }
    std::uint16_t At(int r, int c) const { return Value(r, c); }

    // A frame whose pixel (r, c) sees the sky at skyOf(r, c).
    void Write(const fs::path& path, const std::function<std::pair<double, double>(int, int)>& skyOf) const
    {
        WriteGrey16Fits(path, m_nCols, m_nRows, [&](std::size_t i) {
            const auto [y, x] = skyOf(static_cast<int>(i / static_cast<std::size_t>(m_nCols)),
                                      static_cast<int>(i % static_cast<std::size_t>(m_nCols)));
            return Value(y, x);
        });
    }
    // A frame whose pixel (r, c) sees sky pixel (r - dRow, c - dCol): its
    // stars lie (dRow, dCol) away from the reference's, and it holds the
    // reference's very values, moved.
    void Write(const fs::path& path, int dRow, int dCol) const
    {
        Write(path, [dRow, dCol](int r, int c) { return std::pair<double, double>(r - dRow, c - dCol); });
    }

    const std::vector<tTestStar>& Stars() const { return m_Stars; }

private:
    int m_nRows, m_nCols;
    std::uint32_t m_nNoiseSeed;
    std::vector<tTestStar> m_Stars;
};

// The brightness-weighted centre of the values above the background in
// the window of 9 x 9 pixels around (r, c) of an image of nRows x nCols.
std::pair<double, double> Centroid(const std::function<long(int, int)>& value, int nRows, int nCols, int r, int c)
{
    double dSum = 0, dRow = 0, dCol = 0;
    for (int y = std::max(0, r - 4); y <= std::min(nRows - 1, r + 4); ++y)
        for (int x = std::max(0, c - 4); x <= std::min(nCols - 1, c + 4); ++x) {
            const double w = std::max(0.0, static_cast<double>(value(y, x)) - 1060.0);
            dSum += w;
            dRow += w * y;
            dCol += w * x;
        }
    return dSum > 0 ? std::pair{dRow / dSum, dCol / dSum} : std::pair{-1.0, -1.0};
}

// A number card of the FITS file's first header block; -1 for none.
int FitsAxis(const fs::path& path, const std::string& strKey)
{
    const std::string strHeader = ReadAll(path).substr(0, 2880);
    for (std::size_t i = 0; i + 80 <= strHeader.size(); i += 80)
        if (strHeader.compare(i, strKey.size() + 1, strKey + " ") == 0)
            return std::stoi(strHeader.substr(i + 10, 20));
    return -1;
}

}  // namespace

TEST(RegisterWiring, AScriptRegistersAFrameOntoItsReferenceGroupAndSavesTheResult)
{
    constexpr int kRows = 600, kCols = 700;
    constexpr int kShiftRow = 7, kShiftCol = -11;
    const fs::path home = NewHome("register-run");
    const fs::path work = fs::path(TestHome()) / "register-run-files";
    fs::remove_all(work);
    fs::create_directories(work);
    const CSky sky(kRows, kCols);
    sky.Write(work / "ref.fit", 0, 0);
    sky.Write(work / "src.fit", kShiftRow, kShiftCol);
    const fs::path out = work / "registered.fit";
    const fs::path script = WriteScript(
        work, "register.qms",
        "R = Open(\"" + (work / "ref.fit").string() + "\")\n" + "S = Open(\"" + (work / "src.fit").string() + "\")\n" +
            "SetImageGroup(R, \"Reference\")\n" + "G = Register(S, R)\n" + "SaveAs(G, \"" + out.string() + "\")\n");
    const fs::path log = work / "register.log";
    CProgram program(home, {"-script", script.string()});
    ASSERT_EQ(program.Wait(std::chrono::seconds(60)), 0) << program.Err() << ReadAll(log);
    ASSERT_TRUE(fs::exists(out)) << program.Err() << ReadAll(log);
    EXPECT_EQ(program.Err().find("cannot be carried out"), std::string::npos) << program.Err();
    if (std::system("command -v fitsverify > /dev/null 2>&1") == 0) {
        const std::string strCmd = "fitsverify -q '" + out.string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(strCmd.c_str()), 0) << "fitsverify refuses the registered file";
    }

    // The result covers the source's rectangle in the reference frame, whose
    // top-left corner sees the sky at (-kShiftRow, -kShiftCol); its metrics
    // say where it lies.
    const int nRows = FitsAxis(out, "NAXIS2"), nCols = FitsAxis(out, "NAXIS1");
    EXPECT_NEAR(nRows, kRows, 2);
    EXPECT_NEAR(nCols, kCols, 2);
    CFakeAppServices app;
    CMetricsFile metrics(fs::path(out.string() + ".qmx"), app, false);
    tMetricsRecord rec;
    bool bOlder = false;
    ASSERT_EQ(metrics.ReadFile(nRows, nCols, rec, bOlder), tMetricsReadResult::Read) << ReadAll(log);
    EXPECT_TRUE(rec.bResult);
    EXPECT_NEAR(rec.nOriginRow, -kShiftRow, 1);
    EXPECT_NEAR(rec.nOriginCol, -kShiftCol, 1);

    const auto values = ReadFits16(out, nRows * nCols);
    ASSERT_TRUE(values.has_value());
    // Away from the stars the registered pixels are the reference's own
    // (the source holds them, moved by whole pixels).
    int nBackground = 0, nOff = 0;
    for (int r = 2; r < nRows - 2; ++r)
        for (int c = 2; c < nCols - 2; ++c) {
            const int R = r + rec.nOriginRow, C = c + rec.nOriginCol;
            const long nRef = sky.At(R, C);
            if (nRef > 1025)
                continue;
            ++nBackground;
            if (std::abs((*values)[static_cast<std::size_t>(r * nCols + c)] - nRef) > 3)
                ++nOff;
        }
    EXPECT_GT(nBackground, nRows * nCols / 2);
    EXPECT_LT(nOff, nBackground / 100) << nOff << " of " << nBackground << " background pixels moved";
    // The stars land on the reference's: the same window of the result and
    // of the reference has the same centre.
    auto result = [&](int y, int x) { return (*values)[static_cast<std::size_t>(y * nCols + x)]; };
    auto reference = [&](int y, int x) { return static_cast<long>(sky.At(y + rec.nOriginRow, x + rec.nOriginCol)); };
    int nChecked = 0;
    for (const tTestStar& s : sky.Stars()) {
        const int r = static_cast<int>(std::lround(s.dRow)) - rec.nOriginRow;
        const int c = static_cast<int>(std::lround(s.dCol)) - rec.nOriginCol;
        if (r < 6 || c < 6 || r > nRows - 7 || c > nCols - 7)
            continue;
        const auto [dRow, dCol] = Centroid(result, nRows, nCols, r, c);
        const auto [dRefRow, dRefCol] = Centroid(reference, nRows, nCols, r, c);
        ++nChecked;
        EXPECT_NEAR(dRow, dRefRow, 0.1) << "star at " << s.dRow << ", " << s.dCol;
        EXPECT_NEAR(dCol, dRefCol, 0.1) << "star at " << s.dRow << ", " << s.dCol;
    }
    EXPECT_GT(nChecked, 40);
}

// ---------------------------------------------------------------- in the program's own loop

namespace {

// The program's parts that Register's chain goes through, made in this
// process: documents in a document manager under a frame, the operation
// queue with the registration workers, the worker messages' hand-over and
// router, and the launches. The images array and the history are the
// program's own; the rest of the documents' services are fakes.
class RegisterInProcess : public ::testing::Test, public IOpnDocManager {
protected:
    void SetUp() override
    {
        m_HandOver.SetWakeUp([this] { wxTheApp->CallAfter([this] { m_HandOver.Serve(); }); });
        SetDefaultOpnParms(m_Defaults, DefaultsStarLocation | DefaultsMatching | DefaultsRegister);
        const tDocServices docServices{&m_World.app, &m_World.docApp, &m_ImagesAdapter, &m_History, &m_World.memory};
        m_pManager = std::make_unique<CQuenMarkDocManager>(docServices, [] { return std::string(); });
        m_pFrame = new wxDocMDIParentFrame(m_pManager.get(), nullptr, wxID_ANY, "QuenMark");
        m_pManager->SetParentFrame(m_pFrame);
        m_pFrame->Show();
        tOpnThreadProcTable procs{};
        AddRegistrationWorkers(procs);
        m_pSink = std::make_unique<CGuiMsgSink>(m_HandOver, m_Router);
        m_pQueue = std::make_unique<COpnQueue>(procs, tOpnQueueSeams{this, nullptr, nullptr, &m_World.app}, m_HandOver,
                                               *m_pSink, 4);
        tAppLaunchServices services;
        services.messageBox = [this](const std::string& strText, const std::string&, unsigned) {
            m_Boxes.push_back(strText);
            return m_nAnswer;
        };
        services.defaultParms = [this]() -> const COpnParms& { return m_Defaults; };
        services.interpolationSetting = [this] { return m_nInterpolationSetting; };
        services.pDocs = m_pManager.get();
        services.groupOf = [this](int nIndex) { return m_ImagesAdapter.GroupOf(nIndex); };
        services.pHistory = &m_History;
        services.groupName = [this](int nGroup) { return m_ImagesAdapter.GroupName(nGroup).value_or(""); };
        m_pLaunch = std::make_unique<CAppLaunch>(*m_pQueue, m_Router, std::move(services));
        m_pLaunch->SetDialogs(&m_Dialogs);
        m_Timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_pSink->Tick(); });
        m_Timer.Start(10);
    }
    void TearDown() override
    {
        m_Timer.Stop();
        m_pQueue->ShutDown();
        m_pLaunch.reset();
        m_pManager->Clear(true);
        PumpFor(std::chrono::milliseconds(20));
        m_pFrame->Destroy();
        PumpFor(std::chrono::milliseconds(20));
        m_pQueue.reset();
        m_pManager.reset();
    }

    // IOpnDocManager: the queue's result documents are made the program's
    // way, from its pending request.
    std::vector<IOpnDoc*> LoadedDocs() override
    {
        std::vector<IOpnDoc*> docs;
        for (CQuenMarkDoc* p : m_pManager->Documents())
            if (p->Model().m_bImageLoaded)
                docs.push_back(p);
        return docs;
    }
    void NewDocument() override
    {
        CNewImageRec* pRec = m_pQueue->TakeNewImageRec();
        if (pRec == nullptr)
            return;
        auto modelOf = [](IOpnDoc* p) { return p ? dynamic_cast<CQuenMarkDocModel*>(p->DocData()) : nullptr; };
        auto pRequest = std::make_unique<tResultRequest>();
        pRequest->nOpnType = static_cast<int>(pRec->m_nType);
        pRequest->nValue = pRec->m_nValue;
        if (pRec->m_nType == OpnRegister)
            pRequest->nGroup = pRec->m_nValue;
        pRequest->pSourceDoc = modelOf(pRec->m_pSource);
        pRequest->pSecondDoc = modelOf(pRec->m_pSecond);
        pRequest->pImageDesc = std::make_unique<CImageDesc>(pRec->m_Desc);
        pRequest->pOpnParms = std::make_unique<COpnParms>(pRec->m_Parms);
        pRequest->templateType = ImageFileFITS;
        m_World.docApp.m_pRequest = std::move(pRequest);
        m_pManager->NewResultDocument();
    }

    CQuenMarkDoc& Open(const fs::path& path)
    {
        const auto docs = m_pManager->OpenFiles({path.string()});
        EXPECT_EQ(docs.size(), 1u);
        return *static_cast<CQuenMarkDoc*>(docs.at(0));
    }
    // Runs Register on the source through its command and waits until the
    // queue is idle; the result document, or null.
    CQuenMarkDoc* RegisterOnto(CQuenMarkDoc& source, int nGroup, bool bIgnorePrevious = true)
    {
        const std::size_t nBefore = m_pManager->Documents().size();
        m_Dialogs.reg = [nGroup, bIgnorePrevious](tRegisterAnswer& a) {
            a.nRefGroup = nGroup;
            a.values.bIgnorePrevious = bIgnorePrevious;
            return true;
        };
        m_pLaunch->RunCommand(source, CmdRegister);
        EXPECT_TRUE(PumpUntil([this] { return m_pQueue->IsIdle(); }, std::chrono::seconds(30)));
        const auto docs = m_pManager->Documents();
        return docs.size() > nBefore ? docs.back() : nullptr;
    }

    // The images array: each image opened starts in a group of its own.
    int Join(CQuenMarkDoc& doc, const std::string& strGroup)
    {
        int nGroup = m_Images.FindGroup(strGroup);
        if (nGroup < 0)
            nGroup = m_Images.FindOrAddGroup(strGroup);
        m_Images.MoveImageToGroup(doc.Model().m_nImageIndex, nGroup);
        return nGroup;
    }

    docfakes::tDocWorld m_World;
    CImagesAry m_Images;
    CDocImagesArray m_ImagesAdapter{m_Images};
    std::unique_ptr<COpnArchive> m_pArchive = std::make_unique<COpnArchive>();
    CDocHistory m_History{m_pArchive};
    COpnParms m_Defaults;
    CGuiHandOver m_HandOver;
    CWorkerMsgRouter m_Router;
    std::unique_ptr<CGuiMsgSink> m_pSink;
    std::unique_ptr<CQuenMarkDocManager> m_pManager;
    wxDocMDIParentFrame* m_pFrame = nullptr;
    std::unique_ptr<COpnQueue> m_pQueue;
    std::unique_ptr<CAppLaunch> m_pLaunch;
    FakeLaunchDialogs m_Dialogs;
    std::vector<std::string> m_Boxes;
    int m_nAnswer = MbIdOk;
    int m_nInterpolationSetting = 1;
    wxTimer m_Timer;
    CTempDir m_Dir;
};

}  // namespace

TEST_F(RegisterInProcess, TheRegisteredFramesStarsLandOnTheReferences)
{
    // The source sees the sky turned by half a degree about its centre and
    // moved by (5.3, -8.6) pixels.
    constexpr int kRows = 500, kCols = 600;
    const CSky sky(kRows, kCols);
    const double a = 0.5 * std::acos(-1.0) / 180.0;
    sky.Write(m_Dir / "ref.fit", 0, 0);
    sky.Write(m_Dir / "src.fit", [a](int r, int c) {
        const double y = r - 5.3 - kRows / 2.0, x = c + 8.6 - kCols / 2.0;
        return std::pair<double, double>(std::cos(a) * y - std::sin(a) * x + kRows / 2.0,
                                         std::sin(a) * y + std::cos(a) * x + kCols / 2.0);
    });
    CQuenMarkDoc& ref = Open(m_Dir / "ref.fit");
    CQuenMarkDoc& source = Open(m_Dir / "src.fit");
    const int nGroup = Join(ref, "Reference");

    CQuenMarkDoc* pResult = RegisterOnto(source, nGroup);
    ASSERT_NE(pResult, nullptr) << testing::PrintToString(m_Boxes);
    // Every link ran: the stars of both, the map against the group's image.
    EXPECT_TRUE(ref.Model().m_bStarsLocated);
    EXPECT_TRUE(source.Model().m_bStarsLocated);
    EXPECT_TRUE(source.Model().m_bHasRegMap);
    ASSERT_EQ(source.Model().m_RegRefDocs.size(), 1u);
    EXPECT_EQ(source.Model().m_RegRefDocs[0], &ref.Model());
    EXPECT_TRUE(m_Boxes.empty()) << testing::PrintToString(m_Boxes);
    EXPECT_FALSE(source.Marks().bInOperation);
    EXPECT_FALSE(ref.Marks().bInOperation);

    const CImageData* pImage = pResult->Model().m_pImageData.get();
    ASSERT_NE(pImage, nullptr);
    ASSERT_NE(pImage->m_pMx, nullptr);
    const int nRows = pImage->m_Desc.m_nHeight, nCols = pImage->m_Desc.m_nWidth;
    const int nRow0 = pImage->m_Desc.m_nOriginRow, nCol0 = pImage->m_Desc.m_nOriginCol;
    auto result = [&](int y, int x) { return static_cast<long>(pImage->m_pMx->RowWords(y)[x]); };
    auto reference = [&](int y, int x) { return static_cast<long>(sky.At(y + nRow0, x + nCol0)); };
    int nChecked = 0;
    for (const tTestStar& s : sky.Stars()) {
        const int r = static_cast<int>(std::lround(s.dRow)) - nRow0;
        const int c = static_cast<int>(std::lround(s.dCol)) - nCol0;
        if (r < 12 || c < 12 || r > nRows - 13 || c > nCols - 13 || s.dRow >= kRows - 6 || s.dCol >= kCols - 6)
            continue;
        const auto [dRow, dCol] = Centroid(result, nRows, nCols, r, c);
        const auto [dRefRow, dRefCol] = Centroid(reference, nRows, nCols, r, c);
        ++nChecked;
        EXPECT_NEAR(dRow, dRefRow, 0.15) << "star at " << s.dRow << ", " << s.dCol;
        EXPECT_NEAR(dCol, dRefCol, 0.15) << "star at " << s.dRow << ", " << s.dCol;
    }
    EXPECT_GT(nChecked, 200);
}

TEST_F(RegisterInProcess, ARegistrationAlreadyDoneIsAskedAboutUnlessPreviousOnesAreIgnored)
{
    constexpr int kRows = 400, kCols = 500;
    const CSky sky(kRows, kCols);
    sky.Write(m_Dir / "ref.fit", 0, 0);
    sky.Write(m_Dir / "src.fit", 4, -6);
    CQuenMarkDoc& ref = Open(m_Dir / "ref.fit");
    CQuenMarkDoc& source = Open(m_Dir / "src.fit");
    const int nGroup = Join(ref, "Reference");

    CQuenMarkDoc* pFirst = RegisterOnto(source, nGroup, false);
    ASSERT_NE(pFirst, nullptr) << testing::PrintToString(m_Boxes);
    // The registered image joins the reference group.
    EXPECT_EQ(m_ImagesAdapter.GroupOf(pFirst->Model().m_nImageIndex), nGroup);
    ASSERT_TRUE(m_Boxes.empty()) << testing::PrintToString(m_Boxes);

    // The same registration again: the question, and Cancel makes nothing.
    m_nAnswer = MbIdCancel;
    EXPECT_EQ(RegisterOnto(source, nGroup, false), nullptr);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Boxes[0].rfind("This registration has already been done.", 0), 0u) << m_Boxes[0];
    EXPECT_TRUE(source.Model().m_bHasRegMap) << "a refusal keeps the registration";

    // Other values are another registration: no question.
    m_Boxes.clear();
    m_Dialogs.reg = [nGroup](tRegisterAnswer& a) {
        a.nRefGroup = nGroup;
        a.values.bIgnorePrevious = false;
        a.values.nInterpolation = 2;
        return true;
    };
    const std::size_t nBefore = m_pManager->Documents().size();
    m_pLaunch->RunCommand(source, CmdRegister);
    EXPECT_TRUE(PumpUntil([this] { return m_pQueue->IsIdle(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(m_Boxes.empty()) << testing::PrintToString(m_Boxes);
    EXPECT_EQ(m_pManager->Documents().size(), nBefore + 1);

    // Ignoring earlier registrations asks nothing either.
    EXPECT_NE(RegisterOnto(source, nGroup, true), nullptr);
    EXPECT_TRUE(m_Boxes.empty()) << testing::PrintToString(m_Boxes);
}

TEST_F(RegisterInProcess, AMapThatCannotBeFoundIsReportedAndLeavesNothingBehind)
{
    // The reference group's image holds too few stars to match against.
    constexpr int kRows = 400, kCols = 500;
    CSky(kRows, kCols, 977, 4).Write(m_Dir / "ref.fit", 0, 0);
    CSky(kRows, kCols, 4242).Write(m_Dir / "other.fit", 0, 0);
    CQuenMarkDoc& ref = Open(m_Dir / "ref.fit");
    CQuenMarkDoc& source = Open(m_Dir / "other.fit");
    const int nGroup = Join(ref, "Sparse");

    EXPECT_EQ(RegisterOnto(source, nGroup), nullptr);
    ASSERT_EQ(m_Boxes.size(), 1u) << testing::PrintToString(m_Boxes);
    EXPECT_EQ(m_Boxes[0], "Unable to determine map for registering image \"" + source.Model().m_strName +
                              "\" to reference group \"Sparse\".\n\nPlease see Contents > Hints and Suggestions > "
                              "Troubleshooting Register in the QuenMark Help system.");
    EXPECT_TRUE(m_pQueue->IsIdle());
    EXPECT_FALSE(source.Model().m_bHasRegMap);
    EXPECT_FALSE(source.Marks().bInOperation);
    EXPECT_FALSE(ref.Marks().bInOperation);
    // The stars located on the way stay.
    EXPECT_TRUE(source.Model().m_bStarsLocated);
    EXPECT_TRUE(ref.Model().m_bStarsLocated);

    // The program goes on: the same source registers onto a group of its own sky.
    CSky(kRows, kCols, 4242).Write(m_Dir / "other-ref.fit", 3, 2);
    CQuenMarkDoc& otherRef = Open(m_Dir / "other-ref.fit");
    const int nOther = Join(otherRef, "Other");
    m_Boxes.clear();
    EXPECT_NE(RegisterOnto(source, nOther), nullptr) << testing::PrintToString(m_Boxes);
}

// The open images of a group as every launch lists them: in the order
// they were opened, without the one excluded, and nothing for no group.
TEST_F(RegisterInProcess, AGroupsImagesAreItsOpenImagesInOrder)
{
    std::vector<CQuenMarkDoc*> docs;
    for (const char* pszName : {"a.fit", "b.fit", "c.fit", "d.fit"}) {
        WriteSmallFits(m_Dir / pszName);
        docs.push_back(&Open(m_Dir / pszName));
    }
    int nGroup = -1;
    for (int i : {0, 2, 3})
        nGroup = Join(*docs[static_cast<std::size_t>(i)], "Five");
    auto names = [](const std::vector<ILaunchDoc*>& list) {
        std::vector<std::string> v;
        for (ILaunchDoc* p : list)
            v.push_back(fs::path(p->PathName()).filename().string());
        return v;
    };
    EXPECT_EQ(names(m_pLaunch->GroupDocs(nGroup, nullptr)), (std::vector<std::string>{"a.fit", "c.fit", "d.fit"}));
    const auto all = m_pLaunch->GroupDocs(nGroup, nullptr);
    EXPECT_EQ(names(m_pLaunch->GroupDocs(nGroup, all[1])), (std::vector<std::string>{"a.fit", "d.fit"}));
    EXPECT_EQ(all[0]->GroupId(), nGroup);
    EXPECT_TRUE(m_pLaunch->GroupDocs(-1, nullptr).empty());
    EXPECT_TRUE(m_pLaunch->GroupDocs(m_Images.FindOrAddGroup("Empty"), nullptr).empty());
}

// An image without registration values of its own takes the program's
// interpolation setting; once it has registered, its own values stay.
TEST_F(RegisterInProcess, TheInterpolationSettingServesImagesWithoutValuesOfTheirOwn)
{
    constexpr int kRows = 400, kCols = 500;
    const CSky sky(kRows, kCols);
    sky.Write(m_Dir / "ref.fit", 0, 0);
    sky.Write(m_Dir / "src.fit", -3, 5);
    CQuenMarkDoc& ref = Open(m_Dir / "ref.fit");
    CQuenMarkDoc& source = Open(m_Dir / "src.fit");
    const int nGroup = Join(ref, "Reference");
    EXPECT_FALSE(source.Model().m_bRegParmsSet);

    m_nInterpolationSetting = 2;
    CQuenMarkDoc* pFirst = RegisterOnto(source, nGroup);
    ASSERT_NE(pFirst, nullptr) << testing::PrintToString(m_Boxes);
    EXPECT_TRUE(source.Model().m_bRegParmsSet);
    EXPECT_EQ(source.Model().m_OpnParms.m_nRegInterpolation, 2);
    EXPECT_EQ(pFirst->Model().m_OpnParms.m_nRegInterpolation, 2);

    m_nInterpolationSetting = 1;
    CQuenMarkDoc* pSecond = RegisterOnto(source, nGroup);
    ASSERT_NE(pSecond, nullptr) << testing::PrintToString(m_Boxes);
    EXPECT_EQ(pSecond->Model().m_OpnParms.m_nRegInterpolation, 2);
}

// The registration dialog over the program's groups, images and history:
// what it offers and what its Register makes.
TEST_F(RegisterInProcess, TheRegistrationDialogOffersTheProgramsGroupsAndEarlierResults)
{
    constexpr int kRows = 400, kCols = 500;
    const CSky sky(kRows, kCols);
    sky.Write(m_Dir / "ref.fit", 0, 0);
    sky.Write(m_Dir / "src.fit", 6, 2);
    CQuenMarkDoc& ref = Open(m_Dir / "ref.fit");
    CQuenMarkDoc& source = Open(m_Dir / "src.fit");
    const int nGroup = Join(ref, "Reference");

    CAppRegisterDlgEnv env(*m_pManager, m_Images, m_History,
                           [this](const std::string& strText, const std::string&, unsigned) {
                               m_Boxes.push_back(strText);
                               return MbIdOk;
                           });
    tLaunchDialogServices services;
    SetRegisterDialogServices(services, env, *m_pLaunch);
    COpnLaunchDialogs dialogs(m_pFrame, *m_pLaunch, services);
    m_pLaunch->SetDialogs(&dialogs);

    // The dialog, once up, is handled by act; false when none came up.
    auto whenShown = [](std::function<void(CRegisterParmsDlg&)> act) {
        wxTheApp->CallAfter([act] {
            for (wxWindow* p : wxTopLevelWindows)
                if (auto* pDlg = dynamic_cast<CRegisterParmsDlg*>(p); pDlg && pDlg->IsModal()) {
                    act(*pDlg);
                    if (pDlg->IsModal())
                        pDlg->EndModal(wxID_CANCEL);
                    return;
                }
            ADD_FAILURE() << "no registration dialog is up";
        });
    };
    whenShown([&](CRegisterParmsDlg& d) {
        CRegisterParmsModel& m = d.Model();
        ASSERT_TRUE(m.HasSinglePage());
        const auto& groups = m.GroupList();
        const auto it = std::find(groups.begin(), groups.end(), nGroup);
        ASSERT_NE(it, groups.end()) << testing::PrintToString(m.GroupNames());
        m.SetActivePage(tRegPage::Single);
        m.ChooseGroup(static_cast<int>(it - groups.begin()));
        m.SetDimensionRadio(1);
        ASSERT_EQ(m.ImageEntries().size(), 1u);
        EXPECT_EQ(m.ImageEntries()[0].pDoc, env.AppDoc(ref));
        m.SelectImage(0);
        d.PressRegister();
    });
    const std::size_t nBefore = m_pManager->Documents().size();
    m_pLaunch->RunCommand(source, CmdRegister);
    ASSERT_TRUE(PumpUntil([this] { return m_pQueue->IsIdle(); }, std::chrono::seconds(30)));
    ASSERT_EQ(m_pManager->Documents().size(), nBefore + 1) << testing::PrintToString(m_Boxes);
    CQuenMarkDoc* pResult = m_pManager->Documents().back();
    EXPECT_EQ(pResult->Model().m_OpnParms.m_nRegRectMode, 1);
    EXPECT_EQ(source.Model().m_OpnParms.m_nRegRectMode, 1);

    // Next time the dialog lists that result among the earlier ones.
    whenShown([&](CRegisterParmsDlg& d) {
        CRegisterParmsModel& m = d.Model();
        m.SetActivePage(tRegPage::Single);
        const auto& groups = m.GroupList();
        m.ChooseGroup(static_cast<int>(std::find(groups.begin(), groups.end(), nGroup) - groups.begin()));
        ASSERT_EQ(m.EarlierResults().size(), 1u);
        EXPECT_EQ(m.EarlierResults()[0].pResult, env.AppDoc(*pResult));
        EXPECT_EQ(m.EarlierResults()[0].nReferenceGroup, nGroup);
        EXPECT_EQ(m.EarlierResults()[0].choices.nDimensionSpec, 1);
    });
    m_pLaunch->RunCommand(source, CmdRegister);
    EXPECT_TRUE(m_pQueue->IsIdle());
    EXPECT_EQ(m_pManager->Documents().size(), nBefore + 1);
    m_pLaunch->SetDialogs(&m_Dialogs);
}
