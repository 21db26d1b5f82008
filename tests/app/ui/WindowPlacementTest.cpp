// The main window and the Groups Manager come back where the user left
// them: moved and sized through the window system, the program closed, and
// a new program started on the same settings.

#include "app/FileProfileStore.h"
#include "app/Settings.h"
#include "app/ui/GroupsMgrFrame.h"
#include "app/ui/MainFrame.h"
#include "tests/app/ui/ProgramFixture.h"

#include <gtest/gtest.h>
#include <wx/display.h>

#include <gtk/gtk.h>

#include <string>

using namespace program_fixture;
using namespace std::chrono_literals;

namespace {

// Moves and sizes a top-level window as the window system would for the
// user; true once the window reports the new rectangle.
bool PlaceByWindowSystem(wxWindow& window, const wxRect& rc)
{
    GtkWindow* pWindow = GTK_WINDOW(window.GetHandle());
    gtk_window_move(pWindow, rc.x, rc.y);
    gtk_window_resize(pWindow, rc.width, rc.height);
    return PumpUntil([&] { return window.GetRect() == rc; }, 3s);
}

std::string Text(const wxRect& rc)
{
    return std::to_string(rc.x) + "," + std::to_string(rc.y) + " " + std::to_string(rc.width) + "x" +
           std::to_string(rc.height);
}

}  // namespace

TEST(WindowPlacement, TheWindowsComeBackWhereTheyWereLeft)
{
    const wxRect rcMain(70, 50, 720, 540), rcGroups(840, 110, 250, 430);
    CQuenMarkApp* pApp = StartProgram();
    ASSERT_NE(pApp, nullptr);
    ASSERT_TRUE(PlaceByWindowSystem(*pApp->MainFrame(), rcMain)) << Text(pApp->MainFrame()->GetRect());
    ASSERT_TRUE(PlaceByWindowSystem(*pApp->GroupsManager(), rcGroups)) << Text(pApp->GroupsManager()->GetRect());
    PumpFor(100ms);
    StopProgram(pApp);

    // The settings hold the rectangles as left, top, right and bottom.
    {
        CFileProfileStore store(CFileProfileStore::DefaultFile());
        EXPECT_EQ(store.ReadInt(kSettingsSection, "Left"), rcMain.x);
        EXPECT_EQ(store.ReadInt(kSettingsSection, "Bottom"), rcMain.y + rcMain.height);
        EXPECT_EQ(store.ReadInt(kSettingsSection, "Groups Manager Left"), rcGroups.x);
        EXPECT_EQ(store.ReadInt(kSettingsSection, "Groups Manager Top"), rcGroups.y);
        EXPECT_EQ(store.ReadInt(kSettingsSection, "Groups Manager Right"), rcGroups.x + rcGroups.width);
    }

    pApp = StartProgram();
    ASSERT_NE(pApp, nullptr);
    PumpFor(100ms);
    EXPECT_EQ(Text(pApp->MainFrame()->GetRect()), Text(rcMain));
    EXPECT_EQ(Text(pApp->GroupsManager()->GetRect()), Text(rcGroups));
    EXPECT_TRUE(pApp->GroupsManager()->IsShown());
    StopProgram(pApp);
}

TEST(WindowPlacement, AWindowStoredOffEveryDisplayComesBackOnOne)
{
    // Places stored while a second, larger screen was attached.
    {
        CFileProfileStore store(CFileProfileStore::DefaultFile());
        const struct {
            const char* pszKey;
            int nValue;
        } kValues[] = {
            {"Left", 3000},
            {"Top", 2200},
            {"Right", 3800},
            {"Bottom", 2800},
            {"Show State", 1},
            {"Groups Manager Left", -2500},
            {"Groups Manager Top", 4000},
            {"Groups Manager Right", -2240},
            {"Groups Manager Bottom", 4400},
        };
        for (const auto& v : kValues)
            store.WriteInt(kSettingsSection, v.pszKey, v.nValue);
        ASSERT_TRUE(store.Flush());
    }
    CQuenMarkApp* pApp = StartProgram();
    ASSERT_NE(pApp, nullptr);
    PumpFor(100ms);
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (wxWindow* pWindow :
         {static_cast<wxWindow*>(pApp->MainFrame()), static_cast<wxWindow*>(pApp->GroupsManager())}) {
        const wxRect rc = pWindow->GetRect();
        EXPECT_TRUE(area.Contains(rc)) << Text(rc) << " on " << Text(area);
    }
    // Each keeps the size it had.
    EXPECT_EQ(pApp->MainFrame()->GetSize(), wxSize(800, 600));
    EXPECT_EQ(pApp->GroupsManager()->GetSize(), wxSize(260, 400));
    StopProgram(pApp);
}
