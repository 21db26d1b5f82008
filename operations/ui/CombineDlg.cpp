/*
 * Runs the Combine dialog and its weight dialog as thin windows over one CCombineDlgModel.
 * Handlers pass a user's action to the model, and ShowModel then rewrites the controls from it, so
 * the windows hold no selection or weights of their own. The list's native selection serves only
 * as a click signal, which is why two flags, m_bShowing and m_bKeyMove, tell real clicks from
 * changes made by code or by keys. The weight dialog edits the owner's model directly. The outputs
 * are in the model once the dialog ends with wxID_OK.
 */
#include "operations/ui/CombineDlg.h"

#include "operations/ui/OpnDlgMessage.h"
#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <utility>

namespace {

// The function radios in the order of the function numbers.
constexpr const char* kFunctionNames[9] = {
    "IDC_COMB_AVERAGE", "IDC_COMB_MAX",        "IDC_COMB_MIN",     "IDC_COMB_MEDIAN",  "IDC_COMB_MEDIANMEAN",
    "IDC_COMB_SUM",     "IDC_COMB_DIFFERENCE", "IDC_COMB_ABSDIFF", "IDC_COMB_OVERLAY",
};

// Offers the list's entries by position and starts at the last one: for 8, 12, 16 the range is 0
// to 2, the position 2 and the text 16. With one entry or none there is nothing to choose, so the
// spin is disabled; an empty list also empties the text.
void ShowSpin(wxSpinButton* pSpin, wxTextCtrl* pText, const std::vector<int>& list)
{
    const int n = static_cast<int>(list.size());
    pSpin->SetRange(0, n > 0 ? n - 1 : 0);
    pSpin->SetValue(n > 0 ? n - 1 : 0);
    pSpin->Enable(n > 1);
    pText->ChangeValue(n > 0 ? wxString::Format("%d", list.back()) : wxString());
}

}  // namespace

// The model gets a copy of the candidates, not a move, because the titles are read from the same
// vector just below.
CCombineDlg::CCombineDlg(wxWindow* pParent, std::vector<tCombineCandidate> candidates, int nCurrent)
    : m_model(candidates, nCurrent)
{
    for (const tCombineCandidate& c : candidates)
        m_titles.push_back(c.strTitle);
    // The resources must be loaded before LoadDialog can find the dialog by its name.
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CCombineDlg");

    m_pList = XRCCTRL(*this, "IDC_COMB_LIST", wxListCtrl);
    for (int i = 0; i < 9; ++i)
        m_pFunctions[i] = XRCCTRL(*this, kFunctionNames[i], wxRadioButton);
    m_pUnion = XRCCTRL(*this, "IDC_COMB_UNION", wxRadioButton);
    m_pIntersection = XRCCTRL(*this, "IDC_COMB_INTERSECTION", wxRadioButton);
    m_pRelative = XRCCTRL(*this, "IDC_COMB_RELATIVE", wxRadioButton);
    m_pAbsolute = XRCCTRL(*this, "IDC_COMB_ABSOLUTE", wxRadioButton);
    m_pSeqLabel = XRCCTRL(*this, "IDC_COMB_SEQ_LABEL", wxStaticText);
    m_pSequence = XRCCTRL(*this, "IDC_COMB_SEQUENCE", wxListBox);
    m_pOrigin = XRCCTRL(*this, "IDC_COMB_ORIGIN", wxTextCtrl);
    m_pDimensions = XRCCTRL(*this, "IDC_COMB_DIMENSIONS", wxTextCtrl);
    m_pChannels = XRCCTRL(*this, "IDC_COMB_CHANNELS", wxTextCtrl);
    m_pBits = XRCCTRL(*this, "IDC_COMB_BITS", wxTextCtrl);
    m_pChannelSpin = XRCCTRL(*this, "IDC_COMB_CHANNELS_SPIN", wxSpinButton);
    m_pBitsSpin = XRCCTRL(*this, "IDC_COMB_BITS_SPIN", wxSpinButton);

    // Two columns: the image's title on most of the width, its weight after.
    const int nWidth = m_pList->GetClientSize().GetWidth();
    // Integer arithmetic: a client width of 300 gives 240 for the titles and 300 - 240 - 4 = 56
    // for the weights.
    m_pList->InsertColumn(0, "Image", wxLIST_FORMAT_LEFT, nWidth * 8 / 10);
    m_pList->InsertColumn(1, "Weight", wxLIST_FORMAT_LEFT, nWidth - nWidth * 8 / 10 - 4);
    for (int i = 0; i < Count(); ++i)
        m_pList->InsertItem(i, wxString::FromUTF8(m_titles[static_cast<std::size_t>(i)]));

    // The list's own selection only reports the click: the images' selection
    // is the model's and is drawn by the item colours.
    m_pList->Bind(wxEVT_LIST_ITEM_SELECTED, &CCombineDlg::OnItemClick, this);
    m_pList->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CCombineDlg::OnItemRightClick, this);
    m_pList->Bind(wxEVT_LIST_KEY_DOWN, &CCombineDlg::OnListKey, this);
    // The index is captured by value and serves as the function number, so kFunctionNames must
    // keep the order of tCombineFunction.
    for (int i = 0; i < 9; ++i)
        m_pFunctions[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
            m_model.SetFunction(i);
            ShowModel();
        });
    m_pUnion->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.SetIntersection(false);
        ShowModel();
    });
    m_pIntersection->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.SetIntersection(true);
        ShowModel();
    });
    // No ShowModel here: SetAbsolute only stores the flag, and the radio button already shows the
    // choice.
    m_pRelative->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { m_model.SetAbsolute(false); });
    m_pAbsolute->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { m_model.SetAbsolute(true); });
    XRCCTRL(*this, "IDC_COMB_SELECTALL", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_model.SelectAll();
        ShowModel();
    });
    XRCCTRL(*this, "IDC_COMB_RESET", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_model.ResetWeights();
        ShowModel();
    });
    m_pChannelSpin->Bind(wxEVT_SPIN, &CCombineDlg::OnSpin, this);
    m_pBitsSpin->Bind(wxEVT_SPIN, &CCombineDlg::OnSpin, this);
    // The event is not skipped, so the default OK handling does not run and the dialog closes only
    // through EndModal in OnOk.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);

    ShowModel();
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
    m_pList->SetFocus();
}

// Redraws everything from the model, and is also called by the weight dialog after each accepted
// weight. The flag makes OnItemClick ignore selection events raised during the redraw. ChangeValue
// is used for the texts because, unlike SetValue, it sends no text event.
void CCombineDlg::ShowModel()
{
    m_bShowing = true;
    const wxColour selBack = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    const wxColour selText = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    const wxColour back = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    for (int i = 0; i < Count(); ++i) {
        const bool bSel = m_model.IsSelected(i);
        m_pList->SetItem(i, 1, wxString::FromUTF8(m_model.WeightText(i)));
        m_pList->SetItemBackgroundColour(i, bSel ? selBack : back);
        m_pList->SetItemTextColour(i, bSel ? selText : text);
    }
    m_pFunctions[m_model.Function()]->SetValue(true);
    (m_model.Absolute() ? m_pAbsolute : m_pRelative)->SetValue(true);
    m_pUnion->Enable(m_model.UnionEnabled());
    m_pIntersection->Enable(m_model.IntersectionEnabled());
    (m_model.Intersection() ? m_pIntersection : m_pUnion)->SetValue(true);

    m_pSeqLabel->Enable(m_model.SequenceEnabled());
    m_pSequence->Enable(m_model.SequenceEnabled());
    // Rebuilt from scratch each time, in the order of selection; it stays empty while the sequence
    // is disabled.
    m_pSequence->Clear();
    if (m_model.SequenceEnabled())
        for (int n : m_model.Sequence())
            m_pSequence->Append(wxString::FromUTF8(Title(n)));

    m_pDimensions->ChangeValue(wxString::FromUTF8(m_model.DimensionsText()));
    m_pOrigin->ChangeValue(wxString::FromUTF8(m_model.OriginText()));
    ShowSpin(m_pChannelSpin, m_pChannels, m_model.ChannelList());
    ShowSpin(m_pBitsSpin, m_pBits, m_model.BitsList());
    if (wxWindow* pOk = FindWindow(wxID_OK))
        pOk->Enable(m_model.OkEnabled());
    m_bShowing = false;
}

void CCombineDlg::OnItemClick(wxListEvent& event)
{
    // A selection event raised while the code itself changes the list is not a click.
    if (m_bShowing)
        return;
    const long n = event.GetIndex();
    // Leave the list's own selection clear, so that the next click on the
    // same image reports again.
    m_bShowing = true;
    m_pList->SetItemState(n, 0, wxLIST_STATE_SELECTED);
    m_bShowing = false;
    // Moving through the list with the keys selects nothing.
    if (std::exchange(m_bKeyMove, false) || n < 0 || n >= Count())
        return;
    // Reached only for a real click on a valid row. The exchange above comes first in its
    // condition, so the key mark is used up even when the index is out of range.
    m_model.Toggle(static_cast<int>(n));
    ShowModel();
    m_pList->SetFocus();
}

void CCombineDlg::OnListKey(wxListEvent& event)
{
    // The list goes on with its own handling of the key, which may move its
    // selection at once; the mark holds only until that handling is over,
    // so a key that moves nothing cannot swallow the next click.
    event.Skip();
    // Set before the list handles the key, so that a selection event caused by it is dropped in
    // OnItemClick. For the space key this also prevents a second toggle, which would undo the one
    // made below.
    m_bKeyMove = true;
    CallAfter([this] { m_bKeyMove = false; });
    if (event.GetKeyCode() != WXK_SPACE)
        return;
    // Space acts on the focused row, since the native selection is kept clear; the result is -1
    // when no row has the focus.
    const long n = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (n < 0 || n >= Count())
        return;
    m_model.Toggle(static_cast<int>(n));
    ShowModel();
}

void CCombineDlg::OnItemRightClick(wxListEvent& event)
{
    const long n = event.GetIndex();
    if (n < 0 || n >= Count())
        return;
    // The image is selected and shown as such before the weight dialog opens, and it stays
    // selected if that dialog is cancelled.
    m_model.Select(static_cast<int>(n));
    ShowModel();
    EditWeight(static_cast<int>(n));
    m_pList->SetFocus();
}

// The result of ShowModal is not needed: each accepted weight is already in the model, so a Cancel
// after Next keeps the weights accepted so far.
void CCombineDlg::EditWeight(int nIndex)
{
    CCombineWeightDlg dlg(*this, nIndex);
    dlg.ShowModal();
    ShowModel();
}

void CCombineDlg::OnSpin(wxSpinEvent& event)
{
    const bool bChannels = event.GetEventObject() == m_pChannelSpin;
    const std::vector<int>& list = bChannels ? m_model.ChannelList() : m_model.BitsList();
    // An empty list has no entry to show, and the modulo below would divide by zero.
    if (list.empty())
        return;
    const int nPos = event.GetPosition();
    if (bChannels)
        m_model.SetChannelPos(nPos);
    else
        m_model.SetBitsPos(nPos);
    // The remainder is brought into 0 to n - 1 even for a negative position: with n = 3, position
    // -1 gives (-1 + 3) % 3 = 2, the last entry. The model receives the position as the spin
    // reports it.
    const int n = static_cast<int>(list.size());
    (bChannels ? m_pChannels : m_pBits)
        ->ChangeValue(wxString::Format("%d", list[static_cast<std::size_t>(((nPos % n) + n) % n)]));
}

void CCombineDlg::OnOk()
{
    if (!m_model.OkEnabled())
        return;
    // A returned message means refusal: it is shown and the dialog stays open. Otherwise Ok has
    // stored the outputs in the model before the dialog ends.
    if (const auto msg = m_model.Ok()) {
        ShowOpnDlgMessage(this, *msg);
        return;
    }
    EndModal(wxID_OK);
}

// ---------------------------------------------------------------- weight

CCombineWeightDlg::CCombineWeightDlg(CCombineDlg& owner, int nIndex) : m_owner(owner), m_nIndex(nIndex)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, &owner, "CCombineWeightDlg");
    m_pTitle = XRCCTRL(*this, "IDC_WEIGHT_TITLE", wxTextCtrl);
    m_pWeight = XRCCTRL(*this, "IDC_WEIGHT", wxTextCtrl);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (ValidateWeight())
                EndModal(wxID_OK);
        },
        wxID_OK);
    // Next stores the current weight before moving on, and a refused text keeps the dialog on the
    // same image. With no other image selected, NextSelectedImage returns the same index and the
    // image is simply shown again.
    XRCCTRL(*this, "IDC_WEIGHT_NEXT", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!ValidateWeight())
            return;
        m_nIndex = NextSelectedImage(m_owner.Model(), m_nIndex, m_owner.Count());
        ShowImage();
    });
    ShowImage();
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

void CCombineWeightDlg::ShowImage()
{
    m_pTitle->ChangeValue(wxString::FromUTF8(m_owner.Title(m_nIndex)));
    // With %g a weight of 1.0 appears as 1 and 0.5 as 0.5, the same form as in the owner's weight
    // column.
    m_pWeight->ChangeValue(wxString::Format("%g", m_owner.Model().Weight(m_nIndex)));
    m_pWeight->SetFocus();
    m_pWeight->SelectAll();
}

// Both OK and Next pass through here. An empty message text refuses silently, without a box or a
// change of focus; any other message is shown and the text is selected for retyping. The model
// changes only on acceptance.
bool CCombineWeightDlg::ValidateWeight()
{
    double dWeight = 0;
    if (const auto msg = ValidateCombineWeight(m_pWeight->GetValue().utf8_string(), dWeight)) {
        if (!msg->strText.empty()) {
            ShowOpnDlgMessage(this, *msg);
            m_pWeight->SetFocus();
            m_pWeight->SelectAll();
        }
        return false;
    }
    m_owner.Model().SetWeight(m_nIndex, dWeight);
    // Updates the weight column of the owner while this dialog is still open.
    m_owner.ShowModel();
    return true;
}
