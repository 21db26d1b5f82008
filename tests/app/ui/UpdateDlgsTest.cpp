/*
 * Tests the update dialogs and the update check without a browser or a real update server. The
 * dialog tests build each dialog from prepared data, then read its check boxes by resource name,
 * and one runs a dialog modally and drives it from inside its own event loop. The last test starts
 * a check against a local HTTPS server that stays silent, and pumps events until a recording user
 * interface receives a box. The fakes only note what they were asked to show or open, so nothing
 * waits for a user.
 */
#include "app/ui/UpdateDlgs.h"

#include "tests/app/HttpsTestServer.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class CFakeLinks : public ILinkOpener {
public:
    std::vector<std::string> opened;
    void OpenLink(const std::string& strUrl) override { opened.push_back(strUrl); }
};

// Searches only inside the given dialog, so equal names in two open dialogs don't mix. The result
// is null if the name is missing or isn't a check box, and callers use it unchecked.
wxCheckBox* Box(wxWindow& dlg, const char* pszName)
{
    return dynamic_cast<wxCheckBox*>(wxWindow::FindWindowById(wxXmlResource::GetXRCID(pszName), &dlg));
}

TEST(UpdateDlgs, StartUpNoticeRemindersAndLink)
{
    tUpdatesDlgData data = UpdateAvailableTexts(true, "https://updates.example");
    data.bReminderMode = true;
    CFakeLinks links;
    CUpdatesDlg dlg(nullptr, data, links);
    EXPECT_TRUE(Box(dlg, "IDC_REMIND_WEEK")->IsShown());
    EXPECT_TRUE(Box(dlg, "IDC_REMIND_NEVER")->IsShown());
    EXPECT_FALSE(Box(dlg, "IDC_CHECK_AT_START")->IsShown());
    // Queued before ShowModal, because that call blocks; the modal loop then runs the lambda.
    // EndModal must come last in it, or ShowModal would not return.
    wxTheApp->CallAfter([&] {
        dlg.ClickLink();
        EXPECT_TRUE(dlg.IsModal()) << "the link leaves the dialog open";
        dlg.TickReminder(0, true);
        // The second tick must clear the first: reminder choices exclude each other.
        dlg.TickReminder(1, true);
        EXPECT_FALSE(Box(dlg, "IDC_REMIND_WEEK")->GetValue());
        EXPECT_TRUE(Box(dlg, "IDC_REMIND_NOTTHIS")->GetValue());
        dlg.EndModal(wxID_OK);
    });
    dlg.ShowModal();
    EXPECT_EQ(links.opened, (std::vector<std::string>{"https://updates.example/support/patches.php"}));
    EXPECT_EQ(CUpdatesDlgRules::ReminderPref(data), UpdatePrefNotThisUpdate);
}

TEST(UpdateDlgs, StartUpBoxesOnlyWhereTheyBelong)
{
    CFakeLinks links;
    tUpdatesDlgData data = UpdateAvailableTexts(false, "https://updates.example");
    data.bNotificationsOff = true;
    CUpdatesDlg off(nullptr, data, links);
    EXPECT_FALSE(Box(off, "IDC_REMIND_WEEK")->IsShown());
    EXPECT_TRUE(Box(off, "IDC_CHECK_AT_START")->IsShown());
    data.bNotificationsOff = false;
    CUpdatesDlg on(nullptr, data, links);
    EXPECT_FALSE(Box(on, "IDC_CHECK_AT_START")->IsShown());

    CVersionOkDlg never(nullptr, true);
    EXPECT_EQ(never.GetTitle(), " Up to date");
    EXPECT_TRUE(Box(never, "IDC_VERSIONOK_CHECK")->IsShown());
    // SetValue sends no check box event, so the answer can't depend on a click handler.
    Box(never, "IDC_VERSIONOK_CHECK")->SetValue(true);
    EXPECT_TRUE(never.CheckAtStartTicked());
    CVersionOkDlg notAgain(nullptr, false);
    EXPECT_FALSE(Box(notAgain, "IDC_VERSIONOK_CHECK")->IsShown());
    EXPECT_FALSE(notAgain.CheckAtStartTicked());
}

class CRecordingUi : public IUpdateUi {
public:
    std::vector<std::string> boxes;
    void MessageBox(const std::string&, const std::string& strCaption, unsigned) override
    {
        boxes.push_back(strCaption);
    }
    void ShowUpdatesDlg(tUpdatesDlgData&) override { boxes.push_back("updates"); }
    bool ShowVersionOkDlg(bool) override
    {
        boxes.push_back("up to date");
        return false;
    }
};

// The check runs beside the GUI: while the server says nothing, the event
// loop keeps running a 10 ms timer, and the time-out ends the check with
// the connection box.
TEST(UpdateCheckerThreads, AStalledServerLeavesTheGuiRunning)
{
    const auto& certs = TestCertificates();
    ASSERT_TRUE(certs.bOk);
    CHttpsTestServer stalled(certs.strCert, certs.strKey, [](const std::string&) { return std::string(); });
    CWxGuiPoster poster;
    CRecordingUi ui;
    CUpdateCheck check({stalled.Address(), certs.strCA}, ui, poster, 5000, 5000ms, 1000ms);

    int nTicks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++nTicks; });
    timer.Start(10);
    const auto start = std::chrono::steady_clock::now();
    check.CheckForUpdates();
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_LT(returned - start, 100ms) << "the command returns at once";
    // Pumping delivers both the timer ticks and the calls posted to the GUI.
    ASSERT_TRUE(PumpUntil([&] { return !ui.boxes.empty(); }, 10s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    timer.Stop();
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{kUpdateConnectionCaption}));
    // A refused connection could give the same box at once; this bound, just under the 1000 ms
    // passed to the check, shows that it really waited.
    EXPECT_GE(elapsed, 900ms);
    // About 100 ticks in a second; a blocked loop would give none.
    EXPECT_GE(nTicks, 30);
}

}  // namespace
