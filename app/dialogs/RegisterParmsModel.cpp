/*
 * Holds the state of the registration dialog and decides what its controls allow, leaving message
 * boxes and program data to the environment. The constructor lists the candidate reference groups;
 * choosing a group collects the earlier results for it, and choosing a result shows that result's
 * options. These steps write their fields first and then call RunRules, which refills the image
 * list and recomputes the enable states for the active page. Ok checks the input and writes the
 * radios back into the choices; DisplayResult takes an earlier result instead.
 */
#include "app/dialogs/RegisterParmsModel.h"

#include "imagedata/Paths.h"
#include "platform/AppSeam.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Replaces the first "%s" by text search rather than by formatting, so a '%' in the path stays as
// it is; a text without the mark comes back unchanged.
std::string WithPath(const char* pszFormat, const std::string& strPath)
{
    std::string str = pszFormat;
    const size_t n = str.find("%s");
    if (n != std::string::npos)
        str.replace(n, 2, strPath);
    return str;
}

}  // namespace

CRegisterParmsModel::CRegisterParmsModel(IRegisterDlgEnv& env, IAppDocument& doc, const tRegChoices& choices,
                                         bool bMultiView, bool bBusy, bool bRawParmsAllowed)
    : m_env(env), m_doc(doc), m_choices(choices), m_ownChoices(choices), m_bMultiView(bMultiView)
{
    m_bSingleAvailable = env.ImagesOutsideGroup(doc);
    m_activePage = m_bSingleAvailable ? tRegPage::Single : tRegPage::Bulk;
    // "Register" starts disabled while an operation is queued or runs; the
    // rules below decide its state from then on.
    m_states.bRegister = !bBusy;

    // The radios from the values.
    ShowChoices(choices);

    // Single page.
    if (m_bSingleAvailable) {
        m_strSourceName = doc.Title();
        const int nOwnGroup = env.GroupOf(doc);
        // Candidates are named groups with open images, except the document's own group and the
        // dark-frame and flat-field groups. m_groups holds group numbers, so a list position is
        // not a group: with candidates 2 and 5, index 1 means group 5.
        for (int i = 0; i < env.GroupCount(); ++i) {
            if (i == nOwnGroup || i == kRegDarkFrameGroup || i == kRegFlatFieldGroup)
                continue;
            if (env.GroupName(i).empty() || !env.GroupHasOpenImages(i))
                continue;
            m_groups.push_back(i);
        }
        if (m_groups.size() == 1) {
            m_nGroupSelection = 0;
            m_nReferenceGroup = m_groups[0];
            CollectResults(false);
        }
    }

    // Multiple-source page.
    m_bulk.strReferenceGroupName = env.GroupName(env.GroupOf(doc));
    m_bulk.strSourceDir = env.WorkingDirectory();
    m_bulk.strSaveDir = env.WorkingDirectory();
    m_bulk.bRawParmsAllowed = bRawParmsAllowed;

    // Comes last because the rules read the reference group, the results and the folders filled in
    // above.
    RunRules(true);
}

// Leaves m_ownChoices alone, so that ClearResultSelection can return to the opening values after
// an earlier result was shown. Interpolation codes start at 1 and radio indexes at 0: code 3
// becomes index 2, and Ok adds the 1 again.
void CRegisterParmsModel::ShowChoices(const tRegChoices& choices)
{
    m_choices.block = choices.block;
    m_choices.nDisplaceFn = choices.nDisplaceFn;
    m_choices.nInterpolation = choices.nInterpolation;
    m_choices.nDimensionSpec = choices.nDimensionSpec;
    // Codes 2 to 5 check neither function radio.
    m_nFunctionIndex = choices.nDisplaceFn == 0 || choices.nDisplaceFn == 1 ? choices.nDisplaceFn : -1;
    m_nInterpIndex = choices.nInterpolation - 1;
    m_nDimRadio = choices.nDimensionSpec;
    m_nNoiseRadio = choices.block.m_nNoiseCompensation;
}

int CRegisterParmsModel::GetReferenceGroup() const
{
    if (m_bSingleAvailable && m_activePage == tRegPage::Single)
        return m_nReferenceGroup;
    return m_env.GroupOf(m_doc);
}

// The rules run unforced here: setting the page they last ran for does nothing, while a rerun
// would put the image selection back to the first entry.
void CRegisterParmsModel::SetActivePage(tRegPage page)
{
    if (page == tRegPage::Single && !m_bSingleAvailable)
        return;
    m_activePage = page;
    RunRules(false);
}

void CRegisterParmsModel::SetDimensionRadio(int n)
{
    m_nDimRadio = n;
    RunRules(true);
}

std::vector<std::string> CRegisterParmsModel::GroupNames() const
{
    std::vector<std::string> names;
    for (int nGroup : m_groups)
        names.push_back(m_env.GroupName(nGroup));
    return names;
}

// The selection is an index into the list, so both are cleared together. Entries without a result
// object are left out, so DisplayResult always finds one behind a selected index.
void CRegisterParmsModel::CollectResults(bool bAlsoByResultGroup)
{
    m_results.clear();
    m_nSelectedResult = -1;
    if (m_nReferenceGroup < 0)
        return;
    for (const tRegEarlierResult& r : m_env.RegisterResults(m_doc)) {
        if (!r.pResult)
            continue;
        if (r.nReferenceGroup == m_nReferenceGroup || (bAlsoByResultGroup && r.nResultGroup == m_nReferenceGroup))
            m_results.push_back(r);
    }
}

void CRegisterParmsModel::ChooseGroup(int nIndex)
{
    if (nIndex < 0 || nIndex >= static_cast<int>(m_groups.size()) || nIndex == m_nGroupSelection)
        return;
    m_nGroupSelection = nIndex;
    m_nReferenceGroup = m_env.FindGroup(m_env.GroupName(m_groups[nIndex]));
    CollectResults(true);
    RunRules(true);
    // RunRules does not touch bDisplay; it is cleared here because the new list has no selection
    // yet.
    m_states.bDisplay = false;
}

void CRegisterParmsModel::SelectResult(int nIndex)
{
    if (nIndex < 0 || nIndex >= static_cast<int>(m_results.size())) {
        ClearResultSelection();
        return;
    }
    m_nSelectedResult = nIndex;
    ShowChoices(m_results[nIndex].choices);
    RunRules(true);
    m_states.bDisplay = true;
}

void CRegisterParmsModel::ClearResultSelection()
{
    m_nSelectedResult = -1;
    ShowChoices(m_ownChoices);
    RunRules(true);
    m_states.bDisplay = false;
}

bool CRegisterParmsModel::DisplayResult()
{
    if (m_nSelectedResult < 0)
        return false;
    m_pDisplayed = m_results[m_nSelectedResult].pResult;
    ShowChoices(m_results[m_nSelectedResult].choices);
    // 0 here against 1 after Ok tells the two outcomes apart.
    m_nAction = 0;
    return true;
}

// Rebuilds the list for the current reference group. Earlier indexes no longer hold, so the first
// image becomes the selected one; the selection stays -1 without a group or images.
void CRegisterParmsModel::FillImages()
{
    m_images.clear();
    m_nSelectedImage = -1;
    const int nGroup = GetReferenceGroup();
    if (nGroup < 0)
        return;
    for (IAppDocument* pDoc : m_env.ImagesOfGroup(nGroup))
        if (pDoc)
            m_images.push_back(tRegImageEntry{m_env.ImageName(*pDoc), pDoc});
    if (!m_images.empty())
        m_nSelectedImage = 0;
}

void CRegisterParmsModel::RunRules(bool bForce)
{
    if (!bForce && m_rulesPage == m_activePage)
        return;
    m_rulesPage = m_activePage;

    FillImages();

    // The multiple-source page's own rules.
    const bool bSourceDir = !m_bulk.strSourceDir.empty();
    m_states.bSaveCheck = bSourceDir;
    m_states.bSaveDir = m_bulk.bSave && bSourceDir;
    m_states.bCloseAndRelease = m_bulk.bSave && !m_bulk.strSaveDir.empty();
    m_states.bApplyRawParms = m_bulk.bRawParmsAllowed;
    // False only when saving is ticked and the save folder is empty; with saving off, the folder
    // does not matter.
    const bool bBulkAllowsRegister = !(m_bulk.bSave && m_bulk.strSaveDir.empty());

    const bool bSingle = m_bSingleAvailable && m_activePage == tRegPage::Single;
    bool bOptions = true;
    if (bSingle) {
        m_states.bIgnorePrevious = !m_results.empty();
        bOptions = m_nReferenceGroup >= 0;
    } else {
        m_states.bIgnorePrevious = true;
    }
    m_states.bOptions = bOptions;
    // On the single page the options wait for a reference group; on the other page they are always
    // on. The image combo then follows the dimension radio: 0 disables it, 1 to 3 enable it.
    if (bOptions) {
        m_states.bImageCombo = m_nDimRadio >= 1 && m_nDimRadio <= 3;
        m_states.bRegister = bSingle || bBulkAllowsRegister;
    } else {
        m_states.bIgnorePrevious = false;
        m_states.bImageCombo = false;
        m_states.bRegister = false;
    }
}

tRegOkResult CRegisterParmsModel::Ok()
{
    if (m_bSingleAvailable && m_activePage == tRegPage::Single) {
        if (m_nReferenceGroup < 0)
            return tRegOkResult::Stay;
        m_nMode = 0;
    } else {
        m_nMode = 1;
        if (m_bulk.bSave) {
            const std::string& strDir = m_bulk.strSaveDir;
            // The rules keep "Register" disabled then; a caller that ends
            // the dialog otherwise is refused as well.
            if (strDir.empty())
                return tRegOkResult::Stay;
            std::error_code ec;
            const fs::file_status status = fs::status(strDir, ec);
            if (fs::exists(status) && !fs::is_directory(status)) {
                m_env.MessageBox(WithPath(kRegSaveDirConflict, strDir), "", MbOk | MbIconExclamation);
                return tRegOkResult::Stay;
            }
            if (!fs::exists(status)) {
                if (m_env.MessageBox(WithPath(kRegCreateDirQuestion, strDir), "", MbYesNo | MbIconQuestion) != MbIdYes)
                    return tRegOkResult::Stay;
                // The outcome is judged by whether the folder exists afterwards, not by the error
                // code of the creation.
                fs::create_directories(strDir, ec);
                if (!fs::is_directory(strDir, ec)) {
                    m_env.MessageBox(kRegCreateDirFailed, kRegCreateDirCaption, MbOk | MbIconExclamation);
                    return tRegOkResult::Stay;
                }
            }
        } else {
            m_bulk.bRelease = false;
            m_bulk.bCloseRegistered = false;
        }
        // Works on a copy, so a path that NormalizeDirPath turns down leaves the field and the
        // working directory as they were.
        std::string strSource = m_bulk.strSourceDir;
        if (NormalizeDirPath(strSource)) {
            m_bulk.strSourceDir = strSource;
            m_env.SetWorkingDirectory(strSource);
        }
    }

    // Neither function radio checked (a code of 2 to 5): the code stands.
    if (m_nFunctionIndex == 0 || m_nFunctionIndex == 1)
        m_choices.nDisplaceFn = m_nFunctionIndex;
    m_choices.nInterpolation = m_nInterpIndex + 1;
    m_choices.nDimensionSpec = m_nDimRadio;
    m_choices.block.m_nNoiseCompensation = m_nNoiseRadio;

    // Cleared first, so that dimension radio 0, which needs no image, leaves no document from an
    // earlier attempt.
    m_pMatched = nullptr;
    if (m_choices.nDimensionSpec != 0) {
        if (m_nSelectedImage < 0 || m_nSelectedImage >= static_cast<int>(m_images.size())) {
            m_env.MessageBox(kRegNoImageSelected, "", MbOk | MbIconExclamation);
            return tRegOkResult::Stay;
        }
        // The entry's own document: image names can repeat within a group.
        m_pMatched = m_images[m_nSelectedImage].pDoc;
    }
    // Set last: each Stay return above leaves m_nAction as it was, though the mode and choices may
    // already be written.
    m_nAction = 1;
    return tRegOkResult::Done;
}
