/*
 * Holds the state of the File menu's dialogs and turns it into answers that the caller acts on.
 * The save-all model works from public fields that are read afresh in each query, so Controls and
 * Ok follow whatever was last stored there. Ok checks the quality, then the directory, and either
 * closes, shows a message or asks a question. A Yes goes to CreateAnswered, which runs Ok again
 * before it creates directories.
 */
#include "documents/dialogs/FileMenuModels.h"

#include "imagedata/Paths.h"
#include "imagedata/Text.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

CCloseAllModel::CCloseAllModel(int nGroup, std::string strGroupName)
    : m_nGroup(nGroup), m_strGroupName(nGroup >= 0 ? std::move(strGroupName) : std::string())
{}

void CCloseAllModel::ChooseScope(int nScope)
{
    // Without a group the earlier scope stays: GroupToClose would give -1 for scope 1, which means
    // all images.
    if (nScope == 1 && m_nGroup < 0)
        return;
    m_nScope = nScope;
}

COpenGroupModel::COpenGroupModel(const std::vector<tGroup>& groups, bool bHaveDocument, int nDocGroup)
{
    // ChosenGroup finds a group by its name alone, so one without a name could not be told apart
    // and is left out.
    for (const tGroup& g : groups)
        if (g.bHasImages && !g.strName.empty())
            m_entries.push_back(g);
    // Names compare by character code, so "Zeta" comes before "alpha"; equal names keep the order
    // they came in.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const tGroup& a, const tGroup& b) { return a.strName < b.strName; });
    if (!bHaveDocument) {
        m_nSelection = m_entries.empty() ? -1 : 0;
        return;
    }
    // When the document's group is not listed, the selection stays -1 and ChosenGroup gives
    // nothing until Select is called.
    for (size_t n = 0; n < m_entries.size(); ++n)
        if (m_entries[n].nIndex == nDocGroup)
            m_nSelection = static_cast<int>(n);
}

void COpenGroupModel::Select(int nEntry)
{
    // An entry out of range clears the selection, so ChosenGroup can index m_entries after testing
    // only for a negative value.
    m_nSelection = nEntry >= 0 && nEntry < static_cast<int>(m_entries.size()) ? nEntry : -1;
}

std::optional<int> COpenGroupModel::ChosenGroup(const std::function<int(const std::string&)>& findGroup) const
{
    if (m_nSelection < 0)
        return std::nullopt;
    // The group is looked up again by name: it may have gone while the
    // dialog was open.
    const int nGroup = findGroup(m_entries[static_cast<size_t>(m_nSelection)].strName);
    if (nGroup < 0)
        return std::nullopt;
    return nGroup;
}

std::string CSaveAllModel::CreateQuestion(const std::string& strDir)
{
    return "Directory \"" + strDir + "\" does not exist. Do you want to create it?";
}

CSaveAllModel::CSaveAllModel(const tInit& init, std::function<tScopeDocs(int nScope)> scopeDocs)
    : strDirectory(init.strWorkingDir),
      nAxisOrigin(init.nAxisOrigin),
      nColourLayout(init.nColourLayout),
      strQuality(std::to_string(init.nJPEGQuality)),
      m_nGroup(init.nGroup),
      m_strGroupName(init.nGroup >= 0 ? init.strGroupName : std::string()),
      m_scopeDocs(std::move(scopeDocs))
{}

CSaveAllModel::tControls CSaveAllModel::Controls() const
{
    tControls c;
    const bool bDir = !TrimBlanks(strDirectory).empty();
    c.bCopyElsewhere = bDir;
    // Scope 1 counts only with a group, otherwise all groups are asked about; without a callback
    // every flag is false.
    const tScopeDocs docs = m_scopeDocs ? m_scopeDocs(nScope == 1 && m_nGroup >= 0 ? 1 : 0) : tScopeDocs{};
    // With no modified document, OK needs the copy-elsewhere choice as well as a directory.
    c.bOk = bDir && (bCopyElsewhere || docs.bAnyModified);
    c.bFITS = docs.bAnyFITS;
    c.bJPEG = docs.bAnyJPEG;
    return c;
}

CSaveAllModel::tOkStep CSaveAllModel::Ok() const
{
    tOkStep step;
    const std::string_view strQ = TrimBlanks(strQuality);
    int nQuality = -1;
    // The empty test must come before front(). from_chars takes no leading plus, so it is skipped:
    // "+80" gives 80. A number too large for an int fails in from_chars, and "101" fails the range
    // test.
    if (!IsIntegerText(strQ) || strQ.empty() ||
        std::from_chars(strQ.data() + (strQ.front() == '+'), strQ.data() + strQ.size(), nQuality).ec != std::errc() ||
        nQuality < 0 || nQuality > 100) {
        step.strMessage = MsgQualityRange;
        return step;
    }
    step.nQuality = nQuality;
    if (TrimBlanks(strDirectory).empty()) {
        step.strMessage = MsgNoDirectory;
        return step;
    }
    // A copy, because NormalizeDirPath may rewrite its argument and the typed text must stay as it
    // is.
    std::string strDir = strDirectory;
    if (NormalizeDirPath(strDir)) {
        step.bClose = true;
        step.strNormalised = strDir;
        return step;
    }
    // Not (yet) a directory: the path as typed, cleaned up the same way.
    std::string strShown = ToForwardSlashes(TrimBlanks(strDirectory));
    // "/data/" becomes "/data", while the root "/" keeps its slash.
    if (strShown.size() > 1 && strShown.back() == '/')
        strShown.pop_back();
    step.strNormalised = strShown;
    step.strQuestion = CreateQuestion(strShown);
    return step;
}

CSaveAllModel::tOkStep CSaveAllModel::CreateAnswered(bool bYes) const
{
    tOkStep step = Ok();
    // No gives an empty step, so the dialog neither closes nor shows anything. Yes with nothing to
    // create returns Ok's own result, be it a close or a message.
    if (!bYes || step.bClose || step.strQuestion.empty())
        return bYes ? step : tOkStep{};
    step.strQuestion.clear();
    std::error_code ec;
    // The error code keeps this call from throwing; whether the directory is usable is decided by
    // NormalizeDirPath below.
    std::filesystem::create_directories(std::filesystem::path(step.strNormalised), ec);
    std::string strDir = step.strNormalised;
    if (!NormalizeDirPath(strDir)) {
        step.strMessage = MsgCannotCreate;
        return step;
    }
    step.strNormalised = strDir;
    step.bClose = true;
    return step;
}
