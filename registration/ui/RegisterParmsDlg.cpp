/*
 * Connects the controls of a dialog loaded from XRC resources to a CRegisterParmsModel, which
 * holds the choices and decides what is enabled. User events are written into the model, and where
 * other controls may depend on the change ShowState then copies the model's state back into them.
 * The constructor loads the window, fills the texts and the group list, binds the handlers and
 * shows the state, in that order. The directory fields are filled just once from the model; after
 * that, text flows from them to the model through TakeBulkTexts.
 */
#include "registration/ui/RegisterParmsDlg.h"

#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <functional>

namespace {

// The radio groups of the options and the model's value each shows.
struct tRadioGroup {
    // The position of a name is the value that get returns and set receives, so the order here
    // must match the model's numbering.
    std::vector<const char*> names;
    int (CRegisterParmsModel::*get)() const;
    void (CRegisterParmsModel::*set)(int);
};
const std::vector<tRadioGroup>& RadioGroups()
{
    // Static because the radio handlers keep references to these entries and use them long after
    // BindControls has returned.
    static const std::vector<tRadioGroup> groups = {
        {{"IDC_NOISE_STANDARD", "IDC_NOISE_LEVEL1", "IDC_NOISE_LEVEL2"},
         &CRegisterParmsModel::NoiseRadio,
         &CRegisterParmsModel::SetNoiseRadio},
        {{"IDC_FN_BEST", "IDC_FN_POLY"}, &CRegisterParmsModel::FunctionIndex, &CRegisterParmsModel::SetFunctionIndex},
        {{"IDC_INTERP_BICUBIC", "IDC_INTERP_BILINEAR"},
         &CRegisterParmsModel::InterpolationIndex,
         &CRegisterParmsModel::SetInterpolationIndex},
        {{"IDC_DIM_DEFAULT", "IDC_DIM_MATCH", "IDC_DIM_UNION", "IDC_DIM_INTERSECT"},
         &CRegisterParmsModel::DimensionRadio,
         &CRegisterParmsModel::SetDimensionRadio},
    };
    return groups;
}

// The multiple-source page's check boxes.
struct tBulkCheck {
    const char* pszName;
    // A pointer to member, so that one loop can bind all the boxes and another can show them.
    bool CRegisterParmsModel::tBulk::*pField;
};
constexpr tBulkCheck kBulkChecks[] = {
    {"IDC_REG_SUBDIRS", &CRegisterParmsModel::tBulk::bSubdirectories},
    {"IDC_REG_SAVE", &CRegisterParmsModel::tBulk::bSave},
    {"IDC_REG_CLOSE_REGISTERED", &CRegisterParmsModel::tBulk::bCloseRegistered},
    {"IDC_REG_RELEASE", &CRegisterParmsModel::tBulk::bRelease},
    {"IDC_REG_SUPPRESS", &CRegisterParmsModel::tBulk::bSuppressMessages},
    {"IDC_REG_APPLY_RAW", &CRegisterParmsModel::tBulk::bApplyRawParms},
};

// Controls enabled with the options.
const char* const kOptionControls[] = {
    "IDC_NOISE_STANDARD", "IDC_NOISE_LEVEL1",   "IDC_NOISE_LEVEL2",    "IDC_FN_BEST",
    "IDC_FN_POLY",        "IDC_INTERP_BICUBIC", "IDC_INTERP_BILINEAR", "IDC_DIM_DEFAULT",
    "IDC_DIM_MATCH",      "IDC_DIM_UNION",      "IDC_DIM_INTERSECT",   "IDC_MULTIVIEW",
};

// Looks the control up by its XRC name among the descendants of dlg; null when there is none or it
// is not a T. With T = wxWindow it serves controls of mixed classes, as kOptionControls needs.
template <class T>
T* Find(wxWindow& dlg, const char* pszName)
{
    return dynamic_cast<T*>(wxWindow::FindWindowById(wxXmlResource::GetXRCID(pszName), &dlg));
}

}  // namespace

// The model is complete before the body runs, since the body asks it which pages exist. The
// wxDialog base is default-constructed and gets its window from LoadDialog.
CRegisterParmsDlg::CRegisterParmsDlg(wxWindow* pParent, IRegisterDlgEnv& env, IAppDocument& doc,
                                     const tRegChoices& choices, bool bMultiView, bool bBusy, bool bRawParmsAllowed)
    : m_model(env, doc, choices, bMultiView, bBusy, bRawParmsAllowed)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CRegisterParmsDlg");
    m_pPages = XRCCTRL(*this, "IDC_REG_PAGES", wxNotebook);
    if (!m_model.HasSinglePage()) {
        // The page's window stays, hidden, so that its controls can be bound
        // like the others; it is never shown.
        wxWindow* pSingle = m_pPages->GetPage(0);
        // Unlike DeletePage, RemovePage does not destroy the window. The page that followed moves
        // to index 0, which the page-change handler has to allow for.
        m_pPages->RemovePage(0);
        pSingle->Hide();
    }

    // These controls are filled here once; ShowState refreshes the image and result lists but not
    // the source name or the groups.
    if (m_model.HasSinglePage()) {
        XRCCTRL(*this, "IDC_REG_SOURCE_NAME", wxTextCtrl)->ChangeValue(wxString::FromUTF8(m_model.SourceName()));
        wxChoice* pGroups = XRCCTRL(*this, "IDC_REG_GROUP", wxChoice);
        for (const std::string& strName : m_model.GroupNames())
            pGroups->Append(wxString::FromUTF8(strName));
        pGroups->SetSelection(m_model.GroupSelection());
    }
    const auto& bulk = m_model.Bulk();
    XRCCTRL(*this, "IDC_REG_REFGROUP", wxTextCtrl)->ChangeValue(wxString::FromUTF8(bulk.strReferenceGroupName));
    // ChangeValue sends no text event. An event at this point, with the handlers bound, would make
    // TakeBulkTexts copy the still unfilled save directory over the model's value.
    XRCCTRL(*this, "IDC_REG_SOURCE_DIR", wxTextCtrl)->ChangeValue(wxString::FromUTF8(bulk.strSourceDir));
    XRCCTRL(*this, "IDC_REG_SAVE_DIR", wxTextCtrl)->ChangeValue(wxString::FromUTF8(bulk.strSaveDir));
    BindControls();
    ShowState();
    // Fits the dialog to its contents and makes that its least size, so it comes after the lists
    // have been filled.
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

void CRegisterParmsDlg::BindControls()
{
    m_pPages->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
        // Index 0 is the single page only while that page is in the notebook; once it has been
        // removed, index 0 is the bulk page.
        const bool bSingle = m_model.HasSinglePage() && event.GetSelection() == 0;
        m_model.SetActivePage(bSingle ? tRegPage::Single : tRegPage::Bulk);
        ShowState();
    });
    for (const tRadioGroup& g : RadioGroups()) {
        for (size_t i = 0; i < g.names.size(); ++i) {
            // The index is captured by value and the group by reference. Choosing IDC_FN_POLY, for
            // example, calls SetFunctionIndex(1).
            XRCCTRL(*this, g.names[i], wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this, &g, i](wxCommandEvent&) {
                (m_model.*g.set)(static_cast<int>(i));
                ShowState();
            });
        }
    }
    XRCCTRL(*this, "IDC_MULTIVIEW", wxCheckBox)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        m_model.SetMultiView(event.IsChecked());
    });
    XRCCTRL(*this, "IDC_IGNORE_PREVIOUS", wxCheckBox)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        m_model.SetIgnorePrevious(event.IsChecked());
    });
    XRCCTRL(*this, "IDC_REG_IMAGE", wxChoice)->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
        m_model.SelectImage(event.GetSelection());
    });
    XRCCTRL(*this, "IDC_REG_GROUP", wxChoice)->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
        m_model.ChooseGroup(event.GetSelection());
        ShowState();
    });
    XRCCTRL(*this, "IDC_REG_CLOSE_SOURCE", wxCheckBox)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        m_model.SetCloseSource(event.IsChecked());
    });
    wxListBox* pResults = XRCCTRL(*this, "IDC_REG_RESULTS", wxListBox);
    pResults->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        m_model.SelectResult(event.GetSelection());
        ShowState();
    });
    // The first click of a double click may already have selected the row; clearing the selection
    // and redrawing leaves no row marked.
    pResults->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        m_model.ClearResultSelection();
        ShowState();
    });
    XRCCTRL(*this, "IDC_REG_DISPLAY", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressDisplay(); });

    for (const tBulkCheck& c : kBulkChecks) {
        XRCCTRL(*this, c.pszName, wxCheckBox)->Bind(wxEVT_CHECKBOX, [this, c](wxCommandEvent& event) {
            // The field is written before BulkChanged, so that the model already holds the new
            // value when it is told of the change.
            m_model.EditBulk().*c.pField = event.IsChecked();
            m_model.BulkChanged();
            ShowState();
        });
    }
    for (const char* pszName : {"IDC_REG_SOURCE_DIR", "IDC_REG_SAVE_DIR"}) {
        // Either field's event takes both texts. ShowState does not write these fields, so typing
        // causes no further text events and the caret stays where it is.
        XRCCTRL(*this, pszName, wxTextCtrl)->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
            TakeBulkTexts();
            m_model.BulkChanged();
            ShowState();
        });
    }
    struct tBrowse {
        const char* pszButton;
        const char* pszText;
        const char* pszTitle;
    };
    static constexpr tBrowse kBrowse[] = {
        {"IDC_REG_BROWSE_SOURCE", "IDC_REG_SOURCE_DIR", "Select source directory"},
        {"IDC_REG_BROWSE_SAVE", "IDC_REG_SAVE_DIR", "Select destination directory"},
    };
    for (const tBrowse& b : kBrowse) {
        XRCCTRL(*this, b.pszButton, wxButton)->Bind(wxEVT_BUTTON, [this, b](wxCommandEvent&) {
            wxTextCtrl* pText = XRCCTRL(*this, b.pszText, wxTextCtrl);
            wxDirDialog dlg(this, b.pszTitle, pText->GetValue());
            if (dlg.ShowModal() == wxID_OK)
                pText->SetValue(dlg.GetPath());  // the text event updates the model
        });
    }
    // The event is not skipped, so wxDialog's own handling of wxID_OK does not close the dialog;
    // PressRegister decides that.
    XRCCTRL(*this, "wxID_OK", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressRegister(); });
}

// Copies both directories into the model as UTF-8 without calling BulkChanged, which is left to
// the caller.
void CRegisterParmsDlg::TakeBulkTexts()
{
    m_model.EditBulk().strSourceDir =
        XRCCTRL(*this, "IDC_REG_SOURCE_DIR", wxTextCtrl)->GetValue().ToStdString(wxConvUTF8);
    m_model.EditBulk().strSaveDir = XRCCTRL(*this, "IDC_REG_SAVE_DIR", wxTextCtrl)->GetValue().ToStdString(wxConvUTF8);
}

// Can be called from the handlers without recursion: setting check boxes, radio buttons and list
// selections from code sends no command events in wxWidgets.
void CRegisterParmsDlg::ShowState()
{
    const tRegControlStates& states = m_model.States();
    // Radios: a function code that neither radio shows checks the hidden one.
    for (const tRadioGroup& g : RadioGroups()) {
        // A value that matches no position unchecks the whole group; with 1, only the second radio
        // is checked.
        const int n = (m_model.*g.get)();
        for (size_t i = 0; i < g.names.size(); ++i)
            XRCCTRL(*this, g.names[i], wxRadioButton)->SetValue(static_cast<int>(i) == n);
    }
    if (m_model.FunctionIndex() < 0)
        XRCCTRL(*this, "IDC_FN_OTHER", wxRadioButton)->SetValue(true);
    XRCCTRL(*this, "IDC_MULTIVIEW", wxCheckBox)->SetValue(m_model.MultiView());
    XRCCTRL(*this, "IDC_IGNORE_PREVIOUS", wxCheckBox)->SetValue(m_model.IgnorePrevious());

    for (const char* pszName : kOptionControls)
        Find<wxWindow>(*this, pszName)->Enable(states.bOptions);
    XRCCTRL(*this, "IDC_IGNORE_PREVIOUS", wxCheckBox)->Enable(states.bIgnorePrevious);

    wxChoice* pImages = XRCCTRL(*this, "IDC_REG_IMAGE", wxChoice);
    // Clearing also drops the selection, so it is set again once the entries are back.
    pImages->Clear();
    for (const tRegImageEntry& e : m_model.ImageEntries())
        pImages->Append(wxString::FromUTF8(e.strName));
    pImages->SetSelection(m_model.SelectedImage());
    pImages->Enable(states.bImageCombo);

    if (m_model.HasSinglePage()) {
        wxListBox* pResults = XRCCTRL(*this, "IDC_REG_RESULTS", wxListBox);
        pResults->Clear();
        for (const tRegEarlierResult& r : m_model.EarlierResults())
            pResults->Append(wxString::FromUTF8(r.pResult->Title()));
        // A negative index means no selection, which is how Clear left the list. Rows and
        // EarlierResults share their indices, so the list box must not sort its entries.
        if (m_model.SelectedResult() >= 0)
            pResults->SetSelection(m_model.SelectedResult());
        XRCCTRL(*this, "IDC_REG_DISPLAY", wxButton)->Enable(states.bDisplay);
    }

    const auto& bulk = m_model.Bulk();
    for (const tBulkCheck& c : kBulkChecks)
        XRCCTRL(*this, c.pszName, wxCheckBox)->SetValue(bulk.*c.pField);
    // IDC_REG_SUBDIRS and IDC_REG_SUPPRESS have no state of their own here and keep the enabling
    // they were loaded with.
    XRCCTRL(*this, "IDC_REG_SAVE", wxCheckBox)->Enable(states.bSaveCheck);
    XRCCTRL(*this, "IDC_REG_SAVE_DIR", wxTextCtrl)->Enable(states.bSaveDir);
    // Follows the same state as the save directory's field, because the button writes into that
    // field.
    XRCCTRL(*this, "IDC_REG_BROWSE_SAVE", wxButton)->Enable(states.bSaveDir);
    XRCCTRL(*this, "IDC_REG_CLOSE_REGISTERED", wxCheckBox)->Enable(states.bCloseAndRelease);
    XRCCTRL(*this, "IDC_REG_RELEASE", wxCheckBox)->Enable(states.bCloseAndRelease);
    XRCCTRL(*this, "IDC_REG_APPLY_RAW", wxCheckBox)->Enable(states.bApplyRawParms);

    XRCCTRL(*this, "wxID_OK", wxButton)->Enable(states.bRegister);
}

void CRegisterParmsDlg::PressRegister()
{
    TakeBulkTexts();
    // EndModal is valid only inside ShowModal, hence the IsModal test. In every other case,
    // including a result other than Done, the dialog stays and shows what the model now holds.
    if (m_model.Ok() == tRegOkResult::Done && IsModal())
        EndModal(wxID_OK);
    else
        ShowState();
}

// Ends with wxID_OK just as PressRegister does, so the return code alone does not tell the two
// apart. When DisplayResult returns false the dialog stays open and nothing is redrawn.
void CRegisterParmsDlg::PressDisplay()
{
    if (m_model.DisplayResult() && IsModal())
        EndModal(wxID_OK);
}
