/*
 * Lets the user choose what a dark frame or flat field is applied to: one or all of the open
 * images, or the images of a folder. ReadControls copies the controls into m_answer;
 * UpdateControls does that and then asks the launch rules which controls, and OK, may be used.
 * OnOk reads once more, sets the mode and closes the dialog only when the active page's answer is
 * accepted. With no compatible image the first page is deleted and m_pOpenPage is null, which the
 * methods test before they touch that page's controls.
 */
#include "operations/ui/PreprocessDlg.h"

#include "documents/ui/dialogs/SharedWidgets.h"
#include "operations/ui/OpnDlgMessage.h"
#include "platform/MessageBoxes.h"
#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <utility>

namespace {

// The program's own boxes for the folder page's questions.
class CBoxAsk : public IPreprocessAsk {
public:
    explicit CBoxAsk(wxWindow* pOwner) : m_pOwner(pOwner) {}
    void Message(const std::string& strText, const std::string& strCaption) override
    {
        ShowOpnDlgMessage(m_pOwner, {strText, strCaption});
    }
    bool YesNo(const std::string& strText) override
    {
        // Any answer other than Yes counts as no.
        return ProgramMessageBox(strText, "QuenMark", MbYesNo | MbIconQuestion | MbShowAlways) == MbIdYes;
    }

private:
    // Not owned. The dialog passes itself here and holds this object in m_pOwnAsk, so the pointer
    // stays valid.
    wxWindow* m_pOwner;
};

// The text in the field goes in as the starting folder, and it is replaced only when a folder was
// chosen. SetValue, unlike ChangeValue, sends wxEVT_TEXT, so the handler bound in the constructor
// runs UpdateControls and OK follows the new folder.
void BrowseInto(wxWindow* pOwner, const char* pszTitle, wxTextCtrl* pText)
{
    std::string strFolder = pText->GetValue().utf8_string();
    if (BrowseForFolder(pszTitle, strFolder, pOwner))
        pText->SetValue(wxString::FromUTF8(strFolder));
}

}  // namespace

CPreprocessDlg::CPreprocessDlg(wxWindow* pParent, ILaunchDoc& frame, std::vector<ILaunchDoc*> compatible,
                               const std::string& strWorkingDir, IPreprocessAsk* pAsk)
    : m_compatible(std::move(compatible)), m_pAsk(pAsk)
{
    LoadProgramResources();
    // The base was default-constructed, so the window and its controls exist only after this call;
    // the lookups below depend on it.
    wxXmlResource::Get()->LoadDialog(this, pParent, "CPreprocessParmsDlg");
    // m_pAsk is the pointer in use either way; m_pOwnAsk only keeps the dialog's own asker alive.
    // An asker passed in must outlive the dialog.
    if (!m_pAsk) {
        m_pOwnAsk = std::make_unique<CBoxAsk>(this);
        m_pAsk = m_pOwnAsk.get();
    }
    m_pBook = XRCCTRL(*this, "IDC_PP_PAGES", wxNotebook);
    m_pOpenPage = XRCCTRL(*this, "IDD_PP_OPEN", wxPanel);
    m_pImage = XRCCTRL(*this, "IDC_PP_IMAGE", wxChoice);
    m_pAllOpen = XRCCTRL(*this, "IDC_PP_ALLOPEN", wxCheckBox);
    m_pCloseSource = XRCCTRL(*this, "IDC_PP_CLOSESOURCE", wxCheckBox);
    m_pSource = XRCCTRL(*this, "IDC_PP_SOURCE", wxTextCtrl);
    m_pDest = XRCCTRL(*this, "IDC_PP_DEST", wxTextCtrl);
    m_pSubdirs = XRCCTRL(*this, "IDC_PP_SUBDIRS", wxCheckBox);
    m_pSave = XRCCTRL(*this, "IDC_PP_SAVE", wxCheckBox);
    m_pClose = XRCCTRL(*this, "IDC_PP_CLOSE", wxCheckBox);
    m_pSuppress = XRCCTRL(*this, "IDC_PP_SUPPRESS", wxCheckBox);
    m_pBrowseDest = XRCCTRL(*this, "IDC_PP_BROWSE_DEST", wxButton);

    const bool bDark = frame.ImageType() == LImgDark;
    const wxString strUsing = bDark ? "using this dark frame:" : "using this flat field:";
    // Both pages show the frame's name and kind. This has to come before DeletePage below, which
    // destroys the controls of the open page.
    for (const char* psz : {"IDC_PP_FRAME_OPEN", "IDC_PP_FRAME_FOLDER"})
        XRCCTRL(*this, psz, wxTextCtrl)->ChangeValue(wxString::FromUTF8(frame.Name()));
    for (const char* psz : {"IDC_PP_USING_OPEN", "IDC_PP_USING_FOLDER"})
        XRCCTRL(*this, psz, wxStaticText)->SetLabel(strUsing);

    if (m_compatible.empty()) {
        // Nothing open to preprocess: only the folder page.
        m_pBook->DeletePage(0);
        // The page took its controls with it, so these pointers would dangle.
        m_pOpenPage = nullptr;
        m_pImage = nullptr;
        m_pAllOpen = m_pCloseSource = nullptr;
    } else {
        // The list keeps the order of m_compatible, so a selection index is also an index into
        // that vector; ReadControls relies on it.
        for (ILaunchDoc* p : m_compatible)
            m_pImage->Append(wxString::FromUTF8(p->Name()));
        // A light frame is what one preprocesses: the first normal image is
        // proposed, a dark frame or flat field only when there is none.
        const auto itNormal = std::find_if(m_compatible.begin(), m_compatible.end(),
                                           [](const ILaunchDoc* p) { return p->ImageType() == LImgNormal; });
        // With a dark frame at 0 and normal images at 1 and 2 this selects 1; with no normal image
        // it selects 0.
        m_pImage->SetSelection(itNormal == m_compatible.end() ? 0 : static_cast<int>(itNormal - m_compatible.begin()));
        // The image and the close-source box change only the answer, so reading is enough; the
        // all-open box also switches the image list on or off.
        m_pImage->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ReadControls(); });
        m_pAllOpen->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateControls(); });
        m_pCloseSource->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ReadControls(); });
    }
    m_pSource->ChangeValue(wxString::FromUTF8(strWorkingDir));
    m_pDest->ChangeValue(wxString::FromUTF8(strWorkingDir));

    for (wxTextCtrl* p : {m_pSource, m_pDest})
        p->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateControls(); });
    for (wxCheckBox* p : {m_pSubdirs, m_pSave, m_pClose, m_pSuppress})
        p->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateControls(); });
    XRCCTRL(*this, "IDC_PP_BROWSE_SOURCE", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        BrowseInto(this, "Select source directory", m_pSource);
    });
    m_pBrowseDest->Bind(wxEVT_BUTTON,
                        [this](wxCommandEvent&) { BrowseInto(this, "Select destination directory", m_pDest); });
    m_pBook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
        // Skip lets the notebook handle the change as well. OK depends on which page is active, so
        // it is worked out anew.
        event.Skip();
        UpdateControls();
    });
    // This handler does not skip the event, so the stock OK handling of wxDialog does not run and
    // OnOk alone decides whether the dialog ends.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);

    // ChangeValue sent no events, so the first answer and the first enabled states have to be made
    // here.
    UpdateControls();
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

CPreprocessDlg::~CPreprocessDlg() = default;

bool CPreprocessDlg::OpenPageActive() const
{
    return m_pOpenPage && m_pBook->GetCurrentPage() == m_pOpenPage;
}

// Reads both pages whichever is active. Without an open page the fields for open images keep their
// initial values.
void CPreprocessDlg::ReadControls()
{
    tPreprocessFolderPage& f = m_answer.folder;
    f.strSource = m_pSource->GetValue().utf8_string();
    f.strDest = m_pDest->GetValue().utf8_string();
    f.bSubdirs = m_pSubdirs->GetValue();
    f.bSave = m_pSave->GetValue();
    f.bClose = m_pClose->GetValue();
    f.bSuppress = m_pSuppress->GetValue();
    if (m_pOpenPage) {
        m_answer.bAllOpen = m_pAllOpen->GetValue();
        m_answer.bCloseSource = m_pCloseSource->GetValue();
        const int n = m_pImage->GetSelection();
        // Null means no single image: all are wanted, or none is selected. Selection 2 gives
        // m_compatible[2], but null once the all-open box is ticked.
        m_answer.pImage = m_answer.bAllOpen || n < 0 ? nullptr : m_compatible[static_cast<std::size_t>(n)];
    }
}

// Reads first, because the rules judge m_answer and not the controls. Disabling a box does not
// untick it, so its value still reaches the answer.
void CPreprocessDlg::UpdateControls()
{
    ReadControls();
    if (m_pOpenPage)
        m_pImage->Enable(!m_answer.bAllOpen);
    const tPreprocessEnables e = PreprocessFolderEnables(m_answer.folder);
    m_pSave->Enable(e.bSave);
    m_pDest->Enable(e.bDest);
    m_pBrowseDest->Enable(e.bDest);
    m_pClose->Enable(e.bClose);
    if (wxWindow* pOk = FindWindow(wxID_OK))
        pOk->Enable(PreprocessOkEnabled(OpenPageActive(), m_answer.folder));
}

// A refusal on the folder page returns without closing, and the user can correct the entries.
void CPreprocessDlg::OnOk()
{
    ReadControls();
    if (OpenPageActive()) {
        m_answer.nMode = 0;
    } else {
        m_answer.nMode = 1;
        // The order matters: PreprocessFolderOk may put questions to the user, so it runs only for
        // an answer that already passes the rule for OK.
        if (!PreprocessOkEnabled(false, m_answer.folder) || !PreprocessFolderOk(m_answer.folder, *m_pAsk))
            return;
    }
    // ReadControls must not run again after PreprocessFolderOk, or the raw text would replace the
    // normalised source in the answer.
    EndModal(wxID_OK);
}
