// The dialogs' shared widgets, the About box's title line and the splash
// window.

#include "app/ui/AboutDlgs.h"
#include "documents/ui/dialogs/SharedWidgets.h"
#include "documents/ui/QuenMarkDoc.h"
#include "tests/documents/DocModelFakes.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <memory>
#include <regex>

namespace {

using namespace std::chrono_literals;

// Three documents, two of them of the same name.
struct tDocs {
    // Members are destroyed in reverse order, so the documents go before the world whose services
    // they were built with.
    docfakes::tDocWorld world;
    std::vector<std::unique_ptr<CQuenMarkDoc>> owned;
    std::vector<CQuenMarkDocData*> docs;

    tDocs()
    {
        for (const char* pszName : {"m31.fit", "dark.fit", "m31.fit"}) {
            // Each document has its own heap allocation, so the model pointers in docs stay good
            // when this vector grows.
            owned.push_back(std::make_unique<CQuenMarkDoc>(world.Services()));
            owned.back()->Model().m_strName = pszName;
            docs.push_back(&owned.back()->Model());
        }
    }
};

}  // namespace

TEST(SharedWidgets, DropDownIsWideEnoughAndNeverNarrowerThanTheBox)
{
    // Seven units per character stands in for a real font, which lets the expected widths be
    // worked out by hand.
    const auto measure = [](const std::string& str) { return static_cast<int>(str.size()) * 7; };
    EXPECT_EQ(DropDownWidth({}, measure, 15, 120), 120);
    // The longest entry needs only 14 + 15 + 7 = 36, so the box's own 120 wins.
    EXPECT_EQ(DropDownWidth({"a", "bb"}, measure, 15, 120), 120);
    // 40 characters: 280 + scroll bar 15 + "0" 7.
    EXPECT_EQ(DropDownWidth({"short", std::string(40, 'x')}, measure, 15, 120), 302);
}

TEST(SharedWidgets, DocsComboBoxFillsSelectsAndAnswersItsDocument)
{
    tDocs d;
    auto* pFrame = new wxFrame(nullptr, wxID_ANY, "widgets");
    auto* pBox = new CDocsComboBox(pFrame);

    // With true the list ends in the <NONE> entry: three documents make four entries, with <NONE>
    // at index 3.
    pBox->FillDocs(d.docs, true);
    ASSERT_EQ(pBox->GetCount(), 4u);
    EXPECT_EQ(pBox->GetString(3), CDocsComboBox::kNone);
    EXPECT_EQ(pBox->GetSelection(), 0);
    EXPECT_EQ(pBox->GetSelDoc(), d.docs[0]);

    pBox->SelectDoc(d.docs[1]);
    EXPECT_EQ(pBox->GetSelDoc(), d.docs[1]);
    // A name that stands twice is selected at its first entry.
    pBox->SelectDoc(d.docs[2]);
    EXPECT_EQ(pBox->GetSelection(), 0);
    pBox->SetSelection(3);
    EXPECT_EQ(pBox->GetSelDoc(), nullptr) << "<NONE>";
    // A null document moves the selection from <NONE> back to the first entry; it does not pick
    // <NONE>.
    pBox->SelectDoc(nullptr);
    EXPECT_EQ(pBox->GetSelection(), 0);

    // Without documents <NONE> is the sole entry and gets selected; with false as well, nothing is
    // left to select.
    pBox->FillDocs({}, true);
    EXPECT_EQ(pBox->GetSelection(), 0);
    EXPECT_EQ(pBox->GetSelDoc(), nullptr);
    pBox->FillDocs({}, false);
    EXPECT_EQ(pBox->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(pBox->GetSelDoc(), nullptr);

    // The list drops down at least as wide as the box.
    pBox->FillDocs(d.docs, false);
    pBox->WidenDropDown();

    // Destroy defers the deletion of a frame, so events are pumped to let it happen within this
    // test.
    pFrame->Destroy();
    PumpFor(20ms);
}

TEST(AboutAndSplash, TitleLineAndOneSplashAtATime)
{
    // regex_match needs the whole title to fit, including the two spaces before the bracket; only
    // the build number may vary.
    EXPECT_TRUE(std::regex_match(CAboutDlg::TitleLine(), std::regex(R"(QuenMark 1\.0\.10 \(64 bit\)  \[build \d+\])")))
        << CAboutDlg::TitleLine();

    auto* pFrame = new wxFrame(nullptr, wxID_ANY, "main");
    pFrame->Show();
    EXPECT_TRUE(ShowSplashWindow(pFrame, 150));
    EXPECT_FALSE(ShowSplashWindow(pFrame, 150)) << "a second one while the first is up";
    EXPECT_NE(CurrentSplashWindow(), nullptr);
    EXPECT_TRUE(PumpUntil([] { return CurrentSplashWindow() == nullptr; }, 3s)) << "it goes by itself";
    // 5000 outlasts the two-second wait below, so the window can vanish in time only through
    // Close.
    EXPECT_TRUE(ShowSplashWindow(pFrame, 5000));
    CurrentSplashWindow()->Close(true);
    EXPECT_TRUE(PumpUntil([] { return CurrentSplashWindow() == nullptr; }, 2s));
    pFrame->Destroy();
    PumpFor(20ms);
}

TEST(AboutAndSplash, AboutAndCreditsCloseWithOk)
{
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<wxDialog> pDlg;
        if (i == 0)
            pDlg = std::make_unique<CAboutDlg>(nullptr);
        else
            pDlg = std::make_unique<CCreditsDlg>(nullptr);
        // EndModal below ends the dialog without pressing a button, so the OK button's presence is
        // checked separately.
        EXPECT_NE(pDlg->FindWindow(wxID_OK), nullptr);
        wxDialog* p = pDlg.get();
        // Queued beforehand because ShowModal blocks; its event loop then runs the call, while
        // pDlg still owns the dialog.
        wxTheApp->CallAfter([p] { p->EndModal(wxID_OK); });
        EXPECT_EQ(pDlg->ShowModal(), wxID_OK);
    }
}
