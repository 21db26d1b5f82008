/*
 * Drives the registration parameters dialog with synthetic control events against a fake
 * environment, then checks which controls are enabled and what the dialog's model holds. The
 * helpers look a control up by its XRC name, set its state and send the event a click would raise,
 * because the wxWidgets setters for these controls raise none. Modal runs are scripted by queueing
 * work before ShowModal. The model is read once the dialog has closed, while the dialog object
 * still exists.
 */
#include "registration/ui/RegisterParmsDlg.h"

#include "tests/app/FakeRegEnv.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {

template <class T>
T* Ctrl(wxWindow& dlg, const char* pszName)
{
    // A missing control and one of another class both give null, so the name is reported in either
    // case.
    T* p = dynamic_cast<T*>(wxWindow::FindWindowById(wxXmlResource::GetXRCID(pszName), &dlg));
    EXPECT_NE(p, nullptr) << pszName;
    return p;
}

void Send(wxWindow* p, wxEventType type, int nInt)
{
    wxCommandEvent event(type, p->GetId());
    event.SetInt(nInt);
    event.SetEventObject(p);
    // Handlers run before this returns, so a test can check the resulting state on its next line.
    p->GetEventHandler()->ProcessEvent(event);
}
void Choose(wxWindow& dlg, const char* pszName)
{
    auto* p = Ctrl<wxRadioButton>(dlg, pszName);
    p->SetValue(true);
    Send(p, wxEVT_RADIOBUTTON, 1);
}
void Select(wxWindow& dlg, const char* pszName, int n)
{
    auto* p = Ctrl<wxChoice>(dlg, pszName);
    p->SetSelection(n);
    Send(p, wxEVT_CHOICE, n);
}
void Tick(wxWindow& dlg, const char* pszName, bool b)
{
    auto* p = Ctrl<wxCheckBox>(dlg, pszName);
    p->SetValue(b);
    Send(p, wxEVT_CHECKBOX, b ? 1 : 0);
}
bool Enabled(wxWindow& dlg, const char* pszName)
{
    // Looked up as a plain wxWindow, so one helper serves every kind of control. IsEnabled is also
    // false when a parent is disabled.
    return Ctrl<wxWindow>(dlg, pszName)->IsEnabled();
}

TEST(RegisterParmsDlg, SingleSourceChoosesGroupAndTheSelectedImageItself)
{
    tScene scene;
    CRegisterParmsDlg dlg(nullptr, scene.env, scene.source, Choices(0, 1, 0), false);
    wxNotebook* pPages = Ctrl<wxNotebook>(dlg, "IDC_REG_PAGES");
    ASSERT_EQ(pPages->GetPageCount(), 2u);
    EXPECT_EQ(Ctrl<wxTextCtrl>(dlg, "IDC_REG_SOURCE_NAME")->GetValue(), "m31_a.fit");
    EXPECT_EQ(Ctrl<wxChoice>(dlg, "IDC_REG_GROUP")->GetCount(), 2u);
    EXPECT_FALSE(Enabled(dlg, "wxID_OK"));
    EXPECT_FALSE(Enabled(dlg, "IDC_FN_BEST"));

    const int nAnswer = [&] {
        // ShowModal blocks, so the clicks are queued first and run inside its event loop. The last
        // step has to close the dialog, or the test would hang. The captured references stay valid
        // because ShowModal returns only after that.
        wxTheApp->CallAfter([&] {
            Select(dlg, "IDC_REG_GROUP", 0);  // M42: two images named "frame.fit"
            EXPECT_TRUE(Enabled(dlg, "wxID_OK"));
            EXPECT_TRUE(Enabled(dlg, "IDC_FN_BEST"));
            EXPECT_FALSE(Enabled(dlg, "IDC_REG_IMAGE"));
            Choose(dlg, "IDC_DIM_UNION");
            EXPECT_TRUE(Enabled(dlg, "IDC_REG_IMAGE"));
            Choose(dlg, "IDC_DIM_DEFAULT");
            EXPECT_FALSE(Enabled(dlg, "IDC_REG_IMAGE"));
            Choose(dlg, "IDC_DIM_MATCH");
            EXPECT_EQ(Ctrl<wxChoice>(dlg, "IDC_REG_IMAGE")->GetCount(), 2u);
            Select(dlg, "IDC_REG_IMAGE", 1);
            Choose(dlg, "IDC_FN_POLY");
            Choose(dlg, "IDC_INTERP_BILINEAR");
            Choose(dlg, "IDC_NOISE_LEVEL2");
            Tick(dlg, "IDC_MULTIVIEW", true);
            dlg.PressRegister();
        });
        return dlg.ShowModal();
    }();
    ASSERT_EQ(nAnswer, wxID_OK);
    const CRegisterParmsModel& model = dlg.Model();
    EXPECT_EQ(model.Action(), 1);
    EXPECT_EQ(model.Mode(), 0);
    // Both images are named "frame.fit", so only the address shows that entry 1, not entry 0, was
    // matched.
    EXPECT_EQ(model.MatchedDocument(), &scene.ref2);
    EXPECT_EQ(model.Choices().nDisplaceFn, 1);
    EXPECT_EQ(model.Choices().nInterpolation, 2);
    // Three dimension radios were chosen in turn; the last, IDC_DIM_MATCH, stands and gives 1.
    EXPECT_EQ(model.Choices().nDimensionSpec, 1);
    EXPECT_EQ(model.Choices().block.m_nNoiseCompensation, 2);
    EXPECT_TRUE(model.MultiView());
}

TEST(RegisterParmsDlg, EarlierResultsAndDisplay)
{
    tScene scene(false);
    CFakeDoc result{"m31_a_reg.fit", 6};
    // Selecting this result must bring its own choices into the radios: the leading 1 shows as
    // IDC_FN_POLY and the 3 as IDC_DIM_INTERSECT, replacing the 4 and 0 the dialog opens with.
    scene.env.results = {{&result, scene.nM42, scene.nM42, Choices(1, 2, 3, 1)}};
    CRegisterParmsDlg dlg(nullptr, scene.env, scene.source, Choices(4, 1, 0), false);
    // A lowered function code checks neither visible radio.
    EXPECT_FALSE(Ctrl<wxRadioButton>(dlg, "IDC_FN_BEST")->GetValue());
    EXPECT_FALSE(Ctrl<wxRadioButton>(dlg, "IDC_FN_POLY")->GetValue());
    wxListBox* pResults = Ctrl<wxListBox>(dlg, "IDC_REG_RESULTS");
    ASSERT_EQ(pResults->GetCount(), 1u);
    EXPECT_FALSE(Enabled(dlg, "IDC_REG_DISPLAY"));
    pResults->SetSelection(0);
    Send(pResults, wxEVT_LISTBOX, 0);
    EXPECT_TRUE(Enabled(dlg, "IDC_REG_DISPLAY"));
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_DIM_INTERSECT")->GetValue());
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_FN_POLY")->GetValue());
    // A double click undoes the selection: display is disabled and the dimension returns to the
    // default the dialog opened with. The entry must therefore be selected again before
    // PressDisplay.
    Send(pResults, wxEVT_LISTBOX_DCLICK, 0);
    EXPECT_FALSE(Enabled(dlg, "IDC_REG_DISPLAY"));
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_DIM_DEFAULT")->GetValue());
    pResults->SetSelection(0);
    Send(pResults, wxEVT_LISTBOX, 0);
    wxTheApp->CallAfter([&] { dlg.PressDisplay(); });
    EXPECT_EQ(dlg.ShowModal(), wxID_OK);
    // Action tells the two ways of closing with wxID_OK apart: 0 after display, 1 after register.
    EXPECT_EQ(dlg.Model().Action(), 0);
    EXPECT_EQ(dlg.Model().DisplayedResult(), &result);
}

TEST(RegisterParmsDlg, MultipleSourceOnlyAndItsSaveRules)
{
    CFakeRegEnv env;
    CFakeDoc a{"a.fit", 0}, b{"b.fit", 1};
    const int n = env.AddGroup("All");
    env.Add(a, n);
    env.Add(b, n);
    CRegisterParmsDlg dlg(nullptr, env, a, Choices(0, 1, 0), false);
    wxNotebook* pPages = Ctrl<wxNotebook>(dlg, "IDC_REG_PAGES");
    // With a single group, which holds the source itself, only the multiple source page is
    // offered.
    ASSERT_EQ(pPages->GetPageCount(), 1u);
    EXPECT_EQ(pPages->GetPageText(0), "Multiple source");
    EXPECT_EQ(Ctrl<wxTextCtrl>(dlg, "IDC_REG_REFGROUP")->GetValue(), "All");
    EXPECT_TRUE(Enabled(dlg, "wxID_OK"));
    EXPECT_FALSE(Enabled(dlg, "IDC_REG_SAVE_DIR"));

    Tick(dlg, "IDC_REG_SAVE", true);
    EXPECT_TRUE(Enabled(dlg, "IDC_REG_SAVE_DIR"));
    EXPECT_TRUE(Enabled(dlg, "IDC_REG_RELEASE"));
    // Unlike the other setters, wxTextCtrl::SetValue sends its own text event, so no Send is
    // needed. With saving ticked, an empty directory blocks both OK and release.
    Ctrl<wxTextCtrl>(dlg, "IDC_REG_SAVE_DIR")->SetValue("");
    EXPECT_FALSE(Enabled(dlg, "wxID_OK"));
    EXPECT_FALSE(Enabled(dlg, "IDC_REG_RELEASE"));
    Ctrl<wxTextCtrl>(dlg, "IDC_REG_SAVE_DIR")->SetValue("/data/out");
    EXPECT_TRUE(Enabled(dlg, "wxID_OK"));
}

}  // namespace
