// The image view inside the running program (this process, the test's
// HOME): how images open, Locate Stars in the view, rows drawn while an
// operation writes them, the multiple-images view of results and of the
// Groups Manager, and the views' titles.

#include "app/ui/AboutDlgs.h"
#include "app/ui/AppLaunch.h"
#include "app/ui/AppMenus.h"
#include "app/ui/GroupsMgrFrame.h"
#include "app/ui/MainFrame.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/MetricsFile.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "documents/ui/dialogs/FileMenuDlgs.h"
#include "operations/ui/OpnDlgs.h"
#include "tests/app/ui/ProgramFixture.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ui/GtkInput.h"
#include "tests/support/ui/UiTest.h"
#include "view/ui/ImageView.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/docmdi.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/statusbr.h>
#include <wx/testing.h>
#include <wx/xrc/xmlres.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace gtk_input;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// A sky of about 1000 with stars from faint to bright.
std::vector<tTestStar> Stars()
{
    std::vector<tTestStar> stars;
    for (int i = 0; i < 30; ++i)
        stars.push_back({10.0 + (i * 37) % 100, 10.0 + (i * 53) % 140, 300.0 + 900.0 * i});
    return stars;
}

class ViewWiring : public ProgramTest {
protected:
    static void SetUpTestSuite()
    {
        ProgramTest::SetUpTestSuite();
        s_Files = fs::path(TestHome()) / "view-wiring";
        fs::create_directories(s_Files / "a");
        fs::create_directories(s_Files / "b");
        WriteStarFieldFits(s_Files / "sky.fit", kWidth, kHeight, Stars());
        WriteStarFieldFits(s_Files / "a" / "same.fit", kWidth, kHeight, Stars());
        WriteStarFieldFits(s_Files / "b" / "same.fit", kWidth, kHeight, Stars());
    }
    void SetUp() override
    {
        ProgramTest::SetUp();
        m_Saved = s_pApp->Model().m_Settings;
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        if (s_bUp)
            s_pApp->Model().m_Settings = m_Saved;
    }

    static CQuenMarkView& View(CQuenMarkDoc& doc)
    {
        CQuenMarkView* pView = ViewOfDocument(doc);
        EXPECT_NE(pView, nullptr);
        return *pView;
    }

    // The image's tab comes to the front, its view with the focus: the
    // window the user clicks into.
    static void BringForward(CQuenMarkDoc& doc)
    {
        dynamic_cast<wxMDIChildFrame*>(doc.GetFirstView()->GetFrame())->Activate();
        PumpFor(50ms);
        View(doc).SetFocus();
        PumpFor(50ms);
    }

    // The whole image as the view draws it at 1:1, grey levels (the mean
    // of red, green and blue) row by row.
    static std::vector<int> Rendered(CQuenMarkView& view, int nWidth, int nHeight)
    {
        view.SetZoomCode(1);
        wxBitmap bitmap(nWidth, nHeight, 24);
        {
            wxMemoryDC dc(bitmap);
            view.DrawInto(dc, wxRect(0, 0, nWidth, nHeight));
        }
        const wxImage image = bitmap.ConvertToImage();
        std::vector<int> grey;
        for (int y = 0; y < nHeight; ++y)
            for (int x = 0; x < nWidth; ++x)
                grey.push_back((image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y)) / 3);
        return grey;
    }

    static int Percentile(std::vector<int> values, double dPercent)
    {
        std::sort(values.begin(), values.end());
        const auto i = static_cast<std::size_t>(dPercent / 100.0 * static_cast<double>(values.size() - 1));
        return values[i];
    }

    static std::string StatusMessage()
    {
        wxStatusBar* pBar = s_pApp->MainFrame()->GetStatusBar();
        return pBar ? pBar->GetStatusText(CMainFrame::PaneMessage).utf8_string() : std::string();
    }

    // Runs Locate Stars on the document as the menu does and waits for it.
    static void LocateStars(CQuenMarkDoc& doc)
    {
        s_pApp->Launch()->RunCommand(doc, CmdLocateStars);
        EXPECT_TRUE(PumpUntil([] { return s_pApp->OperationQueue()->IsIdle(); }, 20s));
        PumpFor(50ms);
    }

    CSettingsRec m_Saved;
    inline static fs::path s_Files;
};

// ---- Display defaults ---------------------------------------------------------

TEST_F(ViewWiring, ImagesOpenWithTheDisplayThePreferencesGive)
{
    struct tCase {
        const char* pszName;
        bool bScale, bGamma;
        int nMinMedian, nMaxMedian;  // the sky's grey level
        int nMinSpread;              // between its quartiles: its noise seen
    };
    const tCase cases[] = {
        // Factory settings: the sky a dark grey whose noise shows, the
        // stars white.
        {"factory", true, true, 16, 120, 4},
        // Levels by percentile without gamma: darker, noise still seen.
        {"scale only", true, false, 2, 60, 0},
        // Neither: the 16-bit data linear, the sky black and flat.
        {"linear", false, false, 0, 10, 0},
    };
    int k = 0;
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CSettingsRec& settings = s_pApp->Model().m_Settings;
        settings.bScaleFITS = c.bScale;
        settings.bGammaFITS = c.bGamma;
        const fs::path path = s_Files / ("open" + std::to_string(k++) + ".fit");
        fs::copy_file(s_Files / "sky.fit", path, fs::copy_options::overwrite_existing);
        CQuenMarkDoc* pDoc = Open(path);
        ASSERT_NE(pDoc, nullptr);
        const CImageData& image = *pDoc->Model().m_pImageData;
        EXPECT_EQ(image.m_bAutoScale != 0, c.bScale);
        EXPECT_EQ(image.m_pMx->m_bGamma, c.bGamma);
        const std::vector<int> grey = Rendered(View(*pDoc), kWidth, kHeight);
        const int nMedian = Percentile(grey, 50);
        EXPECT_GE(nMedian, c.nMinMedian);
        EXPECT_LE(nMedian, c.nMaxMedian);
        const int nSpread = Percentile(grey, 75) - Percentile(grey, 25);
        EXPECT_GE(nSpread, c.nMinSpread);
        if (c.bScale) {
            // The brightest stars reach white, the faintest sky black.
            EXPECT_GE(Percentile(grey, 100), 250);
            EXPECT_LE(Percentile(grey, 0), 10);
        } else {
            EXPECT_LE(nSpread, 1);
        }
    }
}

TEST_F(ViewWiring, TheMetricsFileKeepsTheDisplayTheImageOpenedWith)
{
    const fs::path path = s_Files / "kept.fit";
    fs::copy_file(s_Files / "sky.fit", path, fs::copy_options::overwrite_existing);
    fs::remove(path.string() + ".qmx");
    CQuenMarkDoc* pDoc = Open(path);
    ASSERT_NE(pDoc, nullptr);
    const double dSat = pDoc->Model().m_pImageData->m_dSatPercent;
    const double dBg = pDoc->Model().m_pImageData->m_dBgPercent;
    EXPECT_GT(dSat, dBg);
    // Stars make the metrics worth writing; closing writes them.
    LocateStars(*pDoc);
    ASSERT_TRUE(pDoc->Model().m_bStarsLocated);
    pDoc->DoFileClose();
    PumpFor(50ms);

    CFakeAppServices app;
    tMetricsRecord rec;
    bool bOlder = false;
    ASSERT_EQ(CMetricsFile(path.string() + ".qmx", app, true).ReadFile(kHeight, kWidth, rec, bOlder),
              tMetricsReadResult::Read);
    ASSERT_TRUE(rec.bHasDisplay);
    EXPECT_TRUE(rec.display.bAutoScale);
    EXPECT_TRUE(rec.display.bGamma);
    EXPECT_DOUBLE_EQ(rec.display.dGamma, 0.65);
    EXPECT_DOUBLE_EQ(rec.display.dSatPercent, dSat);
    EXPECT_DOUBLE_EQ(rec.display.dBgPercent, dBg);

    // Opened again with other preferences, the image keeps what its metrics say.
    s_pApp->Model().m_Settings.bScaleFITS = false;
    s_pApp->Model().m_Settings.bGammaFITS = false;
    pDoc = Open(path);
    ASSERT_NE(pDoc, nullptr);
    EXPECT_TRUE(pDoc->Model().m_bDisplayFromMetrics);
    EXPECT_EQ(pDoc->Model().m_pImageData->m_bAutoScale, 1);
    EXPECT_TRUE(pDoc->Model().m_pImageData->m_pMx->m_bGamma);
}

// ---- Locate Stars in the view -------------------------------------------------

TEST_F(ViewWiring, LocateStarsShowsTheStarsViewAndHowManyStarsItFound)
{
    struct tCase {
        int nStarsView;
        bool bRevert;
        tViewMode ending;
    };
    const tCase cases[] = {
        {1, false, ViewStars},
        {2, false, ViewBackground},
        {0, false, ViewNormal},
        // With View revert the view comes back as it was, channels too.
        {2, true, ViewNormal},
    };
    int k = 0;
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.nStarsView * 10 + c.bRevert);
        s_pApp->Model().m_Settings.nStarsView = c.nStarsView;
        s_pApp->Model().m_Settings.bViewRevert = c.bRevert;
        // A file of its own: the stars found are kept in its metrics.
        const fs::path path = s_Files / ("stars" + std::to_string(k++) + ".fit");
        fs::copy_file(s_Files / "sky.fit", path, fs::copy_options::overwrite_existing);
        fs::remove(path.string() + ".qmx");
        CQuenMarkDoc* pDoc = Open(path);
        ASSERT_NE(pDoc, nullptr);
        // Another image in front: Locate Stars brings its own forward.
        CQuenMarkDoc* pOther = Open(s_Files / "a" / "same.fit");
        ASSERT_NE(pOther, nullptr);
        CQuenMarkView& view = View(*pDoc);
        view.SetChannels(true, false, false);
        LocateStars(*pDoc);
        ASSERT_TRUE(pDoc->Model().m_bStarsLocated);
        EXPECT_EQ(view.Mode(), c.ending);
        EXPECT_FALSE(view.LocatingStars());
        // Every row is drawn once the stars are there.
        EXPECT_EQ(view.RowsReady(), kHeight);
        if (c.bRevert)
            EXPECT_TRUE(view.Red() && !view.Green() && !view.Blue());
        else
            EXPECT_TRUE(view.Red() && view.Green() && view.Blue());
        const int nStars = pDoc->Model().m_Stars.GetStarCount();
        EXPECT_GT(nStars, 10);
        EXPECT_NE(StatusMessage().find("# stars found: " + std::to_string(nStars)), std::string::npos)
            << StatusMessage();
        // The image is in front and the Groups Manager shows it, in bold.
        auto* pFrame = dynamic_cast<wxMDIChildFrame*>(pDoc->GetFirstView()->GetFrame());
        EXPECT_EQ(s_pApp->MainFrame()->GetActiveChild(), pFrame);
        CGroupsMgrFrame& groups = *s_pApp->GroupsManager();
        const tTreeItem item = groups.Model().ImageItem(pDoc->Model().m_nImageIndex);
        ASSERT_NE(item, 0);
        EXPECT_TRUE(groups.Tree().IsBold(CGroupsMgrTreeCtrl::Id(item)));
        pOther->DoFileClose();
        pDoc->DoFileClose();
        PumpFor(50ms);
    }
}

// ---- Rows drawn as an operation writes them -------------------------------------

TEST_F(ViewWiring, ARowStillBeingWrittenIsNeverDrawn)
{
    CQuenMarkDoc* pDoc = Open(s_Files / "sky.fit");
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkView& view = View(*pDoc);
    CImageData& image = *pDoc->Model().m_pImageData;
    // The image as an operation leaves it while writing row 40.
    image.m_nKind.store(1);
    image.m_nLastReadyRow.store(39);
    // Progress that runs ahead of the image itself (a late row's message
    // overtaking): rows beyond the image's own last row stay grey.
    view.OnRowsProgress(kHeight - 1, false);
    const std::vector<int> grey = Rendered(view, kWidth, kHeight);
    for (int y : {40, 80, kHeight - 1})
        for (int x : {0, 50, kWidth - 1})
            EXPECT_EQ(grey[static_cast<std::size_t>(y * kWidth + x)], 200) << y << ", " << x;
    int nDrawn = 0;
    for (int x = 0; x < kWidth; ++x)
        nDrawn += grey[static_cast<std::size_t>(10 * kWidth + x)] != 200;
    EXPECT_GT(nDrawn, kWidth / 2);
    image.m_nLastReadyRow.store(kHeight - 1);
    image.m_nKind.store(0);
    view.OnImageDone(true);
}

TEST_F(ViewWiring, AResultAppearsRowByRowAndWholeAtTheEnd)
{
    const fs::path path = s_Files / "large.fit";
    constexpr int kLargeWidth = 4000, kLargeHeight = 3000;
    WriteGrey16Fits(path, kLargeWidth, kLargeHeight,
                    [](std::size_t i) { return static_cast<std::uint16_t>(1000 + (i * 2654435761u >> 20) % 400); });
    CQuenMarkDoc* pDoc = Open(path);
    ASSERT_NE(pDoc, nullptr);
    COpnQueue& queue = *s_pApp->OperationQueue();
    // Held once its worker has written some rows: the result shows the rows
    // it was told of and no more. The operation is paused as soon as it
    // runs, then let go only until its first rows are ready, watched without
    // handling events (a busy machine could otherwise let it write every row
    // before the pause); one that still ran to its end is tried again.
    CQuenMarkDoc* pResult = nullptr;
    auto lastReady = [&pResult] { return pResult->Model().m_pImageData->m_nLastReadyRow.load(); };
    for (int nTry = 0; nTry < 5; ++nTry) {
        const std::vector<CQuenMarkDoc*> before = Docs();
        s_pApp->Launch()->RunCommand(*pDoc, CmdCaptureDisplay);
        queue.PauseOperation();
        pResult = nullptr;
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (CQuenMarkDoc* p : Docs())
                    if (std::find(before.begin(), before.end(), p) == before.end())
                        pResult = p;
                queue.PauseOperation();
                return queue.IsIdle() || (pResult != nullptr && pResult->Model().m_pImageData);
            },
            20s));
        if (pResult != nullptr && lastReady() < 0 && !queue.IsIdle()) {
            queue.ResumeOperation();
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (lastReady() < 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
            queue.PauseOperation();
        }
        if (pResult != nullptr && lastReady() >= 0 && lastReady() < kLargeHeight - 1)
            break;
        queue.ResumeOperation();
        PumpUntil([&] { return queue.IsIdle(); }, 20s);
        if (pResult != nullptr) {
            pResult->Modify(false);
            pResult->Model().m_bModified = false;
            pResult->DoFileClose();
            pResult = nullptr;
            PumpFor(50ms);
        }
    }
    ASSERT_NE(pResult, nullptr);
    PumpFor(300ms);
    CQuenMarkView& view = View(*pResult);
    const int nReady = view.RowsReady();
    EXPECT_GE(nReady, 0);
    EXPECT_LT(nReady, kLargeHeight - 1);
    EXPECT_LE(nReady, pResult->Model().m_pImageData->m_nLastReadyRow.load());
    // Drawn: the rows that are ready show the capture, the others grey.
    const int nRows = std::min(nReady + 3, kLargeHeight);
    const std::vector<int> grey = Rendered(view, 64, nRows);
    EXPECT_NE(grey[0], 200);
    for (int y = nReady + 1; y < nRows; ++y)
        EXPECT_EQ(grey[static_cast<std::size_t>(y * 64 + 5)], 200) << y;
    queue.ResumeOperation();
    ASSERT_TRUE(PumpUntil([&] { return queue.IsIdle(); }, 30s));
    PumpFor(50ms);
    EXPECT_EQ(view.RowsReady(), kLargeHeight);
    const std::vector<int> done = Rendered(view, 64, kLargeHeight);
    EXPECT_NE(done.back(), 200);
    // A result never saved: the main window says what its tab says.
    auto* pFrame = dynamic_cast<wxMDIChildFrame*>(pResult->GetFirstView()->GetFrame());
    pFrame->Activate();
    PumpFor(100ms);
    s_pApp->MainFrame()->UpdateTitle();
    EXPECT_FALSE(pFrame->GetTitle().empty());
    EXPECT_EQ(s_pApp->MainFrame()->GetTitle(), "QuenMark - " + pFrame->GetTitle());
}

// ---- Multiple-images view ----------------------------------------------------------

TEST_F(ViewWiring, DroppingAnImageIntoAGroupShowsItWithItsNewPartner)
{
    CQuenMarkDoc* pA = Open(s_Files / "a" / "same.fit");
    CQuenMarkDoc* pB = Open(s_Files / "sky.fit");
    ASSERT_TRUE(pA && pB);
    CGroupsMgrFrame& groups = *s_pApp->GroupsManager();
    CGroupsTreeModel& model = groups.Model();
    const tTreeItem itemB = model.ImageItem(pB->Model().m_nImageIndex);
    const tTreeItem itemA = model.ImageItem(pA->Model().m_nImageIndex);
    ASSERT_TRUE(itemA != 0 && itemB != 0);
    model.Drop(itemB, groups.Tree().Parent(itemA));
    PumpFor(50ms);
    CQuenMarkView& view = View(*pB);
    EXPECT_EQ(view.Mode(), ViewMultiple);
    EXPECT_EQ(pB->Model().m_pGreenDoc, &pA->Model());
    EXPECT_EQ(pB->Model().m_pBlueDoc, &pA->Model());
    EXPECT_NE(view.Title().find(" [G = same.fit, B = same.fit]"), std::string::npos) << view.Title();
    // Taken out of the group again, the view leaves the mode the Groups
    // Manager had set.
    model.SelectImageItem(pB->Model().m_nImageIndex);
    groups.Tree().Select(model.ImageItem(pB->Model().m_nImageIndex));
    model.RemoveFromGroup();
    PumpFor(50ms);
    EXPECT_EQ(view.Mode(), ViewNormal);
}

// ---- Titles ------------------------------------------------------------------------

TEST_F(ViewWiring, TabsNameTheirImagesAndTheWindowFollowsTheTab)
{
    CQuenMarkDoc* pA = Open(s_Files / "a" / "same.fit");
    CQuenMarkDoc* pB = Open(s_Files / "b" / "same.fit");
    ASSERT_TRUE(pA && pB);
    auto title = [](CQuenMarkDoc* p) {
        return dynamic_cast<wxMDIChildFrame*>(p->GetFirstView()->GetFrame())->GetTitle().utf8_string();
    };
    // Two files of one name: each tab says where its file is.
    EXPECT_NE(title(pA), title(pB));
    EXPECT_NE(title(pA).find((s_Files / "a").string()), std::string::npos) << title(pA);
    EXPECT_NE(title(pB).find((s_Files / "b").string()), std::string::npos) << title(pB);
    // The view's marks reach the tab, and the main window says what the tab says.
    pA->Model().m_pImageData->m_bDataPresent = false;
    View(*pA).UpdateTitle();
    EXPECT_NE(title(pA).find(" <No image data>"), std::string::npos) << title(pA);
    pA->Model().m_pImageData->m_bDataPresent = true;
    View(*pA).UpdateTitle();
    dynamic_cast<wxMDIChildFrame*>(pA->GetFirstView()->GetFrame())->Activate();
    PumpFor(100ms);
    s_pApp->MainFrame()->UpdateTitle();
    EXPECT_EQ(s_pApp->MainFrame()->GetTitle().utf8_string(), "QuenMark - " + (s_Files / "a" / "same.fit").string());
}

}  // namespace

// ---- The Groups Manager follows the program ---------------------------------

namespace {

// The tree's group item of an image and that group item's text.
std::string GroupTextOf(CGroupsMgrFrame& groups, int nImage)
{
    const tTreeItem item = groups.Model().ImageItem(nImage);
    if (item == 0)
        return {};
    return groups.Tree().GetItemText(CGroupsMgrTreeCtrl::Id(groups.Tree().Parent(item))).utf8_string();
}

}  // namespace

TEST_F(ViewWiring, AGroupMoveMadeElsewhereShowsInTheGroupsManager)
{
    CQuenMarkDoc* pDoc = Open(s_Files / "sky.fit");
    ASSERT_NE(pDoc, nullptr);
    CGroupsMgrFrame& groups = *s_pApp->GroupsManager();
    const int nImage = pDoc->Model().m_nImageIndex;
    EXPECT_NE(GroupTextOf(groups, nImage), "Moved");
    // The move a script's SetImageGroup makes, through the images array
    // the script's host is given: a new group, which the tree gains.
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    const int nGroup = images.FindOrAddGroup("Moved");
    images.SetImageGroup(nImage, nGroup);
    PumpFor(50ms);
    EXPECT_EQ(GroupTextOf(groups, nImage), "Moved");
    EXPECT_EQ(groups.Model().GroupItem(nGroup), groups.Tree().Parent(groups.Model().ImageItem(nImage)));
}

TEST_F(ViewWiring, AClosedImageKeepsItsGroupOnlyWhenItCanBeFoundThereAgain)
{
    // Without metrics files, only an image whose group position is its
    // file's own keeps its group.
    s_pApp->Model().m_bNoMetrics = true;
    struct tCase {
        const char* pszName;
        bool bCrop, bOffset;
        bool bKeeps;
    };
    const tCase cases[] = {
        {"whole", false, false, true},
        {"cropped", true, false, false},
        {"offset", false, true, false},
    };
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    const int nGroup = images.FindOrAddGroup("Kept");
    int k = 0;
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path path = s_Files / ("group" + std::to_string(k++) + ".fit");
        fs::copy_file(s_Files / "sky.fit", path, fs::copy_options::overwrite_existing);
        CQuenMarkDoc* pDoc = Open(path);
        ASSERT_NE(pDoc, nullptr);
        const int nImage = pDoc->Model().m_nImageIndex;
        images.SetImageGroup(nImage, nGroup);
        CImageData& image = *pDoc->Model().m_pImageData;
        if (c.bCrop)
            image.m_pMx->m_CropMask.m_rcBounds = {10, 10, kHeight - 10, kWidth - 10};
        if (c.bOffset)
            image.m_Desc.m_nOriginRow = 12;
        pDoc->Modify(false);
        pDoc->Model().m_bModified = pDoc->Model().m_bImageModified = pDoc->Model().m_bMetricsModified = false;
        pDoc->DoFileClose();
        PumpFor(50ms);
        EXPECT_EQ(images.GroupOf(nImage), c.bKeeps ? nGroup : -1);
    }
    s_pApp->Model().m_bNoMetrics = false;
}

TEST_F(ViewWiring, TheGroupsManagerNamesAnImageByTheFileItWasSavedAs)
{
    const fs::path path = s_Files / "before.fit";
    fs::copy_file(s_Files / "sky.fit", path, fs::copy_options::overwrite_existing);
    CQuenMarkDoc* pDoc = Open(path);
    ASSERT_NE(pDoc, nullptr);
    CGroupsMgrFrame& groups = *s_pApp->GroupsManager();
    const int nImage = pDoc->Model().m_nImageIndex;
    auto text = [&] {
        return groups.Tree().GetItemText(CGroupsMgrTreeCtrl::Id(groups.Model().ImageItem(nImage))).utf8_string();
    };
    EXPECT_EQ(text(), "before.fit");
    const fs::path renamed = s_Files / "after.fit";
    fs::remove(renamed);
    pDoc->Model().SaveAsForScript(renamed);
    PumpFor(50ms);
    ASSERT_TRUE(fs::exists(renamed));
    EXPECT_EQ(text(), "after.fit");
    // Its tab says so too.
    EXPECT_EQ(dynamic_cast<wxMDIChildFrame*>(pDoc->GetFirstView()->GetFrame())->GetTitle(), "after.fit");
}

// ---- Keys and the mouse, as GTK hands them to the view ---------------------------

namespace {

// An item of a menu as it showed.
struct tShownItem {
    std::string strText;  // without mnemonic and accelerator
    bool bEnabled = false;
    bool bChecked = false;
};

// Right-clicks the view and reads the menu that pops up while it shows;
// then chooses the item of strChoose (none: the menu is dismissed).
//
// GTK shows a popup menu only when it can grab the display's pointer and
// keyboard; while another program on the display holds them (its own menu
// or a drag, for as long as a busy machine keeps it from letting go), no
// menu shows and the click is lost, as for a user who then clicks again. So
// the click is repeated until the menu has popped up (the menu runs and is
// dismissed within the press: once it returns, the menu was shown or not).
std::vector<tShownItem> RightClickMenu(wxWindow& view, wxPoint pt, const std::string& strChoose = {})
{
    std::vector<tShownItem> shown;
    bool bOpened = false;
    auto onOpen = [&](wxMenuEvent& event) {
        event.Skip();
        wxMenu* pMenu = event.GetMenu();
        if (pMenu == nullptr || bOpened)
            return;
        bOpened = true;
        for (wxMenuItem* pItem : pMenu->GetMenuItems()) {
            if (pItem->IsSeparator())
                continue;
            shown.push_back({pItem->GetItemLabelText().utf8_string(), pItem->IsEnabled(),
                             pItem->IsCheckable() && pItem->IsChecked()});
        }
        // Once the menu is up: the user's choice, or a click elsewhere.
        view.CallAfter([pMenu, strChoose] {
            for (wxMenuItem* pItem : pMenu->GetMenuItems())
                if (!strChoose.empty() && pItem->GetItemLabelText().utf8_string() == strChoose)
                    gtk_menu_item_activate(GTK_MENU_ITEM(pItem->GetMenuItem()));
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(pMenu->m_menu));
        });
    };
    view.Bind(wxEVT_MENU_OPEN, onOpen);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        SendButton(view, GDK_BUTTON_PRESS, pt, 3);
        SendButton(view, GDK_BUTTON_RELEASE, pt, 3);
        if (bOpened || std::chrono::steady_clock::now() > deadline)
            break;
        PumpFor(std::chrono::milliseconds(50));
    }
    PumpFor(std::chrono::milliseconds(50));
    view.Unbind(wxEVT_MENU_OPEN, onOpen);
    return shown;
}

const tShownItem* FindItem(const std::vector<tShownItem>& items, const std::string& strText)
{
    for (const tShownItem& item : items)
        if (item.strText == strText)
            return &item;
    return nullptr;
}

}  // namespace

TEST_F(ViewWiring, KeysReachTheViewsCommandsAndTheProgramsWindows)
{
    CQuenMarkDoc* pDoc = Open(s_Files / "sky.fit");
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkView& view = View(*pDoc);
    wxWindow& main = *s_pApp->MainFrame();
    // The view is its window's focus widget, where GTK sends the keys
    // (whether or not the window is the display's active one).
    main.Raise();
    view.SetFocus();
    PumpFor(50ms);
    view.SetZoomCode(2);
    // The zoom keys.
    SendKey(main, GDK_KEY_plus);
    EXPECT_EQ(std::abs(view.Zoom()), 1);
    SendKey(main, GDK_KEY_asterisk);
    EXPECT_EQ(view.Zoom(), -2);
    SendKey(main, GDK_KEY_slash);
    EXPECT_EQ(std::abs(view.Zoom()), 1);
    SendKey(main, GDK_KEY_minus);
    EXPECT_EQ(view.Zoom(), 2);
    // p: the image's properties.
    {
        wxTEST_DIALOG(SendKey(main, GDK_KEY_p), wxExpectDismissableModal<CPropertiesDlg>(wxID_OK));
    }
    // z held: the zoom-in tool toggles once, with its own cursor; Shift
    // shows the double step's, Ctrl the other direction's.
    CAppModel& model = s_pApp->Model();
    SendKey(main, GDK_KEY_z, 0, false);
    SendKey(main, GDK_KEY_z, 0, false);
    SendKey(main, GDK_KEY_z);
    EXPECT_TRUE(model.m_bZoomInCursor);
    EXPECT_EQ(view.CursorShape(), CQuenMarkView::CursorZoomIn);
    SendKey(main, GDK_KEY_Shift_L, 0, false);
    EXPECT_EQ(view.CursorShape(), CQuenMarkView::CursorZoomInDouble);
    SendKey(main, GDK_KEY_Shift_L, GDK_SHIFT_MASK);
    SendKey(main, GDK_KEY_Control_L, 0, false);
    EXPECT_EQ(view.CursorShape(), CQuenMarkView::CursorZoomOut);
    SendKey(main, GDK_KEY_Control_L, GDK_CONTROL_MASK);
    EXPECT_EQ(view.CursorShape(), CQuenMarkView::CursorZoomIn);
    SendKey(main, GDK_KEY_x);
    EXPECT_EQ(view.CursorShape(), CQuenMarkView::CursorZoomOut);
    SendKey(main, GDK_KEY_x);
    EXPECT_EQ(view.CursorShape(), CQuenMarkView::CursorArrow);
    EXPECT_FALSE(model.m_bZoomInCursor || model.m_bZoomOutCursor);
}

TEST_F(ViewWiring, TheClickThatFocusesAViewOnlyFocusesIt)
{
    CQuenMarkDoc* pDoc = Open(s_Files / "sky.fit");
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkView& view = View(*pDoc);
    view.SetZoomCode(1);
    s_pApp->Model().m_bZoomInCursor = true;
    s_pApp->Model().m_nZoomDirection = 1;
    // The focus elsewhere (the Groups Manager's tree).
    s_pApp->GroupsManager()->Show();
    wxWindow& tree = s_pApp->GroupsManager()->Tree();
    tree.SetFocus();
    if (!PumpUntil([&] { return wxWindow::FindFocus() == &tree; }, 2s))
        GTEST_SKIP() << "the display gives this process no focus now (other windows are active)";
    SendClick(view, {40, 40});
    PumpFor(50ms);
    EXPECT_EQ(view.Zoom(), 1) << "the first click only brings the focus";
    if (!PumpUntil([&] { return wxWindow::FindFocus() == &view; }, 2s))
        GTEST_SKIP() << "the display took the focus away again";
    SendClick(view, {40, 40});
    PumpFor(50ms);
    EXPECT_EQ(view.Zoom(), -2) << "the next one zooms";
    s_pApp->Model().m_bZoomInCursor = false;
}

TEST_F(ViewWiring, AnyKeyOrClickInTheProgramClosesTheSplash)
{
    CQuenMarkDoc* pDoc = Open(s_Files / "sky.fit");
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkView& view = View(*pDoc);
    view.SetFocus();
    PumpFor(50ms);
    ASSERT_TRUE(ShowSplashWindow(s_pApp->MainFrame(), 60000));
    SendKey(*s_pApp->MainFrame(), GDK_KEY_n);
    EXPECT_TRUE(PumpUntil([] { return CurrentSplashWindow() == nullptr; }, 3s));
    ASSERT_TRUE(ShowSplashWindow(s_pApp->MainFrame(), 60000));
    SendClick(view, {30, 30});
    EXPECT_TRUE(PumpUntil([] { return CurrentSplashWindow() == nullptr; }, 3s));
}

// ---- The right-click menu and the mouse tools ---------------------------------------

namespace {

struct tExpectedItem {
    const char* pszText;
    bool bEnabled;
    bool bChecked;
};

void ExpectItems(const std::vector<tShownItem>& shown, std::initializer_list<tExpectedItem> expected)
{
    for (const tExpectedItem& e : expected) {
        const tShownItem* pItem = FindItem(shown, e.pszText);
        if (pItem == nullptr) {
            ADD_FAILURE() << "no item \"" << e.pszText << "\"";
            continue;
        }
        EXPECT_EQ(pItem->bEnabled, e.bEnabled) << e.pszText;
        EXPECT_EQ(pItem->bChecked, e.bChecked) << e.pszText;
    }
}

}  // namespace

TEST_F(ViewWiring, TheRightClickMenuOffersWhatTheImageAllows)
{
    CQuenMarkDoc* pDoc = Open(s_Files / "sky.fit");
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkView& view = View(*pDoc);
    view.SetFocus();
    PumpFor(50ms);

    // A grey FITS image alone: no partner, no stars, no mask, one channel.
    std::vector<tShownItem> shown = RightClickMenu(view, {20, 20});
    ASSERT_FALSE(shown.empty()) << "no menu popped up";
    ExpectItems(shown, {
                           {"Normal", true, true},
                           {"Stars only", false, false},
                           {"Multiple...", false, false},
                           {"Difference...", false, false},
                           {"Next reference", false, false},
                           {"Previous reference", false, false},
                           {"All channels", false, false},
                           {"Red only", false, false},
                           {"Green and blue", false, false},
                           {"Cancel Mask", false, false},
                           {"Display Control...", true, false},
                           {"Locate Stars", true, false},
                           {"Register...", true, false},
                           {"Calibrate...", false, false},
                           {"Clear Mask from Directory Images...", true, false},
                           {"FITS Header", true, false},
                       });
    EXPECT_EQ(FindItem(shown, "Raw parameters..."), nullptr);
    EXPECT_EQ(FindItem(shown, "Display Raw as RGB"), nullptr);

    // Two more images of its group, shown with it as the Groups Manager
    // does: the channels and the partners' cycle come in; choosing "Next
    // reference" moves to the group's next image.
    CQuenMarkDoc* pA = Open(s_Files / "a" / "same.fit");
    CQuenMarkDoc* pB = Open(s_Files / "b" / "same.fit");
    ASSERT_TRUE(pA && pB);
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    const int nGroup = images.GroupOf(pDoc->Model().m_nImageIndex);
    images.SetImageGroup(pA->Model().m_nImageIndex, nGroup);
    images.SetImageGroup(pB->Model().m_nImageIndex, nGroup);
    view.ShowMultipleFromGroups(&pA->Model());
    BringForward(*pDoc);
    shown = RightClickMenu(view, {20, 20}, "Next reference");
    ExpectItems(shown, {
                           {"Normal", true, false},
                           {"Multiple...", true, true},
                           {"Next reference", true, false},
                           {"Previous reference", true, false},
                           {"Red only", true, false},
                           {"Green and blue", true, false},
                           {"Calibrate...", true, false},
                       });
    EXPECT_EQ(pDoc->Model().m_pGreenDoc, &pB->Model());
    EXPECT_EQ(pDoc->Model().m_pBlueDoc, &pB->Model());
    // The menu's channel items switch the channels.
    RightClickMenu(view, {20, 20}, "Green and blue");
    EXPECT_FALSE(view.Red());
    EXPECT_TRUE(view.Green() && view.Blue());

    // A raw image: its colour switch, raw parameters and cache, no header.
    pA->Model().m_pImageData->m_Desc.m_nBayerPattern = 0;
    CQuenMarkView& raw = View(*pA);
    BringForward(*pA);
    shown = RightClickMenu(raw, {20, 20}, "Display Raw as RGB");
    ASSERT_FALSE(shown.empty()) << "no menu popped up";
    ExpectItems(shown, {
                           {"Display Raw as RGB", true, true},
                           {"Raw parameters...", true, false},
                           {"Use Display Cache", true, false},
                       });
    EXPECT_EQ(FindItem(shown, "FITS Header"), nullptr);
    EXPECT_FALSE(raw.RawAsRGB());
    // Seen as raw cells, the image has no raw parameters to set.
    shown = RightClickMenu(raw, {20, 20});
    ExpectItems(shown, {{"Display Raw as RGB", true, false}});
    EXPECT_EQ(FindItem(shown, "Raw parameters..."), nullptr);
    pA->Model().m_pImageData->m_Desc.m_nBayerPattern = -1;
}

TEST_F(ViewWiring, TheCroppingToolMovesTheMasksEdgesWhereTheUserClicks)
{
    CQuenMarkDoc* pDoc = Open(s_Files / "sky.fit");
    ASSERT_NE(pDoc, nullptr);
    CQuenMarkView& view = View(*pDoc);
    view.SetZoomCode(1);
    view.Scroll(0, 0);
    view.SetFocus();
    PumpFor(50ms);
    ASSERT_TRUE(view.RunCommand(CmdCropMaskCursor));
    const tImageRect& mask = pDoc->Model().m_pImageData->m_pMx->m_CropMask.m_rcBounds;
    auto text = [](const tImageRect& rc) {
        return std::to_string(rc.nFirstRow) + "," + std::to_string(rc.nFirstCol) + " - " + std::to_string(rc.nEndRow) +
               "," + std::to_string(rc.nEndCol);
    };

    // A click counts only while the view has the focus (the click that
    // brings it back only does that), which another program on the display
    // may take away whenever this one handles its events. So the focus is
    // given right before each gesture, whose events then reach the view
    // with nothing else handled in between.
    auto step = [&](const std::function<void()>& act, const tImageRect& expected) {
        view.SetFocus();
        act();
        EXPECT_EQ(text(mask), text(expected));
    };

    // A click without moving moves the nearer edges to the point: in the
    // upper left quarter the top and left ones, in the lower right the
    // bottom and right ones (which end after the clicked pixel).
    step([&] { SendClick(view, {30, 20}); }, {20, 30, kHeight, kWidth});
    step([&] { SendClick(view, {130, 100}); }, {20, 30, 101, 131});

    // During a drag, Shift-click puts the mask from the drag's start to the
    // point at once, before the button comes up.
    step(
        [&] {
            SendButton(view, GDK_BUTTON_PRESS, {50, 40});
            SendMotion(view, {80, 70}, GDK_BUTTON1_MASK);
            SendButton(view, GDK_BUTTON_PRESS, {100, 90}, 1, GDK_BUTTON1_MASK | GDK_SHIFT_MASK);
        },
        {40, 50, 91, 101});
    EXPECT_TRUE(view.Dragging());
    SendButton(view, GDK_BUTTON_RELEASE, {100, 90}, 1, GDK_SHIFT_MASK);
    EXPECT_FALSE(view.Dragging());
    EXPECT_EQ(text(mask), text({40, 50, 91, 101}));

    // The right-click menu now applies the mask to a folder's images, and
    // cancels it.
    const std::vector<tShownItem> shown = RightClickMenu(view, {20, 20}, "Cancel Mask");
    ExpectItems(shown, {{"Apply Mask to Directory Images...", true, false}, {"Cancel Mask", true, false}});
    EXPECT_EQ(text(mask), text({0, 0, kHeight, kWidth}));
    view.RunCommand(CmdCropMaskCursor);
}

// ---- Results in the multiple-images view ---------------------------------------------

namespace {

// Answers the Calibrate dialog with its first reference, the
// multiple-images view ticked or not.
class CAnswerCalibrate : public wxExpectModalBase<CCalibrateDlg, CAnswerCalibrate> {
public:
    explicit CAnswerCalibrate(bool bMultiple) : m_bMultiple(bMultiple) {}

protected:
    int OnInvoked(CCalibrateDlg* pDlg) const override
    {
        auto* pCheck = XRCCTRL(*pDlg, "IDC_CAL_MULTIPLE", wxCheckBox);
        pCheck->SetValue(m_bMultiple);
        wxCommandEvent event(wxEVT_CHECKBOX, pCheck->GetId());
        event.SetEventObject(pCheck);
        event.SetInt(m_bMultiple ? 1 : 0);
        pCheck->ProcessWindowEvent(event);
        return wxID_OK;
    }

private:
    bool m_bMultiple;
};

}  // namespace

TEST_F(ViewWiring, ACalibratedResultAskedForInTheMultipleViewOpensThereWithItsReference)
{
    CQuenMarkDoc* pReference = Open(s_Files / "a" / "same.fit");
    CQuenMarkDoc* pSource = Open(s_Files / "sky.fit");
    ASSERT_TRUE(pReference && pSource);
    IImagesArray& images = *s_pApp->DocManager()->Services().pImages;
    images.SetImageGroup(pSource->Model().m_nImageIndex, images.GroupOf(pReference->Model().m_nImageIndex));
    for (const bool bMultiple : {true, false}) {
        SCOPED_TRACE(bMultiple ? "multiple" : "normal");
        pSource->GetFirstView()->Activate(true);
        PumpFor(50ms);
        const std::vector<CQuenMarkDoc*> before = Docs();
        // Operations > Calibrate, as the menu sends it.
        wxCommandEvent event(wxEVT_MENU, OpnCommandMenuId(CmdCalibrate));
        event.SetEventObject(s_pApp->MainFrame());
        {
            wxTEST_DIALOG(s_pApp->MainFrame()->ProcessWindowEvent(event), CAnswerCalibrate(bMultiple));
        }
        ASSERT_TRUE(PumpUntil([] { return s_pApp->OperationQueue()->IsIdle(); }, 20s));
        PumpFor(50ms);
        CQuenMarkDoc* pResult = nullptr;
        for (CQuenMarkDoc* p : Docs())
            if (std::find(before.begin(), before.end(), p) == before.end())
                pResult = p;
        ASSERT_NE(pResult, nullptr);
        CQuenMarkView& view = View(*pResult);
        if (bMultiple) {
            EXPECT_EQ(view.Mode(), ViewMultiple);
            EXPECT_EQ(pResult->Model().m_pGreenDoc, &pReference->Model());
            EXPECT_EQ(pResult->Model().m_pBlueDoc, &pReference->Model());
            EXPECT_NE(view.Title().find(" [G = same.fit, B = same.fit]"), std::string::npos) << view.Title();
        } else {
            EXPECT_EQ(view.Mode(), ViewNormal);
        }
        // The next calibration is not a redo of this one.
        pResult->Modify(false);
        pResult->DoFileClose();
        PumpFor(50ms);
    }
}
