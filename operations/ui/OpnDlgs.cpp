/*
 * Builds the operation dialogs from XRC resources and keeps each one's answer in step with its
 * controls. Constructors load the layout first, then look up controls by name, set starting
 * values, bind events and finally fit the window. In the calibrate and crop dialogs a change of
 * scope rebuilds the offered images, and the selected document is then read again from the new
 * list. OK handlers check the state once more and call EndModal only when it is accepted, so a
 * refusal leaves the dialog open with its entries intact.
 */
#include "operations/ui/OpnDlgs.h"

#include "documents/ui/dialogs/SharedWidgets.h"
#include "operations/ui/OpnDlgMessage.h"
#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <utility>

namespace {

void LoadDlg(wxDialog* pDlg, wxWindow* pParent, const char* pszName)
{
    // The resources must be loaded before the lookup by name, and every XRCCTRL of a constructor
    // depends on this call having created the controls.
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(pDlg, pParent, pszName);
}

void FinishLayout(wxDialog* pDlg)
{
    // Fits the window to its contents and makes that the minimum size, so it runs last in the
    // constructors, after the labels and fields have their texts.
    pDlg->GetSizer()->SetSizeHints(pDlg);
    pDlg->CentreOnParent();
}

void EnableOk(wxDialog* pDlg, bool bEnable)
{
    if (wxWindow* pOk = pDlg->FindWindow(wxID_OK))
        pOk->Enable(bEnable);
}

// Fills a list with the images' names and selects the first (nothing when
// the list is empty).
void FillDocs(wxChoice* pChoice, const std::vector<ILaunchDoc*>& docs, bool bNone)
{
    pChoice->Clear();
    // This entry shifts every image down by one row; SelectedDoc must be given the same bNone to
    // undo the shift.
    if (bNone)
        pChoice->Append("<NONE>");
    for (ILaunchDoc* p : docs)
        pChoice->Append(wxString::FromUTF8(p->Name()));
    if (pChoice->GetCount() > 0)
        pChoice->SetSelection(0);
}

ILaunchDoc* SelectedDoc(wxChoice* pChoice, const std::vector<ILaunchDoc*>& docs, bool bNone)
{
    // With the extra entry, row 0 becomes -1 and yields null, while row 2 becomes 1 and yields the
    // second image. No selection is -1 at the start and also ends as null.
    const int n = pChoice->GetSelection() - (bNone ? 1 : 0);
    return n >= 0 && n < static_cast<int>(docs.size()) ? docs[static_cast<std::size_t>(n)] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- Calibrate

CCalibrateDlg::CCalibrateDlg(wxWindow* pParent, ILaunchDoc& doc, std::vector<ILaunchDoc*> others,
                             std::function<bool(ILaunchDoc*, bool)> done, const tCalibrateAnswer& initial)
    : m_doc(doc), m_others(std::move(others)), m_done(std::move(done)), m_answer(initial)
{
    LoadDlg(this, pParent, "CCalibrateParmsDlg");
    m_pJust = XRCCTRL(*this, "IDC_CAL_JUST", wxRadioButton);
    m_pAll = XRCCTRL(*this, "IDC_CAL_ALL", wxRadioButton);
    m_pSuppress = XRCCTRL(*this, "IDC_CAL_SUPPRESS", wxCheckBox);
    m_pReference = XRCCTRL(*this, "IDC_CAL_REFERENCE", wxChoice);
    m_pClose = XRCCTRL(*this, "IDC_CAL_CLOSE", wxCheckBox);
    m_pMultiple = XRCCTRL(*this, "IDC_CAL_MULTIPLE", wxCheckBox);
    m_pLinear = XRCCTRL(*this, "IDC_CAL_LINEAR", wxCheckBox);

    (m_answer.nSelection == 1 ? m_pAll : m_pJust)->SetValue(true);
    m_pSuppress->SetValue(m_answer.bSuppress);
    m_pClose->SetValue(m_answer.bClose);
    m_pMultiple->SetValue(m_answer.bMultiple);
    m_pLinear->SetValue(m_answer.bLinear);

    // The selection and the linear choice change which references are offered.
    for (wxRadioButton* p : {m_pJust, m_pAll})
        p->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { FillReferences(); });
    m_pLinear->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { FillReferences(); });
    for (wxCheckBox* p : {m_pSuppress, m_pClose, m_pMultiple})
        p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ReadControls(); });
    m_pReference->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ReadControls(); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);

    // Comes after the initial values are set, since it reads them back from the controls to choose
    // the references.
    FillReferences();
    FinishLayout(this);
}

void CCalibrateDlg::ReadControls()
{
    m_answer.nSelection = m_pAll->GetValue() ? 1 : 0;
    m_answer.bSuppress = m_pSuppress->GetValue();
    m_answer.bClose = m_pClose->GetValue();
    m_answer.bMultiple = m_pMultiple->GetValue();
    m_answer.bLinear = m_pLinear->GetValue();
    // The row is looked up in the stored references, so the choice control and that vector must be
    // filled together, as FillReferences does.
    m_answer.pReference = SelectedDoc(m_pReference, m_answer.references, false);
}

void CCalibrateDlg::FillReferences()
{
    // The first read fetches the new selection and linear choice, which the list depends on.
    // Filling the list selects its first row again, so a second read is needed afterwards to
    // replace the reference taken from the old list.
    ReadControls();
    const bool bLinear = m_answer.bLinear;
    std::function<bool(ILaunchDoc*)> done;
    // The linear choice is captured by value and bound here, leaving the list builder a check that
    // takes just the image.
    if (m_done)
        done = [this, bLinear](ILaunchDoc* p) { return m_done(p, bLinear); };
    m_answer.references = CalibrateReferenceList<ILaunchDoc>(&m_doc, m_others, m_answer.nSelection, done);
    FillDocs(m_pReference, m_answer.references, false);
    m_pSuppress->Enable(CalibrateSuppressEnabled(m_answer.nSelection));
    ReadControls();
    EnableOk(this, CalibrateDlgCanConfirm(m_answer.nSelection, m_answer.references.size()));
}

void CCalibrateDlg::OnOk()
{
    // Besides the rule that governs the button, a reference must really be selected; otherwise the
    // click does nothing and the dialog stays open.
    ReadControls();
    if (!CalibrateDlgCanConfirm(m_answer.nSelection, m_answer.references.size()) || !m_answer.pReference)
        return;
    EndModal(wxID_OK);
}

// ---------------------------------------------------------------- Crop/Pad

namespace {

// The order matters: a name's position plus one is the mode number passed on, so the third radio
// is mode 3.
constexpr const char* kCropModeNames[5] = {"IDC_CP_MATCH", "IDC_CP_UNIONWITH", "IDC_CP_INTERWITH", "IDC_CP_UNION",
                                           "IDC_CP_INTERSECTION"};

}  // namespace

CCropPadDlg::CCropPadDlg(wxWindow* pParent, ILaunchDoc& doc, std::vector<ILaunchDoc*> others)
    : m_doc(doc), m_others(std::move(others))
{
    LoadDlg(this, pParent, "CCropPadDlg");
    m_pJust = XRCCTRL(*this, "IDC_CP_JUST", wxRadioButton);
    m_pAll = XRCCTRL(*this, "IDC_CP_ALL", wxRadioButton);
    m_pSuppress = XRCCTRL(*this, "IDC_CP_SUPPRESS", wxCheckBox);
    m_pTrim = XRCCTRL(*this, "IDC_CP_TRIM", wxCheckBox);
    m_pNoMode = XRCCTRL(*this, "IDC_CP_NOMODE", wxRadioButton);
    for (int i = 0; i < 5; ++i)
        m_pModes[i] = XRCCTRL(*this, kCropModeNames[i], wxRadioButton);
    m_pReference = XRCCTRL(*this, "IDC_CP_REFERENCE", wxChoice);
    m_pClose = XRCCTRL(*this, "IDC_CP_CLOSE", wxCheckBox);
    m_pOrigin = XRCCTRL(*this, "IDC_CP_ORIGIN", wxTextCtrl);
    m_pDimensions = XRCCTRL(*this, "IDC_CP_DIMENSIONS", wxTextCtrl);
    for (const char* psz : {"IDC_CP_OR1", "IDC_CP_OR2", "IDC_CP_WITHALL"})
        m_modeLabels.push_back(XRCCTRL(*this, psz, wxStaticText));
    // No mode is chosen at first: the hidden radio of the group holds the value.
    m_pNoMode->Hide();
    m_pNoMode->SetValue(true);

    for (wxRadioButton* p : {m_pJust, m_pAll})
        p->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            // The order counts: the candidates depend on the scope just read, and the target
            // depends on the reference that refilling the list has reset to its first row.
            ReadControls();
            FillCandidates();
            UpdateEnables();
            UpdateTarget();
        });
    m_pTrim->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        ReadControls();
        UpdateEnables();
        UpdateTarget();
    });
    for (wxRadioButton* p : m_pModes)
        p->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            ReadControls();
            UpdateEnables();
            UpdateTarget();
        });
    m_pReference->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        ReadControls();
        UpdateTarget();
    });
    for (wxCheckBox* p : {m_pSuppress, m_pClose})
        p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ReadControls(); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);

    // The candidates come first because the starting state of trim is derived from whether there
    // are any. The target is computed after the controls are read, since it uses trim, mode and
    // reference.
    FillCandidates();
    // Without another image there is nothing to match: trim is all there is.
    m_bTrim = m_candidates.empty();
    m_pTrim->SetValue(m_bTrim);
    UpdateEnables();
    ReadControls();
    UpdateTarget();
    FinishLayout(this);
}

void CCropPadDlg::ReadControls()
{
    m_answer.bGroup = m_pAll->GetValue();
    m_answer.bSuppress = m_pSuppress->GetValue();
    m_answer.bClose = m_pClose->GetValue();
    m_bTrim = m_pTrim->GetValue();
    // Stays -1 while the hidden radio holds the selection, which makes the mode number 0.
    m_nModeIndex = -1;
    for (int i = 0; i < 5; ++i)
        if (m_pModes[i]->GetValue())
            m_nModeIndex = i;
    // Trim overrides the radios: with the second radio set, the mode is 2 without trim and 6 with
    // it. The radio's own index is kept, so switching trim off brings that mode back.
    m_answer.nMode = m_bTrim ? 6 : m_nModeIndex + 1;
    m_answer.pChosen = SelectedDoc(m_pReference, m_candidates, false);
}

void CCropPadDlg::FillCandidates()
{
    // For the whole group the dialog's own image is offered too, and as the first entry it becomes
    // the default reference. The pointers are borrowed, not owned.
    m_candidates.clear();
    if (m_answer.bGroup)
        m_candidates.push_back(&m_doc);
    m_candidates.insert(m_candidates.end(), m_others.begin(), m_others.end());
    FillDocs(m_pReference, m_candidates, false);
    m_answer.pChosen = SelectedDoc(m_pReference, m_candidates, false);
}

void CCropPadDlg::UpdateEnables()
{
    const bool bAny = !m_candidates.empty();
    // For a single image trim is offered only if its mask does not cover the whole image; for the
    // group it is always offered.
    m_pTrim->Enable(m_answer.bGroup || !m_doc.MaskIsWhole());
    m_pSuppress->Enable(m_answer.bGroup);
    m_pJust->Enable(bAny);
    m_pAll->Enable(bAny);
    // The modes and their reference need another image to work with and have no part in a trim, so
    // either condition greys them out together with their labels.
    const bool bModes = bAny && !m_bTrim;
    for (wxRadioButton* p : m_pModes)
        p->Enable(bModes);
    m_pReference->Enable(bModes);
    for (wxWindow* p : m_modeLabels)
        p->Enable(bModes);
    EnableOk(this, CropPadOkEnabled(m_bTrim, m_nModeIndex + 1));
}

void CCropPadDlg::UpdateTarget()
{
    tCropPadInput in{m_doc.DataRect(), std::nullopt, {}};
    if (m_answer.pChosen)
        in.reference = m_answer.pChosen->DataRect();
    // The group's rectangles are this image's and those of all the others, whichever scope is
    // chosen; the scope affects only the candidates.
    in.group.push_back(m_doc.DataRect());
    for (ILaunchDoc* p : m_others)
        in.group.push_back(p->DataRect());
    m_target = CropPadTarget(in, m_bTrim, m_nModeIndex + 1);
    // ChangeValue sends no text event. Without a target both fields are emptied, so no rectangle
    // of an earlier choice stays visible.
    m_pDimensions->ChangeValue(m_target ? wxString::FromUTF8(DimensionsText(*m_target)) : wxString());
    m_pOrigin->ChangeValue(m_target ? wxString::FromUTF8(OriginText(*m_target)) : wxString());
    if (m_target)
        m_answer.target = *m_target;
}

void CCropPadDlg::OnOk()
{
    // Computes the target afresh from the controls, so the check below judges exactly what is on
    // screen. A refusal with a message shows the box over this dialog and returns to it.
    ReadControls();
    UpdateTarget();
    if (!CropPadOkEnabled(m_bTrim, m_nModeIndex + 1))
        return;
    if (const auto msg = CropPadDlgOk(m_bTrim, m_target)) {
        ShowOpnDlgMessage(this, *msg);
        return;
    }
    EndModal(wxID_OK);
}

// ---------------------------------------------------------------- Merge to RGB

namespace {

// The position is the channel's index in the answer: red 0, green 1, blue 2.
constexpr const char* kMergeNames[3] = {"IDC_MERGE_RED", "IDC_MERGE_GREEN", "IDC_MERGE_BLUE"};

}  // namespace

CMergeDlg::CMergeDlg(wxWindow* pParent, ILaunchDoc& current, std::vector<ILaunchDoc*> candidates)
    : m_candidates(std::move(candidates))
{
    LoadDlg(this, pParent, "CMergeDlg");
    m_pOrigin = XRCCTRL(*this, "IDC_MERGE_ORIGIN", wxTextCtrl);
    m_pDimensions = XRCCTRL(*this, "IDC_MERGE_DIMENSIONS", wxTextCtrl);
    m_pBits = XRCCTRL(*this, "IDC_MERGE_BITS", wxTextCtrl);
    m_pSpin = XRCCTRL(*this, "IDC_MERGE_BITS_SPIN", wxSpinButton);
    // Red starts as the current image, green and blue as the next other
    // candidates in their order, so that three images propose three
    // different channels; with fewer, the rest take the current image.
    const auto it = std::find(m_candidates.begin(), m_candidates.end(), &current);
    // Rows count from 1 because row 0 is the empty entry; an image that is not a candidate
    // therefore starts at row 0. With candidates A, B, C and B current, the rows become 2, 1, 3;
    // with only A and B and A current, they become 1, 2, 1.
    const int nCurrent = it == m_candidates.end() ? 0 : static_cast<int>(it - m_candidates.begin()) + 1;
    std::vector<int> starts{nCurrent};
    for (std::size_t i = 0; i < m_candidates.size() && starts.size() < 3; ++i)
        if (static_cast<int>(i) + 1 != nCurrent)
            starts.push_back(static_cast<int>(i) + 1);
    while (starts.size() < 3)
        starts.push_back(nCurrent);
    for (int i = 0; i < 3; ++i) {
        m_pChannels[i] = XRCCTRL(*this, kMergeNames[i], wxChoice);
        FillDocs(m_pChannels[i], m_candidates, true);
        m_pChannels[i]->SetSelection(starts[static_cast<std::size_t>(i)]);
        m_pChannels[i]->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateTexts(); });
    }
    m_pSpin->Bind(wxEVT_SPIN, [this](wxSpinEvent& event) {
        if (m_bits.empty())
            return;
        const int n = static_cast<int>(m_bits.size());
        // Wraps the position into the list even when it is negative, where % alone would give a
        // negative index: with three depths, -1 gives 2 and 3 gives 0.
        m_nBitsPos = ((event.GetPosition() % n) + n) % n;
        m_pBits->ChangeValue(wxString::Format("%d", m_bits[static_cast<std::size_t>(m_nBitsPos)]));
    });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
    // Reads all three choices, so it can run only once the loop above has created and filled them.
    UpdateTexts();
    FinishLayout(this);
}

namespace {

// Turns the chosen documents into plain values for the merge rules. A channel without an image is
// reset, so it reaches them as an empty optional rather than a leftover of an earlier call.
void SourcesOf(ILaunchDoc* const (&docs)[3], std::optional<tMergeSource> (&rgb)[3])
{
    for (int i = 0; i < 3; ++i) {
        rgb[i].reset();
        if (ILaunchDoc* p = docs[i])
            rgb[i] = tMergeSource{p->DataRect(), p->Bits(), p->GroupId(), p->IsBayer()};
    }
}

}  // namespace

void CMergeDlg::UpdateTexts()
{
    for (int i = 0; i < 3; ++i)
        m_answer.rgb[i] = SelectedDoc(m_pChannels[i], m_candidates, true);
    std::optional<tMergeSource> rgb[3];
    SourcesOf(m_answer.rgb, rgb);
    const tMergeTexts t = MergeTexts(rgb);
    m_bits = t.bits;
    // Each new choice of images starts at the last depth in the list, dropping any position spun
    // to before: three entries give position 2.
    m_nBitsPos = m_bits.empty() ? 0 : static_cast<int>(m_bits.size()) - 1;
    m_pDimensions->ChangeValue(wxString::FromUTF8(t.strDimensions));
    m_pOrigin->ChangeValue(wxString::FromUTF8(t.strOrigin));
    m_pBits->ChangeValue(wxString::FromUTF8(t.strBits));
    // With an empty list the upper bound would be -1, so it is held at 0.
    m_pSpin->SetRange(0, std::max(0, static_cast<int>(m_bits.size()) - 1));
    m_pSpin->SetValue(m_nBitsPos);
    m_pSpin->Enable(t.bSpinEnabled);
}

void CMergeDlg::OnOk()
{
    // The documents are already current here, because every change of a channel runs UpdateTexts.
    // The chosen depth is passed as a position in the list, and the accepted result supplies the
    // actual bits and rectangle.
    std::optional<tMergeSource> rgb[3];
    SourcesOf(m_answer.rgb, rgb);
    tMergeResult result;
    if (const auto msg = MergeDlgOk(rgb, m_nBitsPos, result)) {
        ShowOpnDlgMessage(this, *msg);
        return;
    }
    m_answer.nBits = result.nBits;
    m_answer.rect = result.rect;
    EndModal(wxID_OK);
}

// ---------------------------------------------------------------- Rotate/Flip

CRotateFlipDlg::CRotateFlipDlg(wxWindow* pParent)
{
    LoadDlg(this, pParent, "CRotateFlipDlg");
    // The array index, not the number of degrees, goes into the answer: the third button is stored
    // as 2.
    const char* const names[4] = {"IDC_RF_0", "IDC_RF_90", "IDC_RF_180", "IDC_RF_270"};
    for (int i = 0; i < 4; ++i) {
        m_pAngles[i] = XRCCTRL(*this, names[i], wxRadioButton);
        m_pAngles[i]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ReadControls(); });
    }
    m_pFlip = XRCCTRL(*this, "IDC_RF_FLIP", wxCheckBox);
    m_pFlip->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ReadControls(); });
    m_pAngles[0]->SetValue(true);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Checks the rule again on fresh values instead of relying on the button's enabled
            // state.
            ReadControls();
            if (RotateFlipOkEnabled(m_answer.nAngle, m_answer.bFlip))
                EndModal(wxID_OK);
        },
        wxID_OK);
    // Setting a radio from code sends no event, so the answer and the OK button are brought into
    // line here.
    ReadControls();
    FinishLayout(this);
}

void CRotateFlipDlg::ReadControls()
{
    for (int i = 0; i < 4; ++i)
        if (m_pAngles[i]->GetValue())
            m_answer.nAngle = i;
    m_answer.bFlip = m_pFlip->GetValue();
    // The handlers of the angles and of the flip box all end here, so OK follows every change of
    // either.
    EnableOk(this, RotateFlipOkEnabled(m_answer.nAngle, m_answer.bFlip));
}

// ---------------------------------------------------------------- Apply Mask to Directory

CMaskDirDlg::CMaskDirDlg(wxWindow* pParent, const std::string& strName, int nMode, const std::string& strWorkingDir)
{
    LoadDlg(this, pParent, "CMaskParmsDlg");
    // The mode only chooses the caption and the two labels; the controls and the answer work the
    // same way for each mode.
    const tMaskDirTexts texts = MaskDirTexts(nMode);
    SetTitle(texts.szCaption);
    XRCCTRL(*this, "IDC_MASK_LABEL_IMAGE", wxStaticText)->SetLabel(texts.szLabelImage);
    XRCCTRL(*this, "IDC_MASK_LABEL_DIR", wxStaticText)->SetLabel(texts.szLabelDir);
    XRCCTRL(*this, "IDC_MASK_IMAGE", wxTextCtrl)->ChangeValue(wxString::FromUTF8(strName));
    m_pDir = XRCCTRL(*this, "IDC_MASK_DIR", wxTextCtrl);
    m_pSubdirs = XRCCTRL(*this, "IDC_MASK_SUBDIRS", wxCheckBox);
    m_pSuppress = XRCCTRL(*this, "IDC_MASK_SUPPRESS", wxCheckBox);
    m_pDir->ChangeValue(wxString::FromUTF8(strWorkingDir));
    // Needed because ChangeValue sends no event, so the text handler would not have stored the
    // starting folder.
    m_answer.strDir = strWorkingDir;

    XRCCTRL(*this, "IDC_MASK_BROWSE", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        std::string strFolder = m_pDir->GetValue().utf8_string();
        // Browsing starts from the folder typed so far. SetValue, unlike ChangeValue, sends a text
        // event, so the picked folder reaches the answer through the handler below; a cancelled
        // choice leaves the field alone.
        if (BrowseForFolder("Select source directory", strFolder, this))
            m_pDir->SetValue(wxString::FromUTF8(strFolder));
    });
    m_pDir->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { m_answer.strDir = m_pDir->GetValue().utf8_string(); });
    m_pSubdirs->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_answer.bSubdirs = m_pSubdirs->GetValue(); });
    m_pSuppress->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_answer.bSuppress = m_pSuppress->GetValue(); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
    FinishLayout(this);
}

void CMaskDirDlg::OnOk()
{
    m_answer.strDir = m_pDir->GetValue().utf8_string();
    m_answer.bSubdirs = m_pSubdirs->GetValue();
    m_answer.bSuppress = m_pSuppress->GetValue();
    // A directory that does not exist keeps the dialog open without a box.
    const std::optional<std::string> dir = NormalizeDirectory(m_answer.strDir);
    if (!dir)
        return;
    // The caller receives the normalized path rather than the typed text, though the field itself
    // is not rewritten.
    m_answer.strDir = *dir;
    EndModal(wxID_OK);
}
