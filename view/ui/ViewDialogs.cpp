/*
 * Builds and runs the view's dialogs for the zoom factor, the display cache, the Multiple and
 * Difference partners, the display details and the display control. Each constructor loads its
 * layout from the XRC resources before it looks up controls by name, and fits the window to its
 * sizer last. The setters keep a member and its control in step, so the dialogs can be driven by
 * code as well as by events. The partner dialogs check the choice on OK and stay open when it is
 * incomplete. The display control edits a model, rewrites its controls from that model after an
 * accepted edit, and delays the preview with a timer.
 */
#include "view/ui/ViewDialogs.h"

#include "documents/DocData.h"
#include "documents/ui/dialogs/SharedWidgets.h"
#include "imagedata/ImageData.h"
#include "resources/Resources.h"
#include "view/DisplayCache.h"
#include "view/Texts.h"
#include "platform/MessageBoxes.h"
#include "view/ui/ViewHost.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Text in std::string is taken as UTF-8; wxString::FromUTF8 gives an empty string when the bytes
// are not valid UTF-8.
wxString U(const std::string& s)
{
    return wxString::FromUTF8(s);
}

// Fills in a dialog object that is already constructed but has no window yet. The program
// resources are loaded first because the XRC lookup by name needs them.
void LoadDialog(wxDialog* pDialog, wxWindow* pParent, const char* pName)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(pDialog, pParent, pName);
}

}  // namespace

// ---- Zoom factor ------------------------------------------------------------

CZoomFactorDlg::CZoomFactorDlg(wxWindow* pParent, int nFactor, int nDirection)
    : m_nFactor(std::clamp(nFactor, 1, 64)), m_nDirection(nDirection)
{
    LoadDialog(this, pParent, "CZoomFactorDlg");
    m_pFactor = XRCCTRL(*this, "IDC_ZOOM_FACTOR", wxSpinCtrl);
    m_pIn = XRCCTRL(*this, "IDC_ZOOM_IN", wxRadioButton);
    m_pOut = XRCCTRL(*this, "IDC_ZOOM_OUT", wxRadioButton);
    // The range matches the clamp to 1..64 applied to m_nFactor wherever this dialog sets it.
    m_pFactor->SetRange(1, 64);
    m_pFactor->SetValue(m_nFactor);
    (m_nDirection == 1 ? m_pOut : m_pIn)->SetValue(true);
    m_pFactor->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { SetFactorText(m_pFactor->GetTextValue().ToStdString()); });
    m_pFactor->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { m_nFactor = m_pFactor->GetValue(); });
    m_pIn->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetDirection(0); });
    m_pOut->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetDirection(1); });
    // OK reads the controls once more, so the result does not depend on which change events
    // arrived before the button was pressed.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            ReadControls();
            EndModal(wxID_OK);
        },
        wxID_OK);
    GetSizer()->SetSizeHints(this);
}

// Takes typed text as the factor when the whole of it is a decimal integer, limited to 1..64.
// "100" gives 64 and "0" or "-3" gives 1, while "" and "12a" leave the factor alone. A number too
// large for long also ends at 64, since strtol then returns the largest long.
void CZoomFactorDlg::SetFactorText(const std::string& str)
{
    char* pEnd = nullptr;
    const long n = std::strtol(str.c_str(), &pEnd, 10);
    if (str.empty() || (pEnd && *pEnd))
        return;  // not an integer: the factor stays
    m_nFactor = n >= 64 ? 64 : n <= 0 ? 1 : static_cast<int>(n);
    // The text is compared as well as the value: "007" already has the value 7 but must be
    // rewritten as "7". Writing only on a difference keeps a change event caused by SetValue from
    // leading to another write.
    if (m_pFactor->GetValue() != m_nFactor || m_pFactor->GetTextValue() != wxString::Format("%d", m_nFactor))
        m_pFactor->SetValue(m_nFactor);
}

// Keeps the factor and changes only its direction: 1 selects the out button, other values the in
// button.
void CZoomFactorDlg::SetDirection(int nDirection)
{
    m_nDirection = nDirection;
    (nDirection == 1 ? m_pOut : m_pIn)->SetValue(true);
    m_nFactor = std::clamp(m_nFactor, 1, 64);
    m_pFactor->SetValue(m_nFactor);
}

// Makes the controls the final source of both results, with the direction reduced to 0 (in) or 1
// (out).
void CZoomFactorDlg::ReadControls()
{
    m_nFactor = std::clamp(m_pFactor->GetValue(), 1, 64);
    m_nDirection = m_pOut->GetValue() ? 1 : 0;
}

// ---- Disable display cache ------------------------------------------------------

CDisableDisplayCacheDlg::CDisableDisplayCacheDlg(wxWindow* pParent)
{
    LoadDialog(this, pParent, "CDisableDisplayCacheDlg");
    m_pThis = XRCCTRL(*this, "IDC_CACHE_THIS", wxRadioButton);
    m_pAll = XRCCTRL(*this, "IDC_CACHE_ALL", wxRadioButton);
    m_pThis->SetValue(true);
    GetSizer()->SetSizeHints(this);
}

// Returns 0 for this image and 1 for all, read straight from the radio buttons; no copy is kept,
// so the controls must still exist when this is called.
int CDisableDisplayCacheDlg::Choice() const
{
    return m_pAll->GetValue() ? 1 : 0;
}
// Values other than 1 select the first button, the same one the constructor starts with.
void CDisableDisplayCacheDlg::SetChoice(int n)
{
    (n == 1 ? m_pAll : m_pThis)->SetValue(true);
}

// ---- Multiple images --------------------------------------------------------

CMultipleImagesDlg::CMultipleImagesDlg(wxWindow* pParent, IViewHost& host, CQuenMarkDocData& doc)
    : m_Host(host), m_Doc(doc), m_bNoGreen(!doc.m_pGreenDoc), m_bNoBlue(!doc.m_pBlueDoc)
{
    LoadDialog(this, pParent, "CMultipleImagesDlg");
    // The lists of documents drop down as wide as their longest name.
    m_pGreenList = new CDocsComboBox(this);
    m_pBlueList = new CDocsComboBox(this);
    // The layout holds named placeholders for controls that XRC cannot create itself; the two
    // combo boxes, already children of this dialog, take their places.
    wxXmlResource::Get()->AttachUnknownControl("IDC_MULTI_GREEN", m_pGreenList, this);
    wxXmlResource::Get()->AttachUnknownControl("IDC_MULTI_BLUE", m_pBlueList, this);
    m_pNoGreen = XRCCTRL(*this, "IDC_MULTI_NO_GREEN", wxCheckBox);
    m_pNoBlue = XRCCTRL(*this, "IDC_MULTI_NO_BLUE", wxCheckBox);
    m_pOverlap = XRCCTRL(*this, "IDC_MULTI_OVERLAP", wxCheckBox);
    // The overlap filter starts ticked only if it would leave something to choose, so the lists do
    // not open empty because of the filter. It must be decided before Fill, which queries with
    // this flag.
    m_bOverlapOnly = !m_Host.PartnerCandidates(m_Doc, true, false).empty();
    m_pOverlap->SetValue(m_bOverlapOnly);
    m_pNoGreen->SetValue(m_bNoGreen);
    m_pNoBlue->SetValue(m_bNoBlue);
    Fill();
    m_pOverlap->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SetOverlapOnly(m_pOverlap->GetValue()); });
    m_pNoGreen->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SetNoGreen(m_pNoGreen->GetValue()); });
    m_pNoBlue->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SetNoBlue(m_pNoBlue->GetValue()); });
    Bind(wxEVT_BUTTON, &CMultipleImagesDlg::OnOk, this, wxID_OK);
    GetSizer()->SetSizeHints(this);
}

// Queries the candidates again and gives both lists the same documents. The selection returns to
// the partners stored in the document, so a choice made in the lists but not yet confirmed is not
// carried over when the filter changes.
void CMultipleImagesDlg::Fill()
{
    m_Docs = m_Host.PartnerCandidates(m_Doc, m_bOverlapOnly, false);
    // The partners are selected by name; one not listed leaves entry 0.
    for (CDocsComboBox* p : {m_pGreenList, m_pBlueList})
        p->FillDocs(m_Docs, false);
    m_pGreenList->SelectDoc(m_Doc.m_pGreenDoc);
    m_pBlueList->SelectDoc(m_Doc.m_pBlueDoc);
    EnableLists();
}

// A list and its label are enabled together, following the "no green" and "no blue" flags.
void CMultipleImagesDlg::EnableLists()
{
    m_pGreenList->Enable(!m_bNoGreen);
    XRCCTRL(*this, "IDC_MULTI_GREEN_LABEL", wxStaticText)->Enable(!m_bNoGreen);
    m_pBlueList->Enable(!m_bNoBlue);
    XRCCTRL(*this, "IDC_MULTI_BLUE_LABEL", wxStaticText)->Enable(!m_bNoBlue);
}

void CMultipleImagesDlg::SelectGreen(int n)
{
    m_pGreenList->SetSelection(n);
}
void CMultipleImagesDlg::SelectBlue(int n)
{
    m_pBlueList->SetSelection(n);
}
// Serves both the checkbox handler and direct calls. Setting the checkbox again from its own
// handler is harmless, because wxCheckBox::SetValue sends no event.
void CMultipleImagesDlg::SetNoGreen(bool b)
{
    m_bNoGreen = b;
    m_pNoGreen->SetValue(b);
    EnableLists();
}
void CMultipleImagesDlg::SetNoBlue(bool b)
{
    m_bNoBlue = b;
    m_pNoBlue->SetValue(b);
    EnableLists();
}
void CMultipleImagesDlg::SetOverlapOnly(bool b)
{
    m_bOverlapOnly = b;
    m_pOverlap->SetValue(b);
    Fill();
}

// Stores the selected partners and returns an error text, empty when the choice is usable. A list
// without a selected document counts as "none" for that colour; with "no green" ticked and nothing
// selected for blue, both flags are true and the message is returned. m_pGreen and m_pBlue are
// stored even if their flag says none, so a reader must test the flag as well as the pointer.
std::string CMultipleImagesDlg::CheckChoice()
{
    m_pGreen = m_pGreenList->GetSelDoc();
    m_pBlue = m_pBlueList->GetSelDoc();
    m_bNoGreen = m_bNoGreen || !m_pGreen;
    m_bNoBlue = m_bNoBlue || !m_pBlue;
    if (m_bNoGreen && m_bNoBlue)
        return "Please select at least one image";
    return {};
}

// Returning without skipping the event keeps the dialog open after the message, since the default
// OK handling does not run.
void CMultipleImagesDlg::OnOk(wxCommandEvent&)
{
    const std::string str = CheckChoice();
    if (!str.empty()) {
        ProgramMessageBox(str, "Image selection error", MbOk | MbIconExclamation | MbShowAlways);
        return;
    }
    EndModal(wxID_OK);
}

// ---- Difference -------------------------------------------------------------

CAbsDiffImagesDlg::CAbsDiffImagesDlg(wxWindow* pParent, IViewHost& host, CQuenMarkDocData& doc)
    : m_Host(host), m_Doc(doc)
{
    LoadDialog(this, pParent, "CAbsDiffImagesDlg");
    m_pList = new CDocsComboBox(this);
    wxXmlResource::Get()->AttachUnknownControl("IDC_DIFF_REF", m_pList, this);
    m_pOverlap = XRCCTRL(*this, "IDC_DIFF_OVERLAP", wxCheckBox);
    const CImageData* pImage = doc.m_pImageData.get();
    // The filter is preset only for an image of type ImgNormal that has overlapping candidates.
    // The null test comes first because the document may have no image data.
    m_bOverlapOnly =
        pImage && pImage->m_nImageType == ImgNormal && !m_Host.PartnerCandidates(m_Doc, true, true).empty();
    m_pOverlap->SetValue(m_bOverlapOnly);
    Fill();
    m_pOverlap->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { SetOverlapOnly(m_pOverlap->GetValue()); });
    Bind(wxEVT_BUTTON, &CAbsDiffImagesDlg::OnOk, this, wxID_OK);
    GetSizer()->SetSizeHints(this);
}

// Like the Multiple dialog's lists, this one goes back to the document's stored reference whenever
// it is refilled.
void CAbsDiffImagesDlg::Fill()
{
    m_Docs = m_Host.PartnerCandidates(m_Doc, m_bOverlapOnly, true);
    m_pList->FillDocs(m_Docs, false);
    m_pList->SelectDoc(m_Doc.m_pDiffRefDoc);
}

void CAbsDiffImagesDlg::SelectRef(int n)
{
    m_pList->SetSelection(n);
}
void CAbsDiffImagesDlg::SetOverlapOnly(bool b)
{
    m_bOverlapOnly = b;
    m_pOverlap->SetValue(b);
    Fill();
}

// The reference is stored in m_pRef even on failure, where it is null; an empty text means
// success.
std::string CAbsDiffImagesDlg::CheckChoice()
{
    m_pRef = m_pList->GetSelDoc();
    return m_pRef ? std::string() : std::string("Please select reference image");
}

void CAbsDiffImagesDlg::OnOk(wxCommandEvent&)
{
    const std::string str = CheckChoice();
    if (!str.empty()) {
        ProgramMessageBox(str, "Image selection error", MbOk | MbIconExclamation | MbShowAlways);
        return;
    }
    EndModal(wxID_OK);
}

// ---- Display Details ------------------------------------------------------------

CDisplayPropertiesDlg::CDisplayPropertiesDlg(wxWindow* pParent, const tDisplayDetails& d)
{
    LoadDialog(this, pParent, "CDisplayPropertiesDlg");
    // Pairs each control name with its text so that one loop can fill them; the zoom factor is the
    // one value converted from a number.
    const struct {
        const char* pName;
        std::string str;
    } fields[] = {
        {"IDC_DD_IMAGE", d.strImage},          {"IDC_DD_MODE", d.strMode},
        {"IDC_DD_CHANNELS", d.strChannels},    {"IDC_DD_FIRST_LABEL", d.strFirstLabel},
        {"IDC_DD_FIRST", d.strFirstPartner},   {"IDC_DD_SECOND_LABEL", d.strSecondLabel},
        {"IDC_DD_SECOND", d.strSecondPartner}, {"IDC_DD_FACTOR", std::to_string(d.nZoomFactor)},
        {"IDC_DD_DIRECTION", d.strDirection},  {"IDC_DD_RENDERING", d.strRendering},
        {"IDC_DD_MASK_TL", d.strMaskTopLeft},  {"IDC_DD_MASK_BR", d.strMaskBottomRight},
    };
    for (const auto& f : fields)
        Field(f.pName)->ChangeValue(U(f.str));
    // The captions of the two partners are text controls, because their wording is filled in
    // above, and so go through Field. The channel and direction captions are static text and need
    // a lookup of their own type.
    Field("IDC_DD_CHANNELS")->Enable(d.bChannelsEnabled);
    XRCCTRL(*this, "IDC_DD_CHANNELS_LABEL", wxStaticText)->Enable(d.bChannelsEnabled);
    Field("IDC_DD_FIRST")->Enable(d.bFirstEnabled);
    Field("IDC_DD_FIRST_LABEL")->Enable(d.bFirstEnabled);
    Field("IDC_DD_SECOND")->Enable(d.bSecondEnabled);
    Field("IDC_DD_SECOND_LABEL")->Enable(d.bSecondEnabled);
    // At factor 1 there is neither enlargement nor reduction, so the direction is greyed.
    const bool bZoom = d.nZoomFactor != 1;
    Field("IDC_DD_DIRECTION")->Enable(bZoom);
    XRCCTRL(*this, "IDC_DD_DIRECTION_LABEL", wxStaticText)->Enable(bZoom);
    GetSizer()->SetSizeHints(this);
}

wxTextCtrl* CDisplayPropertiesDlg::Field(const char* pName) const
{
    return XRCCTRL(*this, pName, wxTextCtrl);
}

// ---- Display Control ------------------------------------------------------------

CDisplayControlDlg::CDisplayControlDlg(wxWindow* pParent, IViewHost& host, CImageData& image, bool bRawAsRGB,
                                       std::function<void()> onPreview)
    : m_Host(host), m_Image(image), m_OnPreview(std::move(onPreview)), m_Timer(this)
{
    LoadDialog(this, pParent, "CDisplayControlDlg");
    // Lets the model stop the display cache's pass over the image; there may be no cache thread.
    // The host is captured by reference and must outlive the model.
    auto stop = [&host](CImageData&) {
        if (CDisplayCacheThread* p = host.CacheThread())
            p->StopPass(true);
    };
    // The model must exist before ShowValues and before the handlers below, which use it without a
    // null test.
    m_pModel = std::make_unique<CDisplayControlModel>(image, bRawAsRGB, stop);
    ShowValues();

    // Binds a text box to the model method that takes its text. The inner handler copies the name
    // pointer and the method because it runs long after this constructor has returned. It ignores
    // changes made while ShowValues is writing, and redraws the controls and schedules a preview
    // only if the model accepts the text.
    auto onText = [this](const char* pName, bool (CDisplayControlModel::*edit)(const std::string&)) {
        Edit(pName)->Bind(wxEVT_TEXT, [this, pName, edit](wxCommandEvent&) {
            if (m_bShowing)
                return;
            if ((m_pModel.get()->*edit)(Edit(pName)->GetValue().ToStdString())) {
                ShowValues();
                Changed();
            }
        });
    };
    onText("IDC_DC_SAT_PCT", &CDisplayControlModel::EditSatPercent);
    onText("IDC_DC_SAT_PIX", &CDisplayControlModel::EditSatLevel);
    onText("IDC_DC_BG_PCT", &CDisplayControlModel::EditBgPercent);
    onText("IDC_DC_BG_PIX", &CDisplayControlModel::EditBgLevel);
    onText("IDC_DC_GAMMA_EDIT", &CDisplayControlModel::EditGamma);
    // Converts the logarithmic position to a percentage and holds it at the model's minimum. If
    // the position means 2 and the minimum is 5, the model gets 5 and ShowValues moves the slider
    // back to match.
    Slider("IDC_DC_SAT_SLIDER")->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        // The slider's range begins at the histogram's lowest shown level.
        const double d = LogSliderPercent(Slider("IDC_DC_SAT_SLIDER")->GetValue(), kLevelSliderPositions);
        m_pModel->SatSliderMoved(std::max(d, m_pModel->SatSliderMin()));
        ShowValues();
        Changed();
    });
    // The mirror of the saturation slider: the percentage is held at the model's maximum instead.
    Slider("IDC_DC_BG_SLIDER")->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        // The slider's range ends at the histogram's highest shown level.
        const double d = LogSliderPercent(Slider("IDC_DC_BG_SLIDER")->GetValue(), kLevelSliderPositions);
        m_pModel->BgSliderMoved(std::min(d, m_pModel->BgSliderMax()));
        ShowValues();
        Changed();
    });
    // The raw position is passed on; ShowValues sets this slider to gamma times 100, so 220 stands
    // for 2.20.
    Slider("IDC_DC_GAMMA_SLIDER")->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        m_pModel->GammaSliderMoved(Slider("IDC_DC_GAMMA_SLIDER")->GetValue());
        ShowValues();
        Changed();
    });
    // The handler toggles the model rather than reading the checkbox; ShowValues then sets the
    // checkbox from the model, which brings the two back into agreement.
    auto onCheck = [this](const char* pName, void (CDisplayControlModel::*toggle)()) {
        XRCCTRL(*this, pName, wxCheckBox)->Bind(wxEVT_CHECKBOX, [this, toggle](wxCommandEvent&) {
            (m_pModel.get()->*toggle)();
            ShowValues();
            Changed();
        });
    };
    onCheck("IDC_DC_DONT_SCALE", &CDisplayControlModel::ToggleDontScale);
    onCheck("IDC_DC_REVERSE", &CDisplayControlModel::ToggleReverse);
    onCheck("IDC_DC_GAMMA", &CDisplayControlModel::ToggleGamma);
    // The argument numbers the buttons, 0 for bicubic and 1 for bilinear. It should not be read as
    // nInterpolation, where ShowValues takes 1 as bicubic.
    XRCCTRL(*this, "IDC_DC_BICUBIC", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_pModel->SetInterpolationChoice(0);
        Changed();
    });
    XRCCTRL(*this, "IDC_DC_BILINEAR", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_pModel->SetInterpolationChoice(1);
        Changed();
    });
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            const CAppModel& model = m_Host.Model();
            // Scaling and gamma on/off are passed from the saved settings, not from the values now
            // being edited.
            m_pModel->RestoreDefaults(model.m_Settings, m_pModel->Saved().bAutoScale, m_pModel->Saved().bGamma);
            ShowValues();
            Changed();
        },
        XRCID("IDC_DC_RESTORE"));
    // The dialog closes only if Ok accepts the numbers; otherwise it stays open for correction.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (Ok())
                EndModal(wxID_OK);
        },
        wxID_OK);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            Cancel();
            EndModal(wxID_CANCEL);
        },
        wxID_CANCEL);
    // Closing the window must undo the previewed changes just as the Cancel button does.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        Cancel();
        EndModal(wxID_CANCEL);
    });
    Bind(wxEVT_TIMER, &CDisplayControlDlg::OnTimer, this);
    GetSizer()->SetSizeHints(this);
}

CDisplayControlDlg::~CDisplayControlDlg()
{
    // A preview still waiting must not fire while the dialog is being destroyed.
    m_Timer.Stop();
}

wxTextCtrl* CDisplayControlDlg::Edit(const char* pName) const
{
    return XRCCTRL(*this, pName, wxTextCtrl);
}
wxSlider* CDisplayControlDlg::Slider(const char* pName) const
{
    return XRCCTRL(*this, pName, wxSlider);
}

// Copies the model into every value control, then updates which are enabled. m_bShowing is true
// throughout, so the text handlers do not take these writes for the user's edits and call back
// into the model.
void CDisplayControlDlg::ShowValues()
{
    m_bShowing = true;
    const CDisplayControlModel& m = *m_pModel;
    const tDisplaySettings& v = m.m_Values;
    // Text that is already right is left alone, which keeps the caret and selection in that box;
    // ChangeValue, unlike SetValue, sends no text event.
    auto set = [this](const char* pName, const std::string& str) {
        if (Edit(pName)->GetValue() != U(str))
            Edit(pName)->ChangeValue(U(str));
    };
    set("IDC_DC_SAT_PCT", FormatText("%.3f", v.dSatPercent));
    set("IDC_DC_SAT_PIX", FormatText("%d", m.m_nSatLevel));
    set("IDC_DC_BG_PCT", FormatText("%.3f", v.dBgPercent));
    set("IDC_DC_BG_PIX", FormatText("%d", m.m_nBgLevel));
    set("IDC_DC_GAMMA_EDIT", FormatText("%.2f", v.dGamma));
    auto label = [this](const char* pName, const std::string& str) {
        XRCCTRL(*this, pName, wxStaticText)->SetLabel(U(str));
    };
    label("IDC_DC_SAT_PCT_LABEL", m.SatPercentLabel());
    label("IDC_DC_SAT_PIX_LABEL", m.SatPixelLabel());
    label("IDC_DC_BG_PCT_LABEL", m.BgPercentLabel());
    label("IDC_DC_BG_PIX_LABEL", m.BgPixelLabel());
    // The high end of saturation and the low end of background show the Level members, the two
    // opposite ends the Label members; they are easily swapped by mistake.
    label("IDC_DC_SAT_HI", FormatText("%d", m.m_nTopLevel));
    label("IDC_DC_BG_HI", FormatText("%d", m.m_nTopLabel));
    label("IDC_DC_BG_LO", FormatText("%d", m.m_nBottomLevel));
    label("IDC_DC_SAT_LO", FormatText("%d", m.m_nBottomLabel));
    Slider("IDC_DC_SAT_SLIDER")->SetValue(LogSliderPosition(v.dSatPercent, kLevelSliderPositions));
    Slider("IDC_DC_BG_SLIDER")->SetValue(LogSliderPosition(v.dBgPercent, kLevelSliderPositions));
    // Adding 0.5 rounds to the nearest position. A gamma of 1.15 times 100 comes out just below
    // 115 in floating point and would otherwise be cut to 114.
    Slider("IDC_DC_GAMMA_SLIDER")->SetValue(static_cast<int>(v.dGamma * 100 + 0.5));
    // The checkbox is worded the other way round from the setting: ticked means bAutoScale is
    // false.
    XRCCTRL(*this, "IDC_DC_DONT_SCALE", wxCheckBox)->SetValue(!v.bAutoScale);
    XRCCTRL(*this, "IDC_DC_REVERSE", wxCheckBox)->SetValue(v.bReverse);
    XRCCTRL(*this, "IDC_DC_GAMMA", wxCheckBox)->SetValue(v.bGamma);
    XRCCTRL(*this, v.nInterpolation == 1 ? "IDC_DC_BICUBIC" : "IDC_DC_BILINEAR", wxRadioButton)->SetValue(true);
    EnableControls();
    m_bShowing = false;
}

// Level controls follow automatic scaling and gamma controls follow the gamma switch. Reverse
// needs image data, and the interpolation buttons need a raw image.
void CDisplayControlDlg::EnableControls()
{
    const tDisplaySettings& v = m_pModel->m_Values;
    for (const char* p : {"IDC_DC_SAT_PCT", "IDC_DC_SAT_PIX", "IDC_DC_BG_PCT", "IDC_DC_BG_PIX"})
        Edit(p)->Enable(v.bAutoScale);
    for (const char* p : {"IDC_DC_SAT_SLIDER", "IDC_DC_BG_SLIDER"})
        Slider(p)->Enable(v.bAutoScale);
    for (const char* p : {"IDC_DC_SAT_LO", "IDC_DC_SAT_HI", "IDC_DC_BG_LO", "IDC_DC_BG_HI"})
        XRCCTRL(*this, p, wxStaticText)->Enable(v.bAutoScale);
    Edit("IDC_DC_GAMMA_EDIT")->Enable(v.bGamma);
    Slider("IDC_DC_GAMMA_SLIDER")->Enable(v.bGamma);
    XRCCTRL(*this, "IDC_DC_REVERSE", wxCheckBox)->Enable(m_pModel->m_bHasData);
    XRCCTRL(*this, "IDC_DC_BICUBIC", wxRadioButton)->Enable(m_pModel->m_bRaw);
    XRCCTRL(*this, "IDC_DC_BILINEAR", wxRadioButton)->Enable(m_pModel->m_bRaw);
}

// Restarts a one-shot timer of 350 ms, so a run of quick changes gives one preview: changes at 0,
// 200 and 400 ms lead to a single preview at about 750 ms.
void CDisplayControlDlg::Changed()
{
    m_Timer.StartOnce(350);
}

// Stops the timer first so that a direct call does not leave a second preview pending. The
// callback runs only when the model's Preview returns true.
void CDisplayControlDlg::PreviewNow()
{
    m_Timer.Stop();
    if (m_pModel->Preview() && m_OnPreview)
        m_OnPreview();
}

void CDisplayControlDlg::OnTimer(wxTimerEvent&)
{
    PreviewNow();
}

// Validates the texts as they stand in the boxes, applies the settings and returns true; on a bad
// number it changes nothing in the model's target choice, and returns false. Validate's result
// names the box at fault: 1 saturation level, 2 background level, otherwise gamma. That box gets
// the focus with its text selected, ready to be retyped.
bool CDisplayControlDlg::Ok()
{
    const int nBad = m_pModel->Validate(Edit("IDC_DC_SAT_PIX")->GetValue().ToStdString(),
                                        Edit("IDC_DC_BG_PIX")->GetValue().ToStdString(),
                                        Edit("IDC_DC_GAMMA_EDIT")->GetValue().ToStdString());
    if (nBad) {
        ProgramMessageBox("Enter a valid number", "Display Control", MbOk | MbShowAlways);
        wxTextCtrl* p = Edit(nBad == 1 ? "IDC_DC_SAT_PIX" : nBad == 2 ? "IDC_DC_BG_PIX" : "IDC_DC_GAMMA_EDIT");
        p->SetFocus();
        p->SelectAll();
        return false;
    }
    // From here the settings are final, so a waiting preview is dropped; after a failed validation
    // it is left to run.
    m_Timer.Stop();
    const int nApplyTo = XRCCTRL(*this, "IDC_DC_APPLY_ALL", wxRadioButton)->GetValue()     ? 2
                         : XRCCTRL(*this, "IDC_DC_APPLY_GROUP", wxRadioButton)->GetValue() ? 1
                                                                                           : 0;
    m_pModel->m_nApplyTo = nApplyTo;
    // The other images are asked for only when the choice is group (1) or all (2) and a provider
    // is set. For this image alone (0) the model gets an empty list.
    m_pModel->Apply(nApplyTo && m_OthersFor ? m_OthersFor(nApplyTo) : std::vector<CDisplayControlModel::tOther>{});
    if (m_OnPreview)
        m_OnPreview();
    return true;
}

// The timer is stopped before the model cancels, or a late preview could follow the cancellation.
// The callback then lets the owner redraw, whether or not a preview had been shown.
void CDisplayControlDlg::Cancel()
{
    m_Timer.Stop();
    m_pModel->Cancel();
    if (m_OnPreview)
        m_OnPreview();
}
