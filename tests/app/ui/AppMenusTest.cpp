// The main menu's Operations and Image commands in this process: their
// enabling through the menus' update events for documents of every kind
// that matters, clicks reaching the launch and its dialog or the active
// view, GTK leaving F10 to the program, and files dropped on the frame.

#include "app/GuiHandOver.h"
#include "app/GuiMsgSink.h"
#include "app/OpnQueue.h"
#include "app/Settings.h"
#include "app/ui/AppCommandBinder.h"
#include "app/ui/AppDocServices.h"
#include "app/ui/AppLaunch.h"
#include "app/ui/AppMenus.h"
#include "app/ui/AppViews.h"
#include "app/ui/GtkKeys.h"
#include "app/ui/MainFrame.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "documents/ui/dialogs/FileMenuDlgs.h"
#include "imagedata/ImageData.h"
#include "imagefiles/ui/RawParmsDlg.h"
#include "operations/ui/CombineDlg.h"
#include "operations/ui/LaunchDialogsWx.h"
#include "tests/app/ui/PropertiesRead.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/documents/DocModelFakes.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"
#include "view/ui/ImageView.h"
#include "view/ui/ViewDialogs.h"
#include "view/ui/ViewHost.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/dnd.h>
#include <wx/mdi.h>
#include <wx/menu.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The key GTK gives to the menu bar ("" for none).
std::string MenuBarKey()
{
    // Without a default display GTK has no settings object. The empty string then returned reads
    // the same as a key that has been cleared.
    GtkSettings* pSettings = gtk_settings_get_default();
    if (pSettings == nullptr)
        return {};
    gchar* pszKey = nullptr;
    // g_object_get hands out a newly allocated copy of the string and leaves null for an unset
    // property. The copy goes into a std::string before it is freed, and g_free accepts the null
    // as well.
    g_object_get(pSettings, "gtk-menu-bar-accel", &pszKey, nullptr);
    std::string strKey = pszKey ? pszKey : "";
    g_free(pszKey);
    return strKey;
}

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 16-bit FITS file with one or three planes and extra header cards.
void WriteFits(const fs::path& path, int nWidth, int nHeight, int nPlanes, const std::vector<std::string>& extra = {})
{
    // The file is built in memory as two parts, header and samples. FITS wants both in whole
    // blocks of 2880 bytes, so the two are padded separately before they are written.
    std::string header;
    auto card = [&header](std::string strCard) {
        // A header card is exactly 80 characters with no line break after it. A shorter text is
        // filled with blanks and a longer one would be cut.
        strCard.resize(80, ' ');
        header += strCard;
    };
    // Numbers take the fixed format: the keyword in 8 columns, "= ", then the value right-aligned
    // to column 30. NAXIS1 with 32 becomes the padded keyword, the equals sign and blank, 18
    // blanks and "32", 30 characters in all.
    auto num = [](std::string strKey, long nValue) {
        strKey.resize(8, ' ');
        const std::string strValue = std::to_string(nValue);
        return strKey + "= " + std::string(20 - strValue.size(), ' ') + strValue;
    };
    card("SIMPLE  =                    T");
    card(num("BITPIX", 16));
    // One plane is written as a two-dimensional image without a NAXIS3 card. Any other count is
    // written as three axes, and the card loop below must then match with NAXIS3.
    card(num("NAXIS", nPlanes == 1 ? 2 : 3));
    card(num("NAXIS1", nWidth));
    card(num("NAXIS2", nHeight));
    if (nPlanes != 1)
        card(num("NAXIS3", nPlanes));
    // Extra cards go before END, since a reader stops taking cards there.
    for (const std::string& str : extra)
        card(str);
    card("END");
    // Integer division rounds up to whole blocks. The plain mono header has six cards, 480 bytes,
    // and (480 + 2879) / 2880 gives 1, so it grows to 2880 bytes, filled with blanks as the header
    // requires.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    // The factors are widened before they are multiplied, so the product is not computed in int.
    const std::size_t nSamples =
        static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight) * static_cast<std::size_t>(nPlanes);
    // Two bytes a sample, rounded up like the header but filled with zeros. A 32 x 24 plane has
    // 768 samples, 1536 bytes, and takes one block; three planes have 4608 bytes and take two.
    std::vector<char> data((nSamples * 2 + 2879) / 2880 * 2880, 0);
    for (std::size_t i = 0; i < nSamples; ++i) {
        // A repeating ramp that gives neighbouring pixels different values: sample 108 is 3996 and
        // sample 109 wraps from 4033 to 33. Staying below 4000 keeps the values positive in the
        // signed 16-bit samples of the format.
        const auto nValue = static_cast<std::uint16_t>((i * 37) % 4000);
        // FITS samples are big-endian, so the high byte goes first whatever the machine's own
        // order is. Sample 7 has the value 259 and is stored as the bytes 1 and 3.
        data[2 * i] = static_cast<char>(nValue >> 8);
        data[2 * i + 1] = static_cast<char>(nValue & 0xFF);
    }
    // The stream is closed when the function returns, so a caller can open the file straight away.
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

class CIdleFrameHost : public IMainFrameHost {
public:
    // The frame is told that nothing runs and that ending an operation succeeds, so these answers
    // give it no running work to wait for.
    bool IsOperationBusy() const override { return false; }
    bool TerminateOperation() override { return true; }
    void StopScript() override {}
    void SetClosing(bool) override {}
    void PlacementChanged(const tWindowPlacement&) override {}
};

// The queue's view of a program with nothing running.
class CQuietQueueSeams : public IOpnDocManager, public IOpnScript, public IOpnShell {
public:
    // The list stays empty even while the fixture has documents open: the queue does not learn of
    // them through this interface.
    std::vector<IOpnDoc*> LoadedDocs() override { return {}; }
    void NewDocument() override {}
    bool IsScriptRunning() const override { return false; }
    bool IsScriptThreadAlive() const override { return false; }
    bool IsCmdSequence() const override { return false; }
    void SetLastGuiResult(int) override {}
    void SetLastRequestResult(int) override {}
    void AddScriptDoc(IOpnDoc&) override {}
    void RemoveDocIDs(IOpnDoc&) override {}
    void ContinueScript() override {}
    void RequestScriptStop() override {}
    void JoinScriptThread() override {}
    void ShowBusyCursor() override {}
    void EndProgress() override {}
    void StopDisplayCachePass() override {}
    // Questions are answered No, and message boxes return 0, without anything coming up on the
    // screen.
    bool AskYesNo(const std::string&) override { return false; }
    void ShowError(const std::string&) override {}
    int AppMessageBox(const std::string&, const std::string&, unsigned) override { return 0; }
    void ClearToolCursors() override {}
};

// Dialogs that record what they were shown and answer Cancel.
class CRecordingDialogs : public ILaunchDialogs {
public:
    // Combine has its own counter. m_nOther covers the dialogs that go through Other(), which
    // leaves out MaskDir as well, since that one records its modes instead.
    int m_nCombine = 0;
    int m_nOther = 0;
    std::vector<std::string> m_Candidates;
    bool Calibrate(ILaunchDoc&, tCalibrateAnswer&) override { return Other(); }
    bool Combine(ILaunchDoc&, const std::vector<ILaunchDoc*>& candidates, tCombineAnswer&) override
    {
        ++m_nCombine;
        // The list describes the latest call alone; names of an earlier call would otherwise
        // remain in front of the new ones.
        m_Candidates.clear();
        // Bare file names are kept, because the directory is a temporary one and differs from run
        // to run.
        for (ILaunchDoc* p : candidates)
            m_Candidates.push_back(fs::path(p->Name()).filename().string());
        return false;
    }
    bool Merge(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tMergeAnswer&) override { return Other(); }
    bool CropPad(ILaunchDoc&, tCropPadAnswer&) override { return Other(); }
    bool Preprocess(ILaunchDoc&, tPreprocessAnswer&) override { return Other(); }
    bool RotateFlip(tRotateFlipAnswer&) override { return Other(); }
    bool MaskDir(const std::string&, int nMode, tMaskDirAnswer&) override
    {
        m_MaskModes.push_back(nMode);
        return false;
    }
    // One entry for each MaskDir call in the order of the calls, so a test can check both how
    // often the dialog was asked for and with which mode.
    std::vector<int> m_MaskModes;
    bool Register(ILaunchDoc&, tRegisterAnswer&) override { return Other(); }

private:
    // Shared answer of the dialogs whose contents no case looks at: counted, then cancelled by
    // returning false.
    bool Other()
    {
        ++m_nOther;
        return false;
    }
};

// The image files of the cases: distinct paths, since a file already open
// is only brought to the front.
enum class tFile { MonoA, MonoB, MonoC, MonoD, Small, Rgb, Bayer };

// A main frame with its document manager, image views, an operation queue
// with no workers and the launches over them, the commands bound as the
// program binds them; the active image is the one the test chooses.
class AppMenus : public ::testing::Test, public IAppMenuHost {
public:
    // The order follows the dependencies: files, document manager, frame, queue, the launches over
    // the queue, and last the menu bindings. Everything is built anew for each test, so no
    // document or script state passes from one test to the next.
    void SetUp() override
    {
        // The four mono files are alike in size and pixels, so the cases can tell them apart by
        // group, type, mask or origin, which they set themselves after opening.
        WriteFits(m_Dir / "mono-a.fit", 32, 24, 1);
        WriteFits(m_Dir / "mono-b.fit", 32, 24, 1);
        WriteFits(m_Dir / "mono-c.fit", 32, 24, 1);
        WriteFits(m_Dir / "mono-d.fit", 32, 24, 1);
        WriteFits(m_Dir / "small.fit", 16, 12, 1);
        WriteFits(m_Dir / "rgb.fit", 32, 24, 3);
        // Size and samples are those of the mono files. The added cards alone make this the raw
        // image of the cases.
        WriteFits(m_Dir / "bayer.fit", 32, 24, 1,
                  {"BAYERPAT= 'RG/GB   '", "CAMMULT1=                  2.0", "CAMMULT2=                  1.0",
                   "CAMMULT3=                  1.5"});

        m_pManager = std::make_unique<CQuenMarkDocManager>(m_World.Services(), [] { return std::string(";.nef"); });
        // The frame is a wxWidgets window, so it is held by a plain pointer and ended with
        // Destroy() in TearDown rather than deleted.
        m_pFrame = new CMainFrame(m_pManager.get(), m_FrameHost);
        // Manager and frame need each other. The frame takes the manager in its constructor, so
        // the manager can be given its frame only afterwards.
        m_pManager->SetParentFrame(m_pFrame);
        // The program's own image views.
        m_pManager->SetCanvasFactory(
            [this](wxWindow* pFrame, CQuenMarkDoc& doc) {
                return MakeImageView(pFrame, m_ViewHost, m_ViewHost.m_Script, doc);
            },
            [](wxWindow* pCanvas, CQuenMarkDoc&, bool bFirst) { UpdateImageView(pCanvas, bFirst); });

        // The same quiet object stands behind three of the queue's interfaces; the fourth is the
        // fake application of m_World, whose messages the tests can read.
        m_pQueue = std::make_unique<COpnQueue>(m_Procs, tOpnQueueSeams{&m_Seams, &m_Seams, &m_Seams, &m_World.app},
                                               m_HandOver, m_Sink, 2);
        tAppLaunchServices services;
        services.pScript = &m_script;
        // Status texts are collected in m_Status instead of being shown in a status bar.
        services.setStatus = [this](const std::string& strText) { m_Status.push_back(strText); };
        services.pDocs = m_pManager.get();
        services.groupOf = [this](int nIndex) { return m_World.images.GroupOf(nIndex); };
        m_pLaunch = std::make_unique<CAppLaunch>(*m_pQueue, m_Router, std::move(services));
        // The launches get a document's command state through this callback when they ask for it.
        // It looks at the documents open at that moment, so images opened or closed after SetUp
        // are taken into account.
        m_pLaunch->SetStateSource([this](CQuenMarkDoc& doc, tViewCmdState& s) {
            FillViewCmdState(s, doc, m_pManager->Documents(), m_World.images);
        });
        // The recording dialogs keep a click on an operation from stopping the test in a modal
        // dialog. A test that wants the real dialogs swaps them in and has to put these back.
        m_pLaunch->SetDialogs(&m_Dialogs);
        BindOperationCommands(*m_pFrame, *this);
        BindViewCommands(*m_pFrame, *this);
        m_pFrame->Show();
        // Showing a window takes effect through events, so the loop runs briefly before the test
        // body begins.
        PumpFor(30ms);
    }

    void TearDown() override
    {
        // The documents go first because CloseAll still uses the launches. The launches hold a
        // reference to the queue and so are reset before it.
        CloseAll();
        m_pLaunch.reset();
        m_pQueue.reset();
        // Destroy() only schedules the deletion of a top-level window, and the pump that follows
        // lets it happen. The manager is a member and outlives this call, which matters because
        // the frame was built with a pointer to it.
        m_pFrame->Destroy();
        PumpFor(20ms);
    }

    // IAppMenuHost
    CQuenMarkDoc* ActiveDocument() override { return m_pActive; }
    CAppLaunch* Launch() override { return m_pLaunch.get(); }
    std::vector<CQuenMarkDoc*> OpenDocuments() override { return m_pManager->Documents(); }
    const tCoreSettings& Settings() override { return m_World.app.m_Settings; }
    void SetDisplayDialogOpen(bool bOpen) override { m_ViewHost.m_Model.m_bDisplayDialogOpen = bOpen; }
    // Counts just the requests that also wait for the pass to end; a request that does not wait
    // leaves the counter alone.
    void StopDisplayCachePass(bool bWait) override { m_nCacheStops += bWait ? 1 : 0; }
    wxWindow* DialogParent() override { return m_pFrame; }
    std::string GroupName(CQuenMarkDoc& doc) override
    {
        // The name is found in two steps, image index to group and group to name. A group without
        // a name gives an empty string.
        return m_World.docApp.m_GroupNames.GroupName(m_World.images.GroupOf(doc.Model().m_nImageIndex))
            .value_or(std::string());
    }
    std::vector<tLineageRec> Lineage(CQuenMarkDoc& doc) override
    {
        // Notes who was asked about and returns the records the test has put in m_Lineage,
        // whatever the document.
        m_LineageAsked.push_back(&doc);
        return m_Lineage;
    }

    CQuenMarkDoc* Open(tFile file)
    {
        // Indexed by the value of tFile, so the order here must be that of the enumeration: Small
        // is 4 and gives small.fit. A new value needs its name at the same place.
        static const char* const kNames[] = {"mono-a.fit", "mono-b.fit", "mono-c.fit", "mono-d.fit",
                                             "small.fit",  "rgb.fit",    "bayer.fit"};
        const auto docs = m_pManager->OpenFiles({(m_Dir / kNames[static_cast<int>(file)]).string()});
        // This failure does not stop the test and the function may then return null, which is why
        // the callers assert on the pointer before they use it.
        EXPECT_EQ(docs.size(), 1u) << kNames[static_cast<int>(file)];
        return docs.empty() ? nullptr : static_cast<CQuenMarkDoc*>(docs.front());
    }
    void CloseAll()
    {
        // Cleared before the documents close: events handled while pumping may ask for the active
        // document, and the pointer would then lead to a deleted one.
        m_pActive = nullptr;
        m_pManager->CloseDocuments(true);
        PumpFor(20ms);
        // No document is left at this point, so the launches are told to keep none.
        m_pLaunch->KeepOnly({});
    }

    // The menus as they are when opened: every menu gets its update events.
    void UpdateMenus()
    {
        // UpdateUI sends the update events for a menu's items to the frame at once, without the
        // menu being opened. Enabling, ticks and labels change through these events, so a test
        // that alters the state calls this before it reads them.
        wxMenuBar* pBar = m_pFrame->GetMenuBar();
        for (size_t i = 0; i < pBar->GetMenuCount(); ++i)
            pBar->GetMenu(i)->UpdateUI(m_pFrame);
    }
    // Reads what the last update left in the menu bar and computes nothing itself. After a change
    // of state the old answer stays until UpdateMenus() runs.
    bool Enabled(int nId) { return m_pFrame->GetMenuBar()->IsEnabled(nId); }
    bool Checked(int nId) { return m_pFrame->GetMenuBar()->IsChecked(nId); }
    std::string Label(int nId) { return m_pFrame->GetMenuBar()->GetLabel(nId).utf8_string(); }
    // The eleven commands' enabling in menu order, as '1' and '0'.
    std::string OpnEnabling()
    {
        UpdateMenus();
        std::string str;
        // The characters follow the order of kOpnCommands, and the expected strings of the
        // enabling test depend on that order.
        for (const tOpnCommandInfo& info : kOpnCommands)
            str += Enabled(OpnCommandMenuId(info.nId)) ? '1' : '0';
        return str;
    }
    void Click(int nId)
    {
        // The command event goes straight to the frame and does not look at whether the item is
        // enabled. A click on a disabled command therefore still reaches its handler, which must
        // refuse by itself; several tests use this.
        wxCommandEvent event(wxEVT_MENU, nId);
        event.SetEventObject(m_pFrame);
        m_pFrame->ProcessWindowEvent(event);
    }
    // The reference is valid as long as the document is open. A null document or one without image
    // data is not checked for here.
    CImageData& ImageOf(CQuenMarkDoc* pDoc) { return *pDoc->Model().m_pImageData; }

    CTempDir m_TempDir;
    // Initialised from m_TempDir, which must therefore stay declared before it.
    fs::path m_Dir = m_TempDir.Path();
    docfakes::tDocWorld m_World;
    CIdleFrameHost m_FrameHost;
    CPlainViewHost m_ViewHost;
    std::unique_ptr<CQuenMarkDocManager> m_pManager;
    CMainFrame* m_pFrame = nullptr;

    CGuiHandOver m_HandOver;
    CWorkerMsgRouter m_Router;
    // The sink is built from the hand-over and the router, so both have to be declared above it.
    CGuiMsgSink m_Sink{m_HandOver, m_Router};
    CQuietQueueSeams m_Seams;
    tOpnThreadProcTable m_Procs{};
    std::unique_ptr<COpnQueue> m_pQueue;
    std::unique_ptr<CAppLaunch> m_pLaunch;
    CRecordingDialogs m_Dialogs;
    // The script state the launches look at. The views have their own in m_ViewHost.m_Script, so a
    // test has to set the one its command depends on: this one for operations, the other for view
    // tools and raw parameters.
    CSettableScriptState m_script;
    std::vector<std::string> m_Status;
    // Set by the tests themselves: opening a document or bringing its tab forward does not change
    // it.
    CQuenMarkDoc* m_pActive = nullptr;
    int m_nCacheStops = 0;
    std::vector<tLineageRec> m_Lineage;
    std::vector<CQuenMarkDoc*> m_LineageAsked;
};

// The raw-parameters dialog's answer, given by a function of the dialog.
class CRawParmsAnswer : public wxExpectModalBase<CRAWParmsDlg, CRawParmsAnswer> {
public:
    explicit CRawParmsAnswer(std::function<int(CRAWParmsDlg*)> answer) : m_Answer(std::move(answer)) {}

protected:
    // Called in place of the dialog's modal loop. The value returned becomes the result of
    // ShowModal, so the function decides whether the dialog ends with OK or Cancel and can look at
    // the program's state while the dialog counts as open.
    int OnInvoked(CRAWParmsDlg* pDlg) const override { return m_Answer(pDlg); }

private:
    std::function<int(CRAWParmsDlg*)> m_Answer;
};

}  // namespace

TEST_F(AppMenus, OperationsMenuHoldsTheElevenCommandsWithTheirTextsAndKeysInOrder)
{
    wxMenuBar* pBar = m_pFrame->GetMenuBar();
    const int nMenu = pBar->FindMenu("Operations");
    ASSERT_NE(nMenu, wxNOT_FOUND);
    const wxMenuItemList& items = pBar->GetMenu(static_cast<size_t>(nMenu))->GetMenuItems();
    // Copied into a vector to be reached by index. The assertion below protects that indexing and
    // allows further items after the eleven commands.
    std::vector<wxMenuItem*> commands(items.begin(), items.end());
    ASSERT_GE(commands.size(), std::size(kOpnCommands));
    for (std::size_t i = 0; i < std::size(kOpnCommands); ++i) {
        EXPECT_EQ(commands[i]->GetId(), OpnCommandMenuId(kOpnCommands[i].nId)) << i;
        EXPECT_EQ(commands[i]->GetItemLabel().utf8_string(), kOpnCommands[i].szMenuText) << i;
    }
    // The keys GTK would take for itself reach the menu's commands.
    std::unique_ptr<wxAcceleratorEntry> pCapture(pBar->FindItem(OpnCommandMenuId(CmdCaptureDisplay))->GetAccel());
    ASSERT_TRUE(pCapture);
    EXPECT_EQ(pCapture->GetKeyCode(), WXK_F10);
    EXPECT_EQ(pCapture->GetFlags(), wxACCEL_SHIFT);
    std::unique_ptr<wxAcceleratorEntry> pControl(pBar->FindItem(ViewCommandMenuId(CmdDisplayControl))->GetAccel());
    ASSERT_TRUE(pControl);
    EXPECT_EQ(pControl->GetKeyCode(), WXK_F10);
    EXPECT_EQ(pControl->GetFlags(), wxACCEL_NORMAL);
    // F10 is bound to a command of the menu, while GTK by default uses the same key to open the
    // menu bar. After the release GTK holds no key for it.
    ReleaseMenuBarKey();
    EXPECT_EQ(MenuBarKey(), "");
}

TEST_F(AppMenus, OperationsEnablingFollowsTheImageItsGroupItsMaskAndItsView)
{
    // Menu order: Register, Locate Stars, Combine, Merge, Split, Calibrate,
    // Crop/Pad, Preprocess, Capture Display, Rotate/Flip, Apply Mask.
    struct tCase {
        // Read pszEnabled by position: "11010000011" means Register, Locate Stars, Merge,
        // Rotate/Flip and Apply Mask are on and the other six are off. A second image of the group
        // turns it into "11110110011", which adds Combine, Calibrate and Crop/Pad.
        const char* pszWhat;
        std::vector<tFile> files;  // the first is the active image
        // Runs after the files are open and the first is active, but before the menus are updated.
        // It may be empty.
        std::function<void(AppMenus&, std::vector<CQuenMarkDoc*>&)> prepare;
        const char* pszEnabled;
        // Whether the mask covers the whole image, which decides the text of the Apply Mask
        // command. It is false just for the case with a cropping mask.
        bool bMaskWhole;
    };
    // Changes the type of the first document alone. In the case with small.fit the second image
    // therefore stays a normal one; the case with two dark frames sets both by hand.
    auto type = [](tImageType n) {
        return [n](AppMenus&, std::vector<CQuenMarkDoc*>& docs) { docs[0]->SetImageType(n); };
    };
    const tCase cases[] = {
        {"a normal image alone", {tFile::MonoA}, nullptr, "11010000011", true},
        {"with another image of its group", {tFile::MonoA, tFile::MonoB}, nullptr, "11110110011", true},
        {"with another image outside its group",
         {tFile::MonoA, tFile::MonoB},
         [](AppMenus& t, std::vector<CQuenMarkDoc*>& docs) {
             // Freshly opened images share a group, so the second one has to be moved out before
             // the case applies. The result is then the same as for an image alone.
             t.m_World.images.SetImageGroup(docs[1]->Model().m_nImageIndex, 5);
         },
         "11010000011",
         true},
        {"alone with a cropping mask",
         {tFile::MonoA},
         [](AppMenus& t, std::vector<CQuenMarkDoc*>& docs) {
             // The bounds are top, left, bottom, right. The image has 24 rows and 32 columns, so
             // rows 2 to 20 and columns 2 to 30 leave a margin on all sides, which enables
             // Crop/Pad even without a second image.
             t.ImageOf(docs[0]).m_pMx->m_CropMask.m_rcBounds = {2, 2, 20, 30};
         },
         "11010010011",
         false},
        {"alone in reverse video",
         {tFile::MonoA},
         [](AppMenus& t, std::vector<CQuenMarkDoc*>& docs) { t.ImageOf(docs[0]).m_bReverse = true; },
         "11010000111",
         true},
        {"alone with gamma",
         {tFile::MonoA},
         [](AppMenus& t, std::vector<CQuenMarkDoc*>& docs) { t.ImageOf(docs[0]).m_pMx->m_bGamma = true; },
         "11010000111",
         true},
        {"alone auto-scaled",
         {tFile::MonoA},
         [](AppMenus& t, std::vector<CQuenMarkDoc*>& docs) { t.ImageOf(docs[0]).m_bAutoScale = 1; },
         "11010000111",
         true},
        {"a colour image alone", {tFile::Rgb}, nullptr, "11011000011", true},
        {"a raw image shown in colour", {tFile::Bayer}, nullptr, "11011000111", true},
        {"a raw image shown grey",
         {tFile::Bayer},
         [](AppMenus& t, std::vector<CQuenMarkDoc*>&) { t.Click(ViewCommandMenuId(CmdDisplayRawAsRGB)); },
         "11011000011",
         true},
        {"a dark frame alone", {tFile::MonoA}, type(ImgDarkFrame), "00000001001", true},
        {"a dark frame with another of its size",
         {tFile::MonoA, tFile::MonoB},
         [](AppMenus&, std::vector<CQuenMarkDoc*>& docs) {
             docs[0]->SetImageType(ImgDarkFrame);
             docs[1]->SetImageType(ImgDarkFrame);
         },
         "00100001001",
         true},
        {"a dark frame with an image of another size",
         {tFile::MonoA, tFile::Small},
         type(ImgDarkFrame),
         "00000001001",
         true},
        {"a flat field alone", {tFile::MonoA}, type(ImgFlatField), "00000001001", true},
        {"a bias frame alone", {tFile::MonoA}, type(ImgBias), "00000001001", true},
        {"while a script runs",
         {tFile::MonoA, tFile::MonoB},
         [](AppMenus& t, std::vector<CQuenMarkDoc*>&) { t.m_script.SetScriptRunning(true); },
         "00000000000",
         true},
        {"while the image takes part in an operation",
         {tFile::MonoA, tFile::MonoB},
         [](AppMenus&, std::vector<CQuenMarkDoc*>& docs) { docs[0]->Marks().bInOperation = true; },
         "00000000000",
         true},
    };
    for (const tCase& c : cases) {
        std::vector<CQuenMarkDoc*> docs;
        for (tFile file : c.files)
            docs.push_back(Open(file));
        ASSERT_FALSE(std::count(docs.begin(), docs.end(), nullptr)) << c.pszWhat;
        m_pActive = docs[0];
        if (c.prepare)
            c.prepare(*this, docs);
        // This call updates the menus, and the label check after it relies on that update.
        EXPECT_EQ(OpnEnabling(), c.pszEnabled) << c.pszWhat;
        EXPECT_EQ(Label(OpnCommandMenuId(CmdApplyMaskToDirectory)), MaskCommandText(c.bMaskWhole)) << c.pszWhat;
        // The script state belongs to the fixture and would otherwise disable the commands of the
        // following cases. The mark is taken off while the document still exists.
        m_script.SetScriptRunning(false);
        docs[0]->Marks().bInOperation = false;
        // Closing makes the next case load its files afresh. A file still open would only come to
        // the front, with the mask, type or group of the previous case.
        CloseAll();
    }
    // Nothing active: nothing to run.
    EXPECT_EQ(OpnEnabling(), "00000000000");
}

TEST_F(AppMenus, CombineFromTheMenuShowsItsDialogWithTheGroupsImages)
{
    CQuenMarkDoc* pA = Open(tFile::MonoA);
    Open(tFile::MonoB);
    Open(tFile::MonoC);
    CQuenMarkDoc* pOutside = Open(tFile::MonoD);
    ASSERT_TRUE(pA && pOutside);
    // The fourth image leaves the group of the other three, so it must be missing from the
    // candidates although its size fits.
    m_World.images.SetImageGroup(pOutside->Model().m_nImageIndex, 7);
    m_pActive = pA;

    Click(OpnCommandMenuId(CmdCombine));
    EXPECT_EQ(m_Dialogs.m_nCombine, 1);
    // The active image is itself among the candidates, in the order in which the files were
    // opened.
    EXPECT_EQ(m_Dialogs.m_Candidates, (std::vector<std::string>{"mono-a.fit", "mono-b.fit", "mono-c.fit"}));
    EXPECT_EQ(m_Dialogs.m_nOther, 0);
    // Cancelled: nothing was queued and nothing is marked.
    EXPECT_TRUE(m_pQueue->IsIdle());
    for (CQuenMarkDoc* pDoc : m_pManager->Documents())
        EXPECT_FALSE(pDoc->Marks().bInOperation);

    // Its key reaches the command even when the menu was not opened, and a
    // command that may not run now does nothing.
    m_script.SetScriptRunning(true);
    // The event arrives although a script runs, so the counter staying at 1 shows that the handler
    // checks the state again by itself.
    Click(OpnCommandMenuId(CmdCombine));
    EXPECT_EQ(m_Dialogs.m_nCombine, 1);
    m_script.SetScriptRunning(false);

    // The program's own dialog comes up for the click.
    COpnLaunchDialogs dialogs(m_pFrame, *m_pLaunch, tLaunchDialogServices{});
    m_pLaunch->SetDialogs(&dialogs);
    {
        // The macro fails the test if the expected dialog does not come up, and cancels it when it
        // does.
        wxTEST_DIALOG(Click(OpnCommandMenuId(CmdCombine)), wxExpectDismissableModal<CCombineDlg>(wxID_CANCEL));
    }
    // The launches hold a pointer to the local dialogs object, so the recorder is put back before
    // that object goes out of scope.
    m_pLaunch->SetDialogs(&m_Dialogs);
    EXPECT_TRUE(m_pQueue->IsIdle());
}

TEST_F(AppMenus, ImageMenuFollowsTheActiveViewAndRunsItsCommands)
{
    // No image: every view command is off.
    UpdateMenus();
    for (tViewCommand cmd : MainMenuViewCommands())
        EXPECT_FALSE(Enabled(ViewCommandMenuId(cmd))) << cmd;

    CQuenMarkDoc* pMono = Open(tFile::MonoA);
    ASSERT_TRUE(pMono);
    m_pActive = pMono;
    CQuenMarkView* pView = ViewOfDocument(*pMono);
    ASSERT_NE(pView, nullptr);
    UpdateMenus();
    // With a grey image the channel and raw colour commands are off. The later parts of the test
    // open a colour and a raw image and find them on.
    const struct {
        tViewCommand cmd;
        bool bEnabled;
    } mono[] = {
        {CmdViewNormal, true},       {CmdViewStarsOnly, false}, {CmdChannelsRed, false},
        {CmdZoomIn, true},           {CmdDisplayControl, true}, {CmdDisplayRawAsRGB, false},
        {CmdUseDisplayCache, false}, {CmdCancelMask, false},    {CmdCycleRefForward, false},
    };
    for (const auto& c : mono)
        EXPECT_EQ(Enabled(ViewCommandMenuId(c.cmd)), c.bEnabled) << c.cmd;
    EXPECT_TRUE(Checked(ViewCommandMenuId(CmdViewNormal)));

    // Cancel Mask: enabled by a cropping mask, and the click clears it.
    CImageData& image = ImageOf(pMono);
    image.m_pMx->m_CropMask.m_rcBounds = {1, 1, 10, 10};
    UpdateMenus();
    EXPECT_TRUE(Enabled(ViewCommandMenuId(CmdCancelMask)));
    Click(ViewCommandMenuId(CmdCancelMask));
    // A cleared mask is the whole image and not an empty rectangle: bottom 24 and right 32, rows
    // before columns.
    EXPECT_EQ(image.m_pMx->m_CropMask.m_rcBounds, (tImageRect{0, 0, 24, 32}));
    UpdateMenus();
    EXPECT_FALSE(Enabled(ViewCommandMenuId(CmdCancelMask)));

    const int nZoom = pView->Zoom();
    Click(ViewCommandMenuId(CmdZoomIn));
    // Only a change is asked for, so the test does not depend on the zoom the view started with or
    // on the size of a step.
    EXPECT_NE(pView->Zoom(), nZoom);

    // A colour image: the channel commands, run in its view.
    CQuenMarkDoc* pRgb = Open(tFile::Rgb);
    ASSERT_TRUE(pRgb);
    m_pActive = pRgb;
    UpdateMenus();
    EXPECT_TRUE(Enabled(ViewCommandMenuId(CmdChannelsRed)));
    Click(ViewCommandMenuId(CmdChannelsRed));
    CQuenMarkView* pRgbView = ViewOfDocument(*pRgb);
    ASSERT_NE(pRgbView, nullptr);
    EXPECT_TRUE(pRgbView->Red());
    EXPECT_FALSE(pRgbView->Green());
    EXPECT_FALSE(pRgbView->Blue());
    // pView still belongs to the grey image opened first.
    EXPECT_TRUE(pView->Green()) << "only the active view changes";

    // A raw image: colour display and its cache, ticked as the view has them.
    CQuenMarkDoc* pRaw = Open(tFile::Bayer);
    ASSERT_TRUE(pRaw);
    m_pActive = pRaw;
    UpdateMenus();
    EXPECT_TRUE(Enabled(ViewCommandMenuId(CmdDisplayRawAsRGB)));
    EXPECT_TRUE(Checked(ViewCommandMenuId(CmdDisplayRawAsRGB)));
    EXPECT_TRUE(Enabled(ViewCommandMenuId(CmdUseDisplayCache)));
    // The raw image starts out in colour, so this click turns the colour off. The display cache
    // command goes off with it.
    Click(ViewCommandMenuId(CmdDisplayRawAsRGB));
    UpdateMenus();
    EXPECT_FALSE(ViewOfDocument(*pRaw)->RawAsRGB());
    EXPECT_FALSE(Checked(ViewCommandMenuId(CmdDisplayRawAsRGB)));
    EXPECT_FALSE(Enabled(ViewCommandMenuId(CmdUseDisplayCache)));
}

TEST_F(AppMenus, FilesDroppedOnTheFrameOpenUnlessRefused)
{
    // The frame's callback captures this by reference, so changing the variable later changes the
    // answer for the next drop without registering again.
    bool bAllowed = false;
    m_pFrame->AcceptDroppedFiles([&bAllowed] { return bAllowed; },
                                 [this](const std::vector<std::string>& paths) { m_pManager->OpenFiles(paths); });
    // The drop is made by calling the target directly, with no mouse involved. GetDropTarget()
    // returns the base class, so the cast also checks that the frame takes files.
    auto* pTarget = dynamic_cast<wxFileDropTarget*>(m_pFrame->GetDropTarget());
    ASSERT_NE(pTarget, nullptr);
    wxArrayString files;
    files.Add(wxString::FromUTF8((m_Dir / "mono-a.fit").string()));
    files.Add(wxString::FromUTF8((m_Dir / "rgb.fit").string()));

    pTarget->OnDropFiles(20, 20, files);
    PumpFor(20ms);
    EXPECT_TRUE(m_pManager->Documents().empty()) << "refused while a script runs";

    bAllowed = true;
    pTarget->OnDropFiles(20, 20, files);
    PumpFor(20ms);
    const std::vector<CQuenMarkDoc*> docs = m_pManager->Documents();
    ASSERT_EQ(docs.size(), 2u);
    std::vector<std::string> names;
    for (CQuenMarkDoc* pDoc : docs)
        names.push_back(pDoc->Model().m_PathName.filename().string());
    // Sorted so that the test does not depend on the order in which the two files were opened.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"mono-a.fit", "rgb.fit"}));

    // A file of no image kind among them is named in a message; the rest open.
    {
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before it is dropped.
        std::ofstream(m_Dir / "notes.txt") << "not an image";
    }
    wxArrayString mixed;
    mixed.Add(wxString::FromUTF8((m_Dir / "notes.txt").string()));
    mixed.Add(wxString::FromUTF8((m_Dir / "small.fit").string()));
    pTarget->OnDropFiles(20, 20, mixed);
    PumpFor(20ms);
    // Two images from the earlier drop and small.fit make three; the text file adds no document.
    EXPECT_EQ(m_pManager->Documents().size(), 3u);
    const auto messages = m_World.app.Messages();
    // Exactly one message in the whole test: neither the refused drop nor the two good files
    // produced one.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].strText.find("notes.txt"), std::string::npos) << messages[0].strText;
}

TEST_F(AppMenus, RawParametersEditTheActiveRawImageAndChangedColoursClearItsStars)
{
    CQuenMarkDoc* pMono = Open(tFile::MonoA);
    CQuenMarkDoc* pRaw = Open(tFile::Bayer);
    ASSERT_TRUE(pMono && pRaw);
    m_pActive = pMono;
    UpdateMenus();
    EXPECT_FALSE(Enabled(RawParametersMenuId())) << "not a raw image";
    m_pActive = pRaw;
    UpdateMenus();
    EXPECT_TRUE(Enabled(RawParametersMenuId()));
    // The view host's script state is the one that counts for this command, not m_script.
    m_ViewHost.m_Script.SetScriptRunning(true);
    UpdateMenus();
    EXPECT_FALSE(Enabled(RawParametersMenuId())) << "a script runs";
    Click(RawParametersMenuId());  // its key: nothing happens
    m_ViewHost.m_Script.SetScriptRunning(false);

    CQuenMarkDocModel& m = pRaw->Model();
    CImageData& image = ImageOf(pRaw);
    // Cancelled (or nothing changed): the stars stay.
    m.m_bStarsLocated = true;
    bool bDialogFlag = false;
    {
        // The flag is read from inside the answer, since it is true only while the dialog is open
        // and is already false again when Click returns.
        wxTEST_DIALOG(Click(RawParametersMenuId()), CRawParmsAnswer([&](CRAWParmsDlg*) {
                          bDialogFlag = m_ViewHost.m_Model.m_bDisplayDialogOpen;
                          return wxID_CANCEL;
                      }));
    }
    EXPECT_TRUE(bDialogFlag) << "no cache pass while the dialog is open";
    EXPECT_FALSE(m_ViewHost.m_Model.m_bDisplayDialogOpen);
    EXPECT_GE(m_nCacheStops, 1) << "the pass is stopped and waited for before the preview can change it";
    EXPECT_TRUE(m.m_bStarsLocated);

    // Another pattern (as the dialog's preview sets it): stars, stars mask
    // and registration were found with the old colours and go.
    image.m_bHasStarsMask = true;
    {
        wxTEST_DIALOG(Click(RawParametersMenuId()), CRawParmsAnswer([&](CRAWParmsDlg*) {
                          // The answer changes the image itself before it returns OK, so the
                          // command has to notice the new pattern by comparing with the state from
                          // before the dialog.
                          image.m_Desc.m_nBayerPattern = 2;
                          return wxID_OK;
                      }));
    }
    EXPECT_FALSE(m.m_bStarsLocated);
    EXPECT_FALSE(image.m_bHasStarsMask);
    EXPECT_FALSE(m.m_bHasRegMap);
}

TEST_F(AppMenus, ToolCommandsGoToTheActiveViewWhenThereIsOne)
{
    // False means that no view took the command and the caller has to deal with it.
    EXPECT_FALSE(RunToolInActiveView(*this, CmdCropMaskCursor)) << "no view: the application's own state";
    CQuenMarkDoc* pMono = Open(tFile::MonoA);
    ASSERT_TRUE(pMono);
    m_pActive = pMono;
    CAppModel& model = m_ViewHost.m_Model;
    // Set beforehand so that the check below proves the crop cursor switched it off.
    model.m_bZoomInCursor = true;
    EXPECT_TRUE(RunToolInActiveView(*this, CmdCropMaskCursor));
    EXPECT_TRUE(model.m_bCropCursor);
    EXPECT_FALSE(model.m_bZoomInCursor) << "one tool at a time";
    EXPECT_TRUE(RunToolInActiveView(*this, CmdGroupCoordinates));
    EXPECT_TRUE(model.m_bGroupCoords);
    // A view that refuses (a script runs) still takes the command.
    m_ViewHost.m_Script.SetScriptRunning(true);
    // True says the command was taken, not that it was carried out. The crop cursor keeps its
    // state from before.
    EXPECT_TRUE(RunToolInActiveView(*this, CmdCropMaskCursor));
    EXPECT_TRUE(model.m_bCropCursor);
    m_ViewHost.m_Script.SetScriptRunning(false);
}

namespace {

// A key as GTK hands it to a window's accelerators and menu bar.
bool PressKey(wxWindow& window, guint nKey, GdkModifierType modifiers)
{
    GtkWidget* pWidget = window.GetHandle();
    GdkEvent* pEvent = gdk_event_new(GDK_KEY_PRESS);
    // The event gets its own reference to the window, because gdk_event_free gives one up. The
    // widget must already have a GDK window, which it has once the frame is shown.
    pEvent->key.window = static_cast<GdkWindow*>(g_object_ref(gtk_widget_get_window(pWidget)));
    pEvent->key.keyval = nKey;
    pEvent->key.state = modifiers;
    pEvent->key.time = GDK_CURRENT_TIME;
    // GTK looks up accelerators by the hardware key code together with the modifiers, so the key
    // value alone would not be enough. The first key that yields the value is taken, and the code
    // stays 0 if the keymap has none.
    GdkKeymapKey* pKeys = nullptr;
    gint nKeys = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), nKey, &pKeys,
                                          &nKeys) &&
        nKeys > 0)
        pEvent->key.hardware_keycode = static_cast<guint16>(pKeys[0].keycode);
    g_free(pKeys);
    // A new event carries no device, so the seat's keyboard is entered as its source.
    gdk_event_set_device(pEvent, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Runs the matching accelerator before it returns. If that opens a modal dialog, the call
    // comes back after the dialog has ended.
    const bool bTaken = gtk_window_activate_key(GTK_WINDOW(pWidget), &pEvent->key);
    gdk_event_free(pEvent);
    return bTaken;
}

}  // namespace

TEST_F(AppMenus, FunctionKeyTenReachesTheProgramsCommand)
{
    CQuenMarkDoc* pMono = Open(tFile::MonoA);
    ASSERT_TRUE(pMono);
    m_pActive = pMono;
    // Has to come before the key press, or GTK would use F10 for the menu bar.
    ReleaseMenuBarKey();
    UpdateMenus();
    {
        // No modifier is given, so this is the plain F10 of Display Control and not the Shift+F10
        // of Capture Display. The test expects the key to be taken and the dialog to appear from
        // the same press.
        wxTEST_DIALOG(EXPECT_TRUE(PressKey(*m_pFrame, GDK_KEY_F10, GdkModifierType(0))),
                      wxExpectDismissableModal<CDisplayControlDlg>(wxID_CANCEL));
    }
    EXPECT_FALSE(m_ViewHost.m_Model.m_bDisplayDialogOpen);
}

TEST_F(AppMenus, AnImageLargerThanTheWindowOpensFittedToIt)
{
    // The tab is a few pixels wide until the window lays it out: the view
    // still fits the image to the real area, and its scroll bars are never
    // squeezed (GTK would complain, which fails the test).
    WriteFits(m_Dir / "large.fit", 1600, 1200, 1);
    const auto docs = m_pManager->OpenFiles({(m_Dir / "large.fit").string()});
    ASSERT_EQ(docs.size(), 1u);
    PumpFor(200ms);
    CQuenMarkView* pView = ViewOfDocument(*static_cast<CQuenMarkDoc*>(docs[0]));
    ASSERT_NE(pView, nullptr);
    const wxSize area = pView->GetParent()->GetClientSize();
    // Makes sure the window has been laid out. With a tab still a few pixels wide the comparisons
    // below would say nothing.
    ASSERT_GT(area.x, 100);
    const wxSize shown = pView->GetVirtualSize();
    EXPECT_LE(shown.x, area.x);
    EXPECT_LE(shown.y, area.y);
    // The lower bound catches a view that was fitted too early: it would pass the two checks above
    // by being tiny.
    EXPECT_GT(shown.x, area.x / 4) << "fitted to the real area, not to the tab's first few pixels";
}

TEST_F(AppMenus, ViewPartnersAreTheCollectorsOverlappingGroupImagesOrEveryCompatibleImage)
{
    CQuenMarkDoc* pA = Open(tFile::MonoA);
    CQuenMarkDoc* pNear = Open(tFile::MonoB);    // same group, overlaps A by 30 x 22
    CQuenMarkDoc* pCloser = Open(tFile::MonoC);  // same group, overlaps A by 31 x 23
    CQuenMarkDoc* pFar = Open(tFile::MonoD);     // same group, no overlap
    CQuenMarkDoc* pOther = Open(tFile::Small);   // another group
    ASSERT_TRUE(pA && pNear && pCloser && pFar && pOther);
    // The origin places an image in its group's coordinates. Image A stays at row 0, column 0, so
    // an image of the same size moved by (2, 2) shares 22 rows and 30 columns with it.
    auto origin = [this](CQuenMarkDoc* pDoc, int nRow, int nCol) {
        ImageOf(pDoc).m_Desc.m_nOriginRow = nRow;
        ImageOf(pDoc).m_Desc.m_nOriginCol = nCol;
    };
    origin(pNear, 2, 2);
    origin(pCloser, 1, 1);
    // Row 100 and column 100 lie beyond the 24 rows and 32 columns of A, so nothing overlaps
    // although the group is the same.
    origin(pFar, 100, 100);
    m_World.images.SetImageGroup(pOther->Model().m_nImageIndex, 4);
    auto names = [](const std::vector<CQuenMarkDocData*>& docs) {
        std::vector<std::string> out;
        for (CQuenMarkDocData* p : docs)
            out.push_back(p->m_PathName.filename().string());
        return out;
    };
    const auto docs = m_pManager->Documents();
    CQuenMarkDocModel& a = pA->Model();

    // The overlap is 31 x 23 = 713 pixels for mono-c and 30 x 22 = 660 for mono-b, which puts
    // mono-c first although it was opened later.
    EXPECT_EQ(names(ViewPartnerCandidates(docs, m_World.images, a, true, false)),
              (std::vector<std::string>{"mono-c.fit", "mono-b.fit"}))
        << "the group's overlapping images, most overlap first";
    // Without the restriction to the overlapping group images, the distant image and the one of
    // another group and size come in too, now in the order of opening.
    EXPECT_EQ(names(ViewPartnerCandidates(docs, m_World.images, a, false, false)),
              (std::vector<std::string>{"mono-b.fit", "mono-c.fit", "mono-d.fit", "small.fit"}));
    // Released pixels leave an image out where data must be present.
    ImageOf(pNear).m_bDataPresent = false;
    // The last argument asks for images whose pixels are present, so mono-b drops out although it
    // overlaps.
    EXPECT_EQ(names(ViewPartnerCandidates(docs, m_World.images, a, true, true)),
              (std::vector<std::string>{"mono-c.fit"}));
    ImageOf(pNear).m_bDataPresent = true;

    // A dark frame: the images it applies to (its size), then its group's frames.
    pA->SetImageType(ImgDarkFrame);
    // Now mono-b and mono-c are normal images of the dark frame's size and mono-d is a second
    // frame of the group. small.fit, at 16 x 12, no longer qualifies.
    pFar->SetImageType(ImgDarkFrame);
    EXPECT_EQ(names(ViewPartnerCandidates(docs, m_World.images, a, false, false)),
              (std::vector<std::string>{"mono-b.fit", "mono-c.fit", "mono-d.fit"}));
}

TEST_F(AppMenus, GroupCursorsShowInTheOtherViewsOfTheGroupAndGoWhenTheMouseLeaves)
{
    CQuenMarkDoc* pA = Open(tFile::MonoA);
    CQuenMarkDoc* pB = Open(tFile::MonoB);
    CQuenMarkDoc* pOther = Open(tFile::MonoC);
    ASSERT_TRUE(pA && pB && pOther);
    m_World.images.SetImageGroup(pOther->Model().m_nImageIndex, 3);
    m_ViewHost.m_Model.m_bGroupCoords = true;
    PumpFor(50ms);
    const auto docs = m_pManager->Documents();
    CQuenMarkView* pViewA = ViewOfDocument(*pA);
    CQuenMarkView* pViewB = ViewOfDocument(*pB);
    CQuenMarkView* pViewOther = ViewOfDocument(*pOther);
    ASSERT_TRUE(pViewA && pViewB && pViewOther);
    // Gives the view of the other group a cursor beforehand, so the check further down shows that
    // the move removes it and does not merely leave it undrawn.
    pViewOther->SetGroupCursor(4, 4);
    ASSERT_FALSE(pViewOther->GroupCursorRect().IsEmpty());

    // The mouse over A at group point (row 5, column 6).
    EXPECT_EQ(MoveGroupCursors(docs, m_World.images, pA->Model(), 5, 6), 0);
    EXPECT_FALSE(pViewB->GroupCursorRect().IsEmpty());
    EXPECT_TRUE(pViewA->GroupCursorRect().IsEmpty()) << "not in the view under the mouse";
    EXPECT_TRUE(pViewOther->GroupCursorRect().IsEmpty()) << "another group shows none";

    // Only the frame of the tab in front is on screen.
    const wxRect frame = pB->GetFirstView()->GetFrame()->GetScreenRect();
    EXPECT_FALSE(GroupFramesContain(docs, m_World.images, 0, frame.x + 5, frame.y + 5)) << "B's tab is behind";
    EXPECT_TRUE(GroupFramesContain(docs, m_World.images, 3, frame.x + 5, frame.y + 5));
    // Brings B's tab forward. The same point then counts for group 0, the group A and B have been
    // in since they were opened.
    static_cast<wxMDIChildFrame*>(pB->GetFirstView()->GetFrame())->Activate();
    PumpFor(50ms);
    EXPECT_TRUE(GroupFramesContain(docs, m_World.images, 0, frame.x + 5, frame.y + 5));
    // The mouse away from every frame of the group: the cursors go.
    EXPECT_FALSE(GroupFramesContain(docs, m_World.images, 0, frame.GetRight() + 500, frame.GetBottom() + 500));
    ClearGroupCursors(docs, m_World.images, 0);
    EXPECT_TRUE(pViewB->GroupCursorRect().IsEmpty());
}

TEST_F(AppMenus, ImagePropertiesShowTheActiveImagesFieldsAndLineage)
{
    UpdateMenus();
    EXPECT_FALSE(Enabled(ImagePropertiesMenuId()));
    CQuenMarkDoc* pDoc = Open(tFile::Rgb);
    ASSERT_TRUE(pDoc);
    m_pActive = pDoc;
    ImageOf(pDoc).m_Desc.m_nOriginRow = 7;
    ImageOf(pDoc).m_Desc.m_nOriginCol = -3;
    tLineageRec combine;
    combine.nOpnType = OpnCombine;
    // The first entry is the result and the second the active image itself, marked as this
    // document and as a source. The details text "Used in combined image Combined#1" follows from
    // these roles.
    combine.docs = {{1, false, "Combined#1", 0, 0, {}}, {2, true, "rgb.fit", 0, 0, {}}};
    m_Lineage = {combine};
    UpdateMenus();
    EXPECT_TRUE(Enabled(ImagePropertiesMenuId()));
    // Filled while the dialog is open, with the names of its controls as keys, and checked after
    // it has closed.
    std::map<std::string, std::string> fields;
    {
        wxTEST_DIALOG(Click(ImagePropertiesMenuId()), CPropertiesRead(fields));
    }
    // Asked once and for the active document.
    EXPECT_EQ(m_LineageAsked, std::vector<CQuenMarkDoc*>{pDoc});
    EXPECT_EQ(fields["IDC_PROP_GROUP"], "Group 0");
    EXPECT_EQ(fields["IDC_PROP_HEIGHT"], "24");
    EXPECT_EQ(fields["IDC_PROP_WIDTH"], "32");
    EXPECT_EQ(fields["IDC_PROP_ORIGIN"], "( 7, -3 )");
    // 2 bytes x 3 planes x 32 x 24 are 4608 bytes, or 4.5 KiB, shown as 5K.
    EXPECT_EQ(fields["IDC_PROP_MEM_IMAGE"], "5K") << "2 x 3 x 32/1024 x 24/1024 MiB, in KiB rounded";
    EXPECT_NE(fields["IDC_PROP_DETAILS"].find("Used in combined image Combined#1"), std::string::npos)
        << fields["IDC_PROP_DETAILS"];
}

TEST_F(AppMenus, TheHistoryGivesEachDocumentTheRecordsItTakesPartIn)
{
    // These are documents of the fake world, not opened files: the history is tested by itself,
    // without menus or views.
    auto& a = m_World.NewDoc();
    auto& b = m_World.NewDoc();
    auto& result = m_World.NewDoc();
    auto& other = m_World.NewDoc();
    a.m_strName = "a.fit";
    b.m_strName = "b.fit";
    result.m_strName = "Combined#1";
    other.m_strName = "other.fit";
    // The history works on the archive it is given, so the archive is declared first and outlives
    // it.
    const auto pArchive = std::make_unique<COpnArchive>();
    CDocHistory history(pArchive);
    tOpnRecSpec combine;
    combine.nOpnType = OpnCombine;
    combine.pResult = &result;
    combine.sources = {&a, &b};
    history.AddRec(combine);
    tOpnRecSpec reg;
    reg.nOpnType = OpnRegister;
    reg.pResult = &other;
    reg.sources = {&b};
    // For a registration the value is the group number; it comes back below as the name "Group 2".
    reg.nValue = 2;
    history.AddRec(reg);

    const docfakes::CFakeGroupNames groups;
    const std::vector<tLineageRec> ofA = history.Lineage(a, groups);
    ASSERT_EQ(ofA.size(), 1u);
    EXPECT_EQ(ofA[0].nOpnType, OpnCombine);
    // The result comes first, then the sources in the order they were given, so a is entry 1 and b
    // is entry 2.
    ASSERT_EQ(ofA[0].docs.size(), 3u);
    EXPECT_EQ(ofA[0].docs[0].nRole, 1);
    EXPECT_EQ(ofA[0].docs[0].strName, "Combined#1");
    EXPECT_TRUE(ofA[0].docs[1].bThis);
    EXPECT_FALSE(ofA[0].docs[2].bThis);

    // Newest first.
    const std::vector<tLineageRec> ofB = history.Lineage(b, groups);
    ASSERT_EQ(ofB.size(), 2u);
    EXPECT_EQ(ofB[0].nOpnType, OpnRegister);
    EXPECT_EQ(ofB[0].strGroupName, "Group 2");
    EXPECT_EQ(ofB[1].nOpnType, OpnCombine);
    EXPECT_TRUE(history.Lineage(result, groups).size() == 1u);

    // A closed document's entries stay in the records without it.
    history.RemoveDoc(a);
    EXPECT_TRUE(history.Lineage(a, groups).empty());
    const std::vector<tLineageRec> ofResult = history.Lineage(result, groups);
    ASSERT_EQ(ofResult.size(), 1u);
    // The name remains in the record after the document has gone, so the details of the result can
    // still say what it was made from.
    EXPECT_EQ(ofResult[0].docs[1].strName, "a.fit");
    EXPECT_NE(PropertiesDetails({}, ofResult).find("from a.fit, b.fit"), std::string::npos)
        << PropertiesDetails({}, ofResult);
    // Once the result has closed, its sources no longer list it.
    history.RemoveDoc(result);
    // Of the two records of b the combination goes with its result, and the registration stays.
    EXPECT_EQ(history.Lineage(b, groups).size(), 1u);
}

TEST_F(AppMenus, ApplyMaskToDirectoryOffersToApplyACroppedMaskAndToClearAWholeOne)
{
    CQuenMarkDoc* pDoc = Open(tFile::MonoA);
    ASSERT_TRUE(pDoc);
    m_pActive = pDoc;
    // A newly opened image has a mask over the whole image, so this click asks for mode 0. The
    // menus need no update first, since the handler looks at the mask itself.
    Click(OpnCommandMenuId(CmdApplyMaskToDirectory));
    ImageOf(pDoc).m_pMx->m_CropMask.m_rcBounds = {2, 3, 20, 30};
    UpdateMenus();
    EXPECT_EQ(Label(OpnCommandMenuId(CmdApplyMaskToDirectory)), MaskCommandText(false));
    Click(OpnCommandMenuId(CmdApplyMaskToDirectory));
    // The dialog's mode follows the same mask as the label: 0 clear, 1 apply.
    EXPECT_EQ(m_Dialogs.m_MaskModes, (std::vector<int>{0, 1}));
}

TEST_F(AppMenus, PreferencesGiveEveryOpenImageTheDisplaySettingsOfItsKind)
{
    CQuenMarkDoc* pMono = Open(tFile::MonoA);
    CQuenMarkDoc* pRaw = Open(tFile::Bayer);
    ASSERT_TRUE(pMono && pRaw);
    CImageData& mono = ImageOf(pMono);
    CImageData& raw = ImageOf(pRaw);
    raw.m_pMx->m_bDisplayCache = true;
    raw.SetDisplayLevels(true);
    // Confirms that the two calls above really gave the image a cache; without one the checks of
    // the cached row would prove nothing.
    ASSERT_TRUE(raw.m_pMx->HasCacheBytes());
    // An arbitrary row number that stands for a partly filled cache. The value -1 means that no
    // row is cached.
    raw.m_pMx->m_nCachedRow = 5;

    CSettingsRec settings;
    settings.bReverseVideo = true;
    ApplyDisplayPreferences(m_pManager->Documents(), settings);
    EXPECT_TRUE(mono.m_bReverse);
    EXPECT_TRUE(raw.m_bReverse);
    EXPECT_EQ(raw.m_pMx->m_nCachedRow.load(), -1) << "a changed display empties the cache";

    // Nothing changes: the cache stays.
    raw.m_pMx->m_nCachedRow = 7;
    // The same settings a second time must leave the row at 7, so the function compares before it
    // resets anything.
    ApplyDisplayPreferences(m_pManager->Documents(), settings);
    EXPECT_EQ(raw.m_pMx->m_nCachedRow.load(), 7);
}

TEST_F(AppMenus, TheActiveViewsTextsFillTheTopBarsImagePanes)
{
    CQuenMarkDoc* pDoc = Open(tFile::Rgb);
    ASSERT_TRUE(pDoc);
    CQuenMarkView* pView = ViewOfDocument(*pDoc);
    ASSERT_NE(pView, nullptr);
    // Green is switched off so that the channels text describes a choice made here and not the
    // view's initial state.
    pView->SetChannels(true, false, true);
    const tPaneTexts panes = pView->Panes();
    ASSERT_FALSE(panes.channels.empty());
    tAppUiState state;
    state.nOpenImages = 1;
    // The pane texts are passed by pointer and may be left out, as in the last call, which then
    // stands for having no active view.
    ApplyAppPanes(*m_pFrame, state, &panes);
    CTopStatusBar* pTop = m_pFrame->TopStatusBar();
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneChannels).utf8_string(), panes.channels);
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneZoom).utf8_string(), panes.zoom);
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneType).utf8_string(), panes.type);
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneScript).utf8_string(), "Script:") << "the application's own";
    // No active view: the application's bare labels again.
    ApplyAppPanes(*m_pFrame, state);
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneChannels).utf8_string(), "Channels:");
}
