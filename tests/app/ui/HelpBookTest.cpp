// The help book: every page its project and contents name exists, every
// command of the main menu has its page, and wx's viewer reads the book.

#include "app/ui/GroupsMgrFrame.h"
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

// The words of a page's body: its text without the tags, the title, the
// heading and the link back to the contents. A page under kMinWords of
// them is a stub that tells a user nothing the menu did not.
constexpr int kMinWords = 40;

int BodyWords(const std::string& strHtml)
{
    std::string str = std::regex_replace(strHtml, std::regex(R"(<title>[^<]*</title>|<h2>[^<]*</h2>)"), " ");
    str = std::regex_replace(str, std::regex(R"(<a href="index.html">Contents</a>)"), " ");
    str = std::regex_replace(str, std::regex(R"(<[^>]*>)"), " ");
    std::istringstream words(str);
    int nWords = 0;
    for (std::string strWord; words >> strWord;)
        ++nWords;
    return nWords;
}

// The named objects of one class in an XRC text, each with the text of
// its object (up to the next object of that class).
std::vector<std::pair<std::string, std::string>> XrcObjects(const std::string& strXrc, const std::string& strClass)
{
    std::vector<std::pair<std::string, std::string>> objects;
    const std::regex start("<object class=\"" + strClass + "\" name=\"([^\"]+)\">");
    std::vector<std::pair<std::string, std::size_t>> starts;
    for (auto it = std::sregex_iterator(strXrc.begin(), strXrc.end(), start); it != std::sregex_iterator(); ++it)
        starts.emplace_back((*it)[1].str(), static_cast<std::size_t>(it->position()));
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t nEnd = i + 1 < starts.size() ? starts[i + 1].second : strXrc.size();
        objects.emplace_back(starts[i].first, strXrc.substr(starts[i].second, nEnd - starts[i].second));
    }
    return objects;
}

}  // namespace

TEST(HelpBook, PagesOfTheBookExistAndSaySomething)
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
        ASSERT_TRUE(fs::is_regular_file(dir / strLine)) << strLine;
        EXPECT_GE(BodyWords(ReadAll(dir / strLine)), kMinWords) << strLine << " is a stub";
    }
    EXPECT_GT(nFiles, 1);
    const std::string strContents = ReadAll(dir / "contents.hhc");
    const std::regex local(R"re(name="Local" value="([^"]+)")re");
    for (auto it = std::sregex_iterator(strContents.begin(), strContents.end(), local); it != std::sregex_iterator();
         ++it)
        EXPECT_TRUE(fs::is_regular_file(dir / (*it)[1].str())) << (*it)[1].str();
}

// Every command of every menu the program loads, and every dialog with a
// Help button, leads to a page of the book that says something.
TEST(HelpBook, EveryMenuCommandAndEveryDialogsHelpLeadToAPage)
{
    const std::optional<fs::path> book = FindHelpBook({});
    ASSERT_TRUE(book);
    const fs::path dir = book->parent_path();
    const auto expectPage = [&dir](const std::string& strPage, const std::string& strWhat) {
        ASSERT_FALSE(strPage.empty()) << strWhat << " has no help page";
        const fs::path page = dir / (strPage.substr(0, strPage.find('#')) + ".html");
        ASSERT_TRUE(fs::is_regular_file(page)) << strWhat << ": " << strPage;
        EXPECT_GE(BodyWords(ReadAll(page)), kMinWords) << strWhat << ": " << strPage << " is a stub";
    };

    int nMenuBars = 0, nItems = 0, nDialogs = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QM_SOURCE_DIR) / "resources/xrc")) {
        const std::string strXrc = ReadAll(entry.path());
        for (const auto& [strBar, strBarText] : XrcObjects(strXrc, "wxMenuBar")) {
            ++nMenuBars;
            // The main menu's commands have pages of their own; a tool
            // window's menu leads to the window's page.
            const bool bMain = strBar == "CMainMenu";
            ASSERT_TRUE(bMain || strBar == "CGroupsMgrMenu") << "a menu bar without help pages: " << strBar;
            std::vector<std::string> names;
            for (const auto& item : XrcObjects(strBarText, "wxMenuItem"))
                names.push_back(item.first);
            // A sub-menu that the program fills (the recent files) is a
            // command of its own.
            for (const auto& menu : XrcObjects(strBarText, "wxMenu"))
                if (menu.second.find("wxMenuItem") == std::string::npos)
                    names.push_back(menu.first);
            for (const std::string& strName : names) {
                ++nItems;
                expectPage(bMain ? HelpPageOfCommand(strName) : std::string(kHelpPageGroupsManager),
                           strBar + " " + strName);
            }
        }
        for (const auto& [strDialog, strText] : XrcObjects(strXrc, "wxDialog")) {
            if (strText.find("name=\"wxID_HELP\"") == std::string::npos &&
                strText.find("name=\"IDC_BOX_HELP\"") == std::string::npos)
                continue;
            ++nDialogs;
            const tDialogHelp* pHelp = DialogHelp(strDialog);
            ASSERT_NE(pHelp, nullptr) << "the Help button of " << strDialog << " leads nowhere";
            expectPage(pHelp->pszPage, strDialog);
        }
    }
    EXPECT_GT(nMenuBars, 0);
    EXPECT_GT(nItems, 0);
    EXPECT_GT(nDialogs, 0);
    // The pages the program opens by name.
    for (const char* pszPage : {kHelpPageMessageBox, kHelpPageContents, kHelpPageGroupsManager})
        expectPage(pszPage, pszPage);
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

// The program's Help buttons open its help viewer at their topics.
class HelpInTheProgram : public ::testing::Test {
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
            if (auto* pFrame = dynamic_cast<wxHtmlHelpFrame*>(pWindow);
                pFrame != nullptr && pFrame->IsShown() && !pFrame->IsBeingDeleted() && !wxPendingDelete.Member(pFrame))
                return pFrame;
        return nullptr;
    }
    // Until a closed help frame is gone.
    static void WaitForNoHelpFrame()
    {
        PumpUntil([] {
            for (wxWindow* pWindow : wxTopLevelWindows)
                if (dynamic_cast<wxHtmlHelpFrame*>(pWindow) != nullptr)
                    return false;
            return true;
        });
    }

    static inline wxAppConsole* s_pTestApp = nullptr;
    static inline CQuenMarkApp* s_pApp = nullptr;
    static inline bool s_bUp = false;
};

// The Help button of a box the program shows opens the help viewer at the
// topic of the box's help id, and leaves the box open until it is answered.
TEST_F(HelpInTheProgram, ABoxsHelpOpensTheTopicOfItsCommandInTheViewer)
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
        int nTicks = 0;
        helpTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxHtmlHelpFrame* pFrame = HelpFrame();
            // A viewer that never shows its page is closed all the same
            // after a while, so that the waiting box is not kept forever.
            if (pFrame != nullptr && ++nTicks > 250) {
                helpTimer.Stop();
                pFrame->Close();
                return;
            }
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
        WaitForNoHelpFrame();
    }
    if (wxHtmlHelpFrame* pFrame = HelpFrame())
        pFrame->Close();
    PumpFor(100ms);
    services.SetUnattended(bWasUnattended);
}

// A dialog without a help handler of its own (Open Group, shown by its
// menu command) and the Groups Manager's Help menu open their pages.
TEST_F(HelpInTheProgram, DialogsAndTheGroupsManagerOpenTheirPages)
{
    ASSERT_TRUE(s_bUp);
    const auto openedPage = [] {
        wxHtmlHelpFrame* pFrame = HelpFrame();
        return pFrame == nullptr
                   ? std::string()
                   : pFrame->GetHelpWindow()->GetHtmlWindow()->GetOpenedPage().AfterLast('/').utf8_string();
    };
    const auto closeHelp = [] {
        if (wxHtmlHelpFrame* pFrame = HelpFrame())
            pFrame->Close();
        WaitForNoHelpFrame();
    };
    closeHelp();

    std::string strOpened;
    bool bDialogSeen = false;
    wxTimer helpTimer;
    int nTicks = 0;
    helpTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        strOpened = openedPage();
        if (strOpened.empty() && HelpFrame() != nullptr && ++nTicks > 250)
            HelpFrame()->Close();
        if (strOpened.empty())
            return;
        helpTimer.Stop();
        HelpFrame()->Close();
    });
    wxTimer dialogTimer;
    dialogTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* pWindow : wxTopLevelWindows) {
            auto* pDlg = dynamic_cast<wxDialog*>(pWindow);
            if (pDlg == nullptr || !pDlg->IsModal() || pDlg->GetName() != "CFileOpenGroupDlg")
                continue;
            dialogTimer.Stop();
            bDialogSeen = true;
            wxButton* pHelp = XRCCTRL(*pDlg, "wxID_HELP", wxButton);
            ASSERT_NE(pHelp, nullptr);
            helpTimer.Start(20);
            wxCommandEvent click(wxEVT_BUTTON, pHelp->GetId());
            click.SetEventObject(pHelp);
            pHelp->GetEventHandler()->ProcessEvent(click);
            helpTimer.Stop();
            EXPECT_TRUE(pDlg->IsModal()) << "Help leaves the dialog open";
            pDlg->EndModal(wxID_CANCEL);
            return;
        }
    });
    dialogTimer.Start(20);
    wxCommandEvent menu(wxEVT_MENU, XRCID("ID_FILE_OPEN_GROUP"));
    menu.SetEventObject(s_pApp->MainFrame());
    s_pApp->MainFrame()->ProcessWindowEvent(menu);
    dialogTimer.Stop();
    EXPECT_TRUE(bDialogSeen);
    EXPECT_EQ(strOpened, "file_open_group.html");
    WaitForNoHelpFrame();

    // The Groups Manager's Help menu item.
    CGroupsMgrFrame* pGroups = nullptr;
    for (wxWindow* pWindow : wxTopLevelWindows)
        if (auto* p = dynamic_cast<CGroupsMgrFrame*>(pWindow))
            pGroups = p;
    ASSERT_NE(pGroups, nullptr);
    wxMenuBar* pBar = pGroups->GetMenuBar();
    ASSERT_NE(pBar, nullptr);
    wxMenu* pHelpMenu = nullptr;
    ASSERT_NE(pBar->FindItem(wxID_HELP, &pHelpMenu), nullptr);
    wxCommandEvent help(wxEVT_MENU, wxID_HELP);
    help.SetEventObject(pHelpMenu);
    pGroups->ProcessWindowEvent(help);
    EXPECT_TRUE(PumpUntil([&] { return !openedPage().empty(); }));
    EXPECT_EQ(openedPage(), std::string(kHelpPageGroupsManager) + ".html");
    closeHelp();
}
