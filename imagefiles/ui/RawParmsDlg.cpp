/*
 * Connects the controls of an XRC dialog to a CRawParmsModel. A change in an edit, slider or radio
 * button goes into the model, and the model's bool answer decides through Restart whether the
 * preview timer runs. The controls it affects are then filled from the model by calls that raise
 * no change event, so the handlers don't set each other off. OK, Cancel, Escape and closing the
 * window stop the timer before they settle the model and end the modal loop.
 */
#include "imagefiles/ui/RawParmsDlg.h"

#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {
// The position in these arrays is the channel number the model is called with, so their order must
// match that of the multipliers.
constexpr const char* kSliderNames[] = {"IDC_RAW_SLIDER_R", "IDC_RAW_SLIDER_G", "IDC_RAW_SLIDER_B"};
constexpr const char* kEditNames[] = {"IDC_RAW_EDIT_R", "IDC_RAW_EDIT_G", "IDC_RAW_EDIT_B"};
// The position here is the pattern number passed to ChoosePattern and compared with Pattern() in
// ShowValues.
constexpr const char* kRadioNames[] = {"IDC_RAW_RGGB", "IDC_RAW_GRBG", "IDC_RAW_GBRG", "IDC_RAW_BGGR"};
}  // namespace

// The model is built from m_setup because the parameter has already been moved from. This needs
// m_setup to stay declared before m_model in the class, since members are initialised in
// declaration order.
CRAWParmsDlg::CRAWParmsDlg(wxWindow* pParent, tSetup setup)
    : m_setup(std::move(setup)), m_model(m_setup.nPattern, m_setup.mult, m_setup.pTarget), m_timer(this)
{
    LoadProgramResources();
    // The window and its children exist from here on; the XRCCTRL lookups below depend on it.
    wxXmlResource::Get()->LoadDialog(this, pParent, "CRAWParmsDlg");
    for (int n = 0; n < 3; ++n) {
        m_sliders[static_cast<size_t>(n)] = XRCCTRL(*this, kSliderNames[n], wxSlider);
        m_edits[static_cast<size_t>(n)] = XRCCTRL(*this, kEditNames[n], wxTextCtrl);
        // The range is set before ShowValues places the thumb, as a slider can't show a position
        // outside its range.
        m_sliders[static_cast<size_t>(n)]->SetRange(0, CRawParmsModel::SliderMax);
        m_sliders[static_cast<size_t>(n)]->SetPageSize(CRawParmsModel::SliderPage);
        m_sliders[static_cast<size_t>(n)]->Bind(wxEVT_SLIDER, [this, n](wxCommandEvent&) { OnSlider(n); });
        m_edits[static_cast<size_t>(n)]->Bind(wxEVT_TEXT, [this, n](wxCommandEvent&) { OnEdit(n); });
    }
    for (int n = 0; n < 4; ++n) {
        m_radios[static_cast<size_t>(n)] = XRCCTRL(*this, kRadioNames[n], wxRadioButton);
        m_radios[static_cast<size_t>(n)]->Bind(wxEVT_RADIOBUTTON, [this, n](wxCommandEvent&) { OnPattern(n); });
    }

    // The load buttons and the bulk-assignment text belong to a document.
    wxButton* pNative = XRCCTRL(*this, "IDC_RAW_NATIVE", wxButton);
    wxButton* pDefaults = XRCCTRL(*this, "IDC_RAW_DEFAULTS", wxButton);
    const bool bDoc = m_setup.pTarget != nullptr;
    pNative->Show(bDoc);
    pDefaults->Show(bDoc);
    XRCCTRL(*this, "IDC_RAW_TEXT", wxStaticText)->Show(bDoc);
    // A document without native multipliers still shows the button, but greyed. The handler tests
    // the optional again before reading it.
    pNative->Enable(m_setup.nativeMult.has_value());
    pNative->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_setup.nativeMult)
            Restart(m_model.LoadValues(-1, *m_setup.nativeMult));
        ShowValues();
    });
    pDefaults->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        Restart(m_model.LoadValues(m_setup.nDefaultPattern, m_setup.defaultMult));
        ShowValues();
    });
    XRCCTRL(*this, "wxID_OK", wxButton)->Bind(wxEVT_BUTTON, &CRAWParmsDlg::OnOk, this);
    XRCCTRL(*this, "wxID_CANCEL", wxButton)->Bind(wxEVT_BUTTON, &CRAWParmsDlg::OnCancel, this);
    Bind(wxEVT_TIMER, &CRAWParmsDlg::OnTimer, this);
    Bind(wxEVT_CLOSE_WINDOW, &CRAWParmsDlg::OnClose, this);
    // Switches off wxDialog's own Escape handling, so that the key goes through the hook below to
    // OnCancel, which also stops the timer and tells the model.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            wxCommandEvent cancel;
            OnCancel(cancel);
            return;
        }
        event.Skip();
    });

    ShowValues();
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

void CRAWParmsDlg::ShowValues()
{
    for (int n = 0; n < 3; ++n) {
        m_sliders[static_cast<size_t>(n)]->SetValue(m_model.SliderPos(n));
        // ChangeValue: the program's own text raises no change event.
        m_edits[static_cast<size_t>(n)]->ChangeValue(wxString::FromUTF8(m_model.EditText(n)));
    }
    const int nPattern = m_model.Pattern();
    // A pattern number outside 0 to 3 has no button and leaves the selection as it is.
    if (nPattern >= 0 && nPattern < 4)
        m_radios[static_cast<size_t>(nPattern)]->SetValue(true);
}

// The timer is stopped even when bTimer is false, so a change that needs no preview also drops a
// pending one. With a delay of 350 ms, changes at 0 and 200 ms give a single preview at 550 ms.
void CRAWParmsDlg::Restart(bool bTimer)
{
    m_timer.Stop();
    if (bTimer)
        m_timer.StartOnce(CRawParmsModel::PreviewDelayMs);
}

// Moves the slider to follow the typed text but leaves the text itself alone, since rewriting it
// would disturb the user's typing and caret.
void CRAWParmsDlg::OnEdit(int nChannel)
{
    const std::string strText = m_edits[static_cast<size_t>(nChannel)]->GetValue().utf8_string();
    m_timer.Stop();
    const bool bTimer = m_model.TypeEdit(nChannel, strText);
    m_sliders[static_cast<size_t>(nChannel)]->SetValue(m_model.SliderPos(nChannel));
    Restart(bTimer);
}

void CRAWParmsDlg::OnSlider(int nChannel)
{
    Restart(m_model.MoveSlider(nChannel, m_sliders[static_cast<size_t>(nChannel)]->GetValue()));
    m_edits[static_cast<size_t>(nChannel)]->ChangeValue(wxString::FromUTF8(m_model.EditText(nChannel)));
}

void CRAWParmsDlg::OnPattern(int nPattern)
{
    Restart(m_model.ChoosePattern(nPattern));
}

// Timer events arrive through the same event loop as the control events, so the model needs no
// lock here.
void CRAWParmsDlg::OnTimer(wxTimerEvent&)
{
    m_timer.Stop();
    m_model.ApplyPreview();
}

void CRAWParmsDlg::OnOk(wxCommandEvent&)
{
    m_timer.Stop();
    // Hands over the texts as they stand now, so Ok judges what the user sees. The return values
    // are dropped because no preview is wanted any more.
    for (int n = 0; n < 3; ++n)
        m_model.TypeEdit(n, m_edits[static_cast<size_t>(n)]->GetValue().utf8_string());
    const CRawParmsModel::tOkResult result = m_model.Ok(m_setup.bFITSBayerDocument);
    // A refusal keeps the dialog open. A negative nBadEdit names no field, and the focus then
    // stays where it is.
    if (!result.bClose) {
        if (!result.strMessage.empty() && m_setup.message)
            m_setup.message(result.strMessage);
        if (result.nBadEdit >= 0) {
            wxTextCtrl* pEdit = m_edits[static_cast<size_t>(result.nBadEdit)];
            pEdit->SetFocus();
            pEdit->SelectAll();
            pEdit->ShowPosition(0);
            // The toolkit's own focus handling may place the caret later:
            // select once more after it.
            CallAfter([pEdit] { pEdit->SelectAll(); });
        }
        return;
    }
    EndModal(wxID_OK);
}

void CRAWParmsDlg::OnCancel(wxCommandEvent&)
{
    // Stopped first, so that no late preview can follow the model's Cancel.
    m_timer.Stop();
    m_model.Cancel();
    EndModal(wxID_CANCEL);
}

// Handled as a Cancel. EndModal requires that the dialog was opened with ShowModal, and destroying
// it is left to the caller.
void CRAWParmsDlg::OnClose(wxCloseEvent&)
{
    wxCommandEvent cancel;
    OnCancel(cancel);
}
