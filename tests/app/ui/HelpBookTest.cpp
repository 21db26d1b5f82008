// The help book: every page its project and contents name exists, every
// command of the main menu has its page, and wx's viewer reads the book.

#include "app/ui/GuiAppServices.h"
#include "app/ui/HelpBook.h"
#include "app/ui/MessageBoxDlg.h"
#include "app/ui/QuenMarkApp.h"
#include "platform/MessageBoxes.h"
#include "resources/Resources.h"
#include "scripts/ScriptProcessor.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/button.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/timer.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The names of the items of a menu and its sub-menus, as XRC names them.
void CollectItems(wxMenu& menu, std::vector<wxMenuItem*>& items)
{
    for (wxMenuItem* pItem : menu.GetMenuItems()) {
        if (pItem->IsSeparator())
            continue;
        items.push_back(pItem);
        if (pItem->GetSubMenu() && pItem->GetSubMenu()->GetMenuItemCount() > 0)
            CollectItems(*pItem->GetSubMenu(), items);
    }
}

}  // namespace

TEST(HelpBook, PagesOfTheBookExistAndEveryMenuCommandHasOne)
{
    const std::optional<fs::path> book = FindHelpBook({});
    ASSERT_TRUE(book);
    const fs::path dir = book->parent_path();

    // Every file the project lists and every page the contents link.
    const std::string strProject = ReadAll(*book);
    const std::string strFiles = strProject.substr(strProject.find("[FILES]") + 7);
    std::istringstream files(strFiles);
    int nFiles = 0;
    for (std::string strLine; std::getline(files, strLine);) {
        if (strLine.empty())
            continue;
        ++nFiles;
        EXPECT_TRUE(fs::is_regular_file(dir / strLine)) << strLine;
    }
    EXPECT_GT(nFiles, 1);
    const std::string strContents = ReadAll(dir / "contents.hhc");
    const std::regex local(R"re(name="Local" value="([^"]+)")re");
    for (auto it = std::sregex_iterator(strContents.begin(), strContents.end(), local); it != std::sregex_iterator();
         ++it)
        EXPECT_TRUE(fs::is_regular_file(dir / (*it)[1].str())) << (*it)[1].str();

    // Every item of the main menu (recent files included) has its page.
    LoadProgramResources();
    std::unique_ptr<wxMenuBar> pBar(wxXmlResource::Get()->LoadMenuBar("CMainMenu"));
    ASSERT_TRUE(pBar);
    std::vector<wxMenuItem*> items;
    for (size_t i = 0; i < pBar->GetMenuCount(); ++i)
        CollectItems(*pBar->GetMenu(i), items);
    const char* const names[] = {"wxID_OPEN",
                                 "ID_FILE_OPEN_GROUP",
                                 "wxID_CLOSE",
                                 "ID_FILE_CLOSE_ALL",
                                 "wxID_SAVE",
                                 "wxID_SAVEAS",
                                 "ID_FILE_SAVE_ALL",
                                 "ID_FILE_EXECUTE_SCRIPT",
                                 "ID_FILE_METRICS",
                                 "ID_FILE_RELEASE_DATA",
                                 "ID_FILE_FITS_HEADER",
                                 "ID_FILE_RAW_SUFFIXES",
                                 "IDM_FILE_RECENT",
                                 "wxID_EXIT",
                                 "ID_VIEW_STATUS_BARS",
                                 "ID_VIEW_GROUP_COORDS",
                                 "ID_VIEW_ZOOM_IN_CURSOR",
                                 "ID_VIEW_ZOOM_OUT_CURSOR",
                                 "ID_VIEW_CROP_CURSOR",
                                 "ID_VIEW_GROUPS_MANAGER",
                                 "ID_OPN_LOCATE_STARS",
                                 "ID_OPN_REGISTER",
                                 "ID_OPN_COMBINE",
                                 "ID_OPN_MERGE_RGB",
                                 "ID_OPN_SPLIT_COLOR",
                                 "ID_OPN_CALIBRATE",
                                 "ID_OPN_CROP_PAD",
                                 "ID_OPN_PREPROCESS",
                                 "ID_OPN_CAPTURE_DISPLAY",
                                 "ID_OPN_ROTATE_FLIP",
                                 "ID_OPN_MASK_DIRECTORY",
                                 "ID_IMG_NORMAL",
                                 "ID_IMG_STARS_ONLY",
                                 "ID_IMG_BACKGROUND_ONLY",
                                 "ID_IMG_MULTIPLE",
                                 "ID_IMG_DIFFERENCE",
                                 "ID_IMG_CYCLE_FORWARD",
                                 "ID_IMG_CYCLE_BACKWARD",
                                 "ID_IMG_CHANNELS_ALL",
                                 "ID_IMG_CHANNELS_RED",
                                 "ID_IMG_CHANNELS_GREEN",
                                 "ID_IMG_CHANNELS_BLUE",
                                 "ID_IMG_CHANNELS_RED_GREEN",
                                 "ID_IMG_CHANNELS_RED_BLUE",
                                 "ID_IMG_CHANNELS_GREEN_BLUE",
                                 "ID_IMG_ZOOM_IN",
                                 "ID_IMG_ZOOM_OUT",
                                 "ID_IMG_ZOOM_DOUBLE",
                                 "ID_IMG_ZOOM_HALF",
                                 "ID_IMG_ZOOM_FACTOR",
                                 "ID_IMG_RESIZE_TO_FIT",
                                 "ID_IMG_CANCEL_MASK",
                                 "ID_IMG_DISPLAY_CONTROL",
                                 "ID_IMG_DISPLAY_DETAILS",
                                 "ID_IMG_RAW_AS_RGB",
                                 "ID_IMG_USE_DISPLAY_CACHE",
                                 "ID_IMG_RAW_PARAMETERS",
                                 "ID_IMG_PROPERTIES",
                                 "ID_OPN_STOP",
                                 "ID_OPN_PAUSE",
                                 "ID_OPN_RESUME",
                                 "wxID_PREFERENCES",
                                 "wxID_HELP",
                                 "ID_HELP_CHECK_UPDATES",
                                 "ID_HELP_CREDITS",
                                 "wxID_ABOUT"};
    for (wxMenuItem* pItem : items) {
        std::string strName;
        for (const char* pszName : names) {
            const int nId = std::string(pszName).rfind("wxID_", 0) == 0 ? wxXmlResource::GetXRCID(pszName, wxID_NONE)
                                                                        : XRCID(pszName);
            if (nId == pItem->GetId())
                strName = pszName;
        }
        ASSERT_FALSE(strName.empty()) << "a menu item without a help entry: " << pItem->GetItemLabelText();
        const std::string strPage = HelpPageOfCommand(strName);
        ASSERT_FALSE(strPage.empty()) << strName;
        EXPECT_TRUE(fs::is_regular_file(dir / (strPage + ".html"))) << strPage;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / (std::string(kHelpPageMessageBox) + ".html")));
}

// A message box or dialog gives its help id as a context; each leads to
// its command's or page's topic, and one without a topic to the message
// box's own page. Every page named exists, with the section named.
TEST(HelpBook, HelpContextsLeadToTheirTopics)
{
    const std::optional<fs::path> book = FindHelpBook({});
    ASSERT_TRUE(book);
    const fs::path dir = book->parent_path();
    const struct {
        unsigned nContext;
        const char* pszPage;
    } cases[] = {
        {32774 + 0x10000, "opn_split_color"},  // a command id
        {32868 + 0x10000, "file_open"},        // opening dark frames and flat fields
        {32839 + 0x10000, "file_execute_script"},
        {172 + 0x20000, "opn_preferences#stars"},  // a preferences page
        {164 + 0x20000, "opn_preferences#interpolation"},
        {12345 + 0x20000, kHelpPageMessageBox},  // no topic of its own
    };
    for (const auto& c : cases) {
        const std::string strPage = HelpPageOfContext(c.nContext);
        EXPECT_EQ(strPage, c.pszPage) << c.nContext;
        const std::size_t nHash = strPage.find('#');
        const std::string strHtml = ReadAll(dir / (strPage.substr(0, nHash) + ".html"));
        EXPECT_FALSE(strHtml.empty()) << strPage;
        if (nHash != std::string::npos) {
            EXPECT_NE(strHtml.find("name=\"" + strPage.substr(nHash + 1) + "\""), std::string::npos) << strPage;
        }
    }
}

TEST(HelpBook, ViewerReadsTheBook)
{
    const std::optional<fs::path> book = FindHelpBook({});
    ASSERT_TRUE(book);
    wxHtmlHelpController help(wxHF_DEFAULT_STYLE);
    EXPECT_TRUE(help.AddBook(wxFileName(wxString::FromUTF8(book->string())), false));
}

TEST(HelpBook, TheScriptLanguagePageDescribesEveryCommandOfTheScriptProcessor)
{
    const std::optional<fs::path> book = FindHelpBook({});
    ASSERT_TRUE(book);
    const std::string strPage = ReadAll(book->parent_path() / "script_language.html");
    ASSERT_FALSE(strPage.empty());

    // The commands the page describes: one anchored heading each.
    std::vector<std::string> described;
    const std::regex heading(R"re(<a name="rtn-([^"]+)"></a>)re");
    for (auto it = std::sregex_iterator(strPage.begin(), strPage.end(), heading); it != std::sregex_iterator(); ++it)
        described.push_back((*it)[1].str());
    std::vector<std::string> routines;
    const CScriptRtnsTbl table;
    for (const CScriptRtn& rtn : table.Entries())
        if (std::find(routines.begin(), routines.end(), rtn.m_strName) == routines.end())
            routines.emplace_back(rtn.m_strName);
    std::vector<std::string> sortedDescribed = described;
    std::sort(sortedDescribed.begin(), sortedDescribed.end());
    std::sort(routines.begin(), routines.end());
    EXPECT_EQ(sortedDescribed, routines) << "the page and the routine table name the same commands, once each";

    // Each description has an example that uses its command.
    for (std::size_t i = 0; i < described.size(); ++i) {
        const std::size_t nFrom = strPage.find("<a name=\"rtn-" + described[i] + "\">");
        const std::size_t nTo =
            i + 1 < described.size() ? strPage.find("<a name=\"rtn-" + described[i + 1] + "\">") : strPage.size();
        const std::string strPart = strPage.substr(nFrom, nTo - nFrom);
        const std::size_t nExample = strPart.find("<b>Example:</b>");
        ASSERT_NE(nExample, std::string::npos) << described[i];
        EXPECT_NE(strPart.find(described[i], nExample), std::string::npos) << described[i];
    }
    // The exit codes of a script run.
    for (int nCode = 0; nCode <= 5; ++nCode)
        EXPECT_NE(strPage.find("<tr><td>" + std::to_string(nCode) + "</td>"), std::string::npos) << nCode;
}

// The Help button of a box the program shows opens the help viewer of the
// running program at the topic of the box's help id, and leaves the box
// open until it is answered.
class HelpOfABox : public ::testing::Test {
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

    // The help viewer's window, once the program has opened it.
    static wxHtmlHelpFrame* HelpFrame()
    {
        for (wxWindow* pWindow : wxTopLevelWindows)
            if (auto* pFrame = dynamic_cast<wxHtmlHelpFrame*>(pWindow); pFrame != nullptr && pFrame->IsShown())
                return pFrame;
        return nullptr;
    }

    static inline wxAppConsole* s_pTestApp = nullptr;
    static inline CQuenMarkApp* s_pApp = nullptr;
    static inline bool s_bUp = false;
};

TEST_F(HelpOfABox, HelpOpensTheTopicOfTheBoxsCommandInTheViewer)
{
    ASSERT_TRUE(s_bUp);
    auto& services = dynamic_cast<CGuiAppServices&>(s_pApp->Services());
    const bool bWasUnattended = services.Unattended();
    services.SetUnattended(false);
    const struct {
        unsigned nHelpId;
        const char* pszPage;
    } cases[] = {
        {32774, "opn_split_color.html"},      // the split question of Split by Color
        {172, "opn_preferences.html#stars"},  // a preferences page's own section
        {4242, "dlg_message_box.html"},       // a help id without a topic of its own
    };
    for (const auto& c : cases) {
        std::string strOpened;
        bool bStillOpen = false;
        // Help opened over a waiting box keeps the input until it is
        // closed: this reads the page it shows and closes it.
        wxTimer helpTimer;
        helpTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxHtmlHelpFrame* pFrame = HelpFrame();
            if (pFrame == nullptr || pFrame->GetHelpWindow()->GetHtmlWindow()->GetOpenedPage().empty())
                return;
            helpTimer.Stop();
            wxHtmlWindow* pHtml = pFrame->GetHelpWindow()->GetHtmlWindow();
            // The viewer names the page by its URL (the section included);
            // the page's file name is what tells the topic.
            strOpened = pHtml->GetOpenedPage().AfterLast('/').utf8_string();
            pFrame->Close();
        });
        // While the box waits: its Help button is clicked, and once the
        // help is closed again the box is answered.
        wxTimer boxTimer;
        boxTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            CQMMessageBoxDlg* pBox = nullptr;
            for (wxWindow* pWindow : wxTopLevelWindows)
                if (auto* p = dynamic_cast<CQMMessageBoxDlg*>(pWindow); p != nullptr && p->IsModal())
                    pBox = p;
            if (pBox == nullptr)
                return;
            boxTimer.Stop();
            wxButton* pHelp = XRCCTRL(*pBox, "IDC_BOX_HELP", wxButton);
            ASSERT_TRUE(pHelp != nullptr && pHelp->IsShown()) << "a box with a help id has a Help button";
            helpTimer.Start(20);
            wxCommandEvent click(wxEVT_BUTTON, pHelp->GetId());
            click.SetEventObject(pHelp);
            pHelp->GetEventHandler()->ProcessEvent(click);
            helpTimer.Stop();
            bStillOpen = pBox->IsModal();
            pBox->Press(MbIdCancel);
        });
        boxTimer.Start(20);
        const int nAnswer =
            ProgramMessageBox("Apply raw color adjustment?", "Split Raw Image", MbYesNoCancel, c.nHelpId);
        boxTimer.Stop();
        EXPECT_EQ(nAnswer, MbIdCancel) << c.nHelpId;
        EXPECT_TRUE(bStillOpen) << "Help leaves the box waiting for its answer";
        EXPECT_EQ(strOpened, c.pszPage) << c.nHelpId;
    }
    if (wxHtmlHelpFrame* pFrame = HelpFrame())
        pFrame->Close();
    PumpFor(100ms);
    services.SetUnattended(bWasUnattended);
}
