#pragma once

#include "documents/dialogs/FileDialogModels.h"
#include "imagefiles/ui/DialogMessages.h"

#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxSpinButton;
class wxSpinEvent;
class wxTextCtrl;

// What an option panel reads of the file dialog that hosts it: the
// selected type (1-based; 0 when the host cannot tell, and the panel keeps
// the type it shows) and the file name, which it polls; and the way to end
// the dialog without a choice.
class IFileDialogState {
public:
    virtual ~IFileDialogState() = default;
    virtual int FilterIndex() const = 0;
    virtual std::string FileName() const = 0;
    virtual void EndWithoutChoice() = 0;
};

// The raw-parameters editor as the Open panel uses it: the pattern and
// multipliers to start from; the edited ones, none on Cancel.
using tEditRawParms = std::function<std::optional<std::pair<int, std::array<double, 3>>>(
    wxWindow* pParent, int nPattern, const std::array<double, 3>& mult)>;
// The raw-suffixes editor: true when it stored a new list.
using tEditRawSuffixes = std::function<bool(wxWindow* pParent)>;
// The FITS header editor over a header copy: true (and the copy edited) on OK.
using tEditHeader = std::function<bool(wxWindow* pParent, CFITSDesc& header, const std::string& strTitle)>;

// The raw-parameters dialog without a document.
std::optional<std::pair<int, std::array<double, 3>>> EditRawParmsInDialog(wxWindow* pParent, int nPattern,
                                                                          const std::array<double, 3>& mult);
// The FITS header dialog, editable.
bool EditHeaderInDialog(wxWindow* pParent, CFITSDesc& header, const std::string& strTitle);

// The Open dialog's option panel over COpenOptionsModel.
class COpenOptionsPanel : public wxPanel {
public:
    struct tSetup {
        tCoreSettings settings;
        tOpenRequest* pCurrent = nullptr;    // the application's current open parameters
        IFileDialogState* pState = nullptr;  // none: the kind follows SetFilter/SetFileName only
        tEditRawParms editRaw = EditRawParmsInDialog;
        tEditRawSuffixes editSuffixes;
    };
    COpenOptionsPanel(wxWindow* pParent, tSetup setup);

    COpenOptionsModel& Model() { return m_model; }
    // The suffixes changed: the caller shows the dialog again with new filters.
    bool ShowAgain() const { return m_bShowAgain; }

    // Follows the host dialog (called by the poll timer).
    void Poll();
    void SetFilter(int nIndex, const std::string& strFileName);
    void SetFileName(const std::string& strFileName);
    void ShowControls();

    wxWindow* Control(const char* pszName) const;

private:
    void OnFits16(int nChoice);
    void OnDefaultBehaviour();
    void EditRaw();
    void TakeRawResult(const std::optional<std::pair<int, std::array<double, 3>>>& result);

    tSetup m_setup;
    COpenOptionsModel m_model;
    wxTimer m_poll;
    int m_nLastFilter = -1;
    std::string m_strLastName;
    bool m_bShowAgain = false;
};

// The Save As dialog's option panel over CSaveOptionsModel (owned by the
// caller, which reads its choices after the dialog).
class CSaveOptionsPanel : public wxPanel {
public:
    struct tSetup {
        CSaveOptionsModel* pModel = nullptr;
        IFileDialogState* pState = nullptr;
        std::string strTitle;  // the document's path, or its name
        tDialogMessage message = ShowDialogMessage;
        tEditHeader editHeader = EditHeaderInDialog;
    };
    CSaveOptionsPanel(wxWindow* pParent, tSetup setup);

    void Poll();
    void SetFilter(int nIndex);
    void ShowControls();
    wxWindow* Control(const char* pszName) const;
    void Spin(bool bUp);

private:
    void OnQuality();
    void ShowQualityRefusal(const CSaveOptionsModel::tQualityCheck& check);

    tSetup m_setup;
    wxTimer m_poll;
    int m_nLastFilter = -1;
    bool m_bShowing = false;
    wxTextCtrl* m_pQuality = nullptr;
    wxSpinButton* m_pSpin = nullptr;
};

// ---- The dialogs ---------------------------------------------------------------

// The program's file chooser: the toolkit's, whose option panel is made
// when it shows. A dialog answered without showing (a test's modal hook)
// makes its panel through OptionPanel, so that the answer can set it, and
// gives the path the answer set: the toolkit's chooser reports a choice
// only once it has shown.
class CQMFileDialog : public wxFileDialog {
public:
    using wxFileDialog::wxFileDialog;
    // The option panel (null without one), made now when not made yet.
    wxWindow* OptionPanel();
    void SetPath(const wxString& strPath) override;
    wxString GetPath() const override;
    void GetPaths(wxArrayString& paths) const override;

private:
    wxString m_strSetPath;
};

struct tOpenDialogSetup {
    tCoreSettings settings;  // read again after the suffixes change
    std::function<tCoreSettings()> reloadSettings;
    tOpenRequest* pCurrent = nullptr;
    std::string strWorkingDir;
    tEditRawSuffixes editSuffixes;
};
struct tOpenDialogResult {
    std::vector<std::string> paths;
    int nOpenImageType = -1;  // -1 the file's own type, else a tImageType
    bool bDisplayCache = false;
};
// File > Open: the file chooser with the option panel; shown again (same
// folder and type) after the suffixes changed. None when cancelled.
std::optional<tOpenDialogResult> RunOpenFileDialog(wxWindow* pParent, tOpenDialogSetup setup);

// Save As for a document: the chooser with the option panel; the chosen
// path and the panel's choices, none when cancelled. A name without an
// image extension gets the first extension of the selected type. With
// bWholeImageOnly no part of the image is offered.
std::optional<std::filesystem::path> RunSaveAsDialog(wxWindow* pParent, const CQuenMarkDocModel& doc,
                                                     const std::filesystem::path& proposal, int nSettingsQuality,
                                                     tSaveAsChoices& choices, bool bWholeImageOnly = false);
