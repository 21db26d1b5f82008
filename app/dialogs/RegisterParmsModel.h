#pragma once

#include "app/AppDocument.h"
#include "registration/matching/RegisterDevParms.h"

#include <optional>
#include <string>
#include <vector>

// The "Registration control" dialog without its window: single- and
// multiple-source pages, the reference-group list, earlier results, the
// rules that enable its controls and the checks of OK. The dialog
// (registration/ui) shows what this holds and forwards the user's actions.

// The choices of one Register run that the dialog shows and edits.
struct tRegChoices {
    tRegisterDevParms block;  // its ignore-previous flag and noise compensation are edited
    int nDisplaceFn = 0;      // 0 spline ("QuenMark's best"), 1 cubic ("Polynomial"), 2 .. 5 others
    int nInterpolation = 1;   // 1 bicubic, 2 bilinear
    int nDimensionSpec = 0;   // 0 "Default", 1 "Match", 2 "Union", 3 "Intersect"
};

// An earlier Register result of the source document, from the history.
struct tRegEarlierResult {
    IAppDocument* pResult = nullptr;  // the result image (an open document)
    int nReferenceGroup = -1;         // the reference group the run used (the record's value)
    int nResultGroup = -1;            // the group the result image belongs to now
    tRegChoices choices;              // the source's choices in that run
};

// What the dialog needs of the program: groups, open images and the
// operation history. The application implements it over its images array,
// its document list and its history.
class IRegisterDlgEnv {
public:
    virtual ~IRegisterDlgEnv() = default;
    virtual int GroupCount() const = 0;
    // The group's name; empty for a deleted group.
    virtual std::string GroupName(int nGroup) const = 0;
    // The group holds open images.
    virtual bool GroupHasOpenImages(int nGroup) const = 0;
    // The first group of that name, -1 none.
    virtual int FindGroup(const std::string& strName) const = 0;
    virtual int GroupOf(const IAppDocument& doc) const = 0;
    // Open images whose pixels are present: those of a group, in the order
    // the program collects documents.
    virtual CAppDocLst ImagesOfGroup(int nGroup) const = 0;
    // Whether open images with image data exist outside the document's group.
    virtual bool ImagesOutsideGroup(const IAppDocument& doc) const = 0;
    // The name an image goes by in the image list: its description's name,
    // else its document's name.
    virtual std::string ImageName(const IAppDocument& doc) const = 0;
    // Valid Register records whose source is the document.
    virtual std::vector<tRegEarlierResult> RegisterResults(const IAppDocument& source) const = 0;
    // The program's message box; returns the answer (tMsgBoxAnswer).
    virtual int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) = 0;
    // The application's working directory.
    virtual std::string WorkingDirectory() const = 0;
    virtual void SetWorkingDirectory(const std::string& strDir) = 0;
};

enum class tRegPage { Single, Bulk };

// The enabled states of the dialog's controls, as the rules leave them.
struct tRegControlStates {
    bool bOptions = false;  // noise, function, interpolation, multiple-view and dimension groups
    bool bIgnorePrevious = false;
    bool bImageCombo = false;
    bool bRegister = false;
    bool bDisplay = false;
    // Multiple-source page.
    bool bSaveCheck = false;
    bool bSaveDir = false;  // the save directory's edit box and its Browse
    bool bCloseAndRelease = false;
    bool bApplyRawParms = false;
};

// One entry of the image list: its name and the document itself (names can
// repeat).
struct tRegImageEntry {
    std::string strName;
    IAppDocument* pDoc = nullptr;
};

// How OK ended.
enum class tRegOkResult { Stay, Done };

inline constexpr const char* kRegSaveDirConflict =
    "Save directory name \"%s\" conflicts with the name of an existing file";
inline constexpr const char* kRegCreateDirQuestion = "Directory \"%s\" does not exist. Do you want to create it?";
inline constexpr const char* kRegCreateDirFailed = "Unable to create directory";
inline constexpr const char* kRegCreateDirCaption = "Create directory";
inline constexpr const char* kRegNoImageSelected = "Select the image whose dimensions are to be used.";

class CRegisterParmsModel {
public:
    // The single-source page exists only when open images with image data
    // lie outside the document's group. choices are the document's own (or
    // the program's defaults); bMultiView the multiple-view check's start.
    CRegisterParmsModel(IRegisterDlgEnv& env, IAppDocument& doc, const tRegChoices& choices, bool bMultiView,
                        bool bBusy = false, bool bRawParmsAllowed = false);

    // ---- Pages
    bool HasSinglePage() const { return m_bSingleAvailable; }
    tRegPage ActivePage() const { return m_activePage; }
    // Makes a page active and runs the rules (skipped when it was already).
    void SetActivePage(tRegPage page);
    // The group whose images the image list shows: the single page's
    // reference group while that page is active, else the document's group.
    int GetReferenceGroup() const;

    // ---- Radios and checks of the dialog. -1: neither radio is checked.
    int FunctionIndex() const { return m_nFunctionIndex; }
    void SetFunctionIndex(int n) { m_nFunctionIndex = n; }
    int InterpolationIndex() const { return m_nInterpIndex; }
    void SetInterpolationIndex(int n) { m_nInterpIndex = n; }
    int NoiseRadio() const { return m_nNoiseRadio; }
    void SetNoiseRadio(int n) { m_nNoiseRadio = n; }
    int DimensionRadio() const { return m_nDimRadio; }
    // Re-evaluates the rules: the image list depends on it.
    void SetDimensionRadio(int n);
    bool IgnorePrevious() const { return m_choices.block.m_bIgnorePrevious != 0; }
    void SetIgnorePrevious(bool b) { m_choices.block.m_bIgnorePrevious = b ? 1 : 0; }
    bool MultiView() const { return m_bMultiView; }
    void SetMultiView(bool b) { m_bMultiView = b; }

    // ---- The image list ("with this image:")
    const std::vector<tRegImageEntry>& ImageEntries() const { return m_images; }
    int SelectedImage() const { return m_nSelectedImage; }
    void SelectImage(int nIndex) { m_nSelectedImage = nIndex; }

    // ---- Single page
    const std::string& SourceName() const { return m_strSourceName; }
    // The candidate reference groups, in group order.
    const std::vector<int>& GroupList() const { return m_groups; }
    std::vector<std::string> GroupNames() const;
    int GroupSelection() const { return m_nGroupSelection; }
    // The group combo closed on an entry (-1: none).
    void ChooseGroup(int nIndex);
    int ReferenceGroup() const { return m_nReferenceGroup; }
    const std::vector<tRegEarlierResult>& EarlierResults() const { return m_results; }
    int SelectedResult() const { return m_nSelectedResult; }
    // Selecting an earlier result shows the choices of its run.
    void SelectResult(int nIndex);
    // Double-click: back to the source's own choices.
    void ClearResultSelection();
    // "Display": ends the dialog showing the selected result (action 0).
    bool DisplayResult();
    IAppDocument* DisplayedResult() const { return m_pDisplayed; }
    bool CloseSource() const { return m_bCloseSource; }
    void SetCloseSource(bool b) { m_bCloseSource = b; }

    // ---- Multiple-source page
    struct tBulk {
        std::string strReferenceGroupName;
        bool bSave = false;
        std::string strSaveDir;
        std::string strSourceDir;
        bool bRelease = false;
        bool bCloseRegistered = false;
        bool bSubdirectories = false;
        bool bSuppressMessages = false;
        bool bRawParmsAllowed = false;
        bool bApplyRawParms = false;
    };
    const tBulk& Bulk() const { return m_bulk; }
    // Edits of the page; those that the rules depend on re-evaluate them.
    tBulk& EditBulk() { return m_bulk; }
    void BulkChanged() { RunRules(true); }

    // ---- Rules and end
    const tRegControlStates& States() const { return m_states; }
    // Runs the page rules; without bForce only when the page changed.
    void RunRules(bool bForce);

    tRegOkResult Ok();

    // ---- What the caller reads after OK
    int Action() const { return m_nAction; }  // 1 Register, 0 Display
    int Mode() const { return m_nMode; }      // 0 single, 1 multiple source
    const tRegChoices& Choices() const { return m_choices; }
    IAppDocument* MatchedDocument() const { return m_pMatched; }

private:
    void ShowChoices(const tRegChoices& choices);
    void CollectResults(bool bAlsoByResultGroup);
    void FillImages();

    IRegisterDlgEnv& m_env;
    IAppDocument& m_doc;
    tRegChoices m_choices;
    const tRegChoices m_ownChoices;
    bool m_bMultiView = false;
    bool m_bSingleAvailable = false;
    tRegPage m_activePage = tRegPage::Bulk;
    std::optional<tRegPage> m_rulesPage;  // the page the rules last ran for

    int m_nFunctionIndex = 0;
    int m_nInterpIndex = 0;
    int m_nNoiseRadio = 0;
    int m_nDimRadio = 0;

    std::vector<tRegImageEntry> m_images;
    int m_nSelectedImage = -1;

    std::string m_strSourceName;
    std::vector<int> m_groups;
    int m_nGroupSelection = -1;
    int m_nReferenceGroup = -1;
    std::vector<tRegEarlierResult> m_results;
    int m_nSelectedResult = -1;
    IAppDocument* m_pDisplayed = nullptr;
    bool m_bCloseSource = false;

    tBulk m_bulk;
    tRegControlStates m_states;

    int m_nAction = 0;
    int m_nMode = 0;
    IAppDocument* m_pMatched = nullptr;
};

// The group indices of the dark-frame and flat-field groups, never offered
// as reference groups.
inline constexpr int kRegDarkFrameGroup = 0;
inline constexpr int kRegFlatFieldGroup = 1;
