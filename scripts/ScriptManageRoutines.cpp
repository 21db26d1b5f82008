// The routines that manage the script's images, identifiers, directory,
// groups, settings and flow, and the directives.
#include "documents/DocData.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/Paths.h"
#include "platform/TextPath.h"
#include "scripts/ScriptNumbers.h"
#include "scripts/ScriptProcessor.h"

#include <cmath>
#include <system_error>

namespace {

// The comparison is exact, so "1" and "1.0" pass while 0.5 or 2 fails. SetPreference uses it for
// its on/off values.
bool IsZeroOrOne(double d)
{
    return d == 0.0 || d == 1.0;
}
// Both ends belong to the range: with 1 and 100, the value 100 passes, and 99.5 fails because
// floor gives 99. A value that passes can be cast to int without losing anything.
bool IsWholeIn(double d, double lo, double hi)
{
    return d >= lo && d <= hi && std::floor(d) == d;
}

// The image data object can be there while its data is not, so the pointer alone is no proof;
// Release and Reload both ask here.
bool HasImageData(const CQuenMarkDocData& doc)
{
    return doc.m_pImageData && doc.m_pImageData->m_bDataPresent;
}

}  // namespace

// ---- Helpers shared by the routines -----------------------------------------

bool CScriptProcessor::CheckResultCount(int nMin, int nMax)
{
    // Error hands back its condition, so the result is true when the count fits. The wording of
    // the last message suits a range of 0 to 1, the one range the routines use apart from the
    // exact counts 0, 1 and 3.
    const int n = m_pCurrentCmd->GetResultIDCount();
    if (nMax == 0)
        return Error(n == 0, "Command should not include an image ID assignment");
    if (nMin == nMax && nMax == 1)
        return Error(n == 1, "Command requires 1 image ID for result");
    if (nMin == nMax && nMax == 3)
        return Error(n == 3, "Command requires 3 image IDs for results");
    return Error(n >= nMin && n <= nMax, "Command requires at most 1 image ID for result");
}

// Used in the validation pass, where no operation runs and so no new image exists. The scratch
// document takes the place of each result, which gives the identifiers a record for the commands
// that follow.
void CScriptProcessor::BindResultsToScratch()
{
    for (int i = 0; i < m_pCurrentCmd->GetResultIDCount(); ++i)
        m_IDRecs.Append(m_pCurrentCmd->m_strResultIDs[i], m_pScratchDoc.get());
}

// Gives an image one more identifier without making a new image. A document has one record that
// holds its identifiers, so the search goes by document first; a null document or an empty
// identifier changes nothing.
void CScriptProcessor::AddIDToDocRecord(CQuenMarkDocData* pDoc, const std::string& strID)
{
    if (pDoc == nullptr || strID.empty())
        return;
    if (CScriptIDRec* pRec = m_IDRecs.FindByDoc(pDoc); pRec != nullptr) {
        m_IDRecs.AddID(*pRec, strID);
        return;
    }
    // An image the script has not named yet (a member of a group given by
    // name) gets its first identifier, and the script now holds on to it.
    m_IDRecs.Append(strID, pDoc);
    // The flag is set on the GUI thread, where the document lives. The scratch document is no
    // image to hold on to, and validation leaves documents as they are.
    if (!Validating() && pDoc != m_pScratchDoc.get())
        m_host.RunOnGuiThread([pDoc] { pDoc->m_bRequired = true; });
}

// Turns a path from the script into a normalized one, relative to the script's own directory and
// not to that of the process. With "/data" as m_CurrentDir, "a/../b" becomes "/data/b".
// Normalizing is purely textual, so symbolic links are not followed.
std::filesystem::path CScriptProcessor::ResolvePath(const std::string& strPath) const
{
    namespace fs = std::filesystem;
    auto resolve = [this](const fs::path& path) {
        // As long as no directory has been set, a relative path stays relative.
        if (path.is_absolute() || m_CurrentDir.empty())
            return path.lexically_normal();
        return (m_CurrentDir / path).lexically_normal();
    };
    // Scripts written elsewhere separate folders with '\', which is read as
    // '/'. Here '\' may also be part of a name: a path that names an
    // existing file as written, or whose folder exists as written while the
    // folder of the '/' reading does not, keeps it.
    const fs::path converted = resolve(PathFromUtf8(ToForwardSlashes(strPath)));
    // Without a '\' both readings are the same path, and the disk need not be asked.
    if (strPath.find('\\') == std::string::npos)
        return converted;
    const fs::path literal = resolve(PathFromUtf8(strPath));
    // With an error code the file system queries do not throw; a query that fails counts as "does
    // not exist".
    std::error_code ec;
    if (fs::exists(literal, ec))
        return literal;
    // Decides for files still to be written. With "/data" current and "out\new.fit" given, the
    // name keeps its '\' when "/data" exists and "/data/out" does not. Once "/data/out" exists,
    // the '/' reading "/data/out/new.fit" is taken.
    if (!fs::exists(converted, ec) && fs::is_directory(literal.parent_path(), ec) &&
        !fs::is_directory(converted.parent_path(), ec))
        return literal;
    return converted;
}

// The type is kept with the image data, so a document without that object counts as a normal image
// here.
bool CScriptProcessor::IsCalibrationFrame(const CQuenMarkDocData& doc) const
{
    return doc.m_pImageData && doc.m_pImageData->m_nImageType != ImgNormal;
}

// Judges by group, where IsCalibrationFrame judges by the image itself. It therefore also works
// for a target group that was given by name.
bool CScriptProcessor::IsSpecialGroup(int nGroup)
{
    return nGroup == m_host.DarkFramesGroup() || nGroup == m_host.FlatFieldsGroup();
}

// ---- Close, CloseAll, Describe ----------------------------------------------

bool CScriptProcessor::Close()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    // The checks run from left to right and stop at the first failure, so operands are resolved
    // only after the shape of the command has been accepted. The other routines follow the same
    // pattern.
    if (!CheckResultCount(0, 0) || !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(!cmd.m_OperandTexts.empty(), "Missing operands") || !ResolveOperands(false, 0x1111, false, false))
        return false;
    while (!cmd.m_Operands.empty()) {
        // The operand is copied because its entry is erased at once, while its text is still
        // needed for the notes and for RemoveID.
        const COperand op = cmd.m_Operands.front();
        cmd.m_Operands.erase(cmd.m_Operands.begin());
        // The record is looked up anew for each operand, since an earlier one may have removed it.
        // In a list that names the same last identifier twice, the second finds no record and is
        // skipped.
        CScriptIDRec* pRec = m_IDRecs.FindByID(op.m_strText);
        if (op.m_pDoc == nullptr || pRec == nullptr)
            continue;
        // An image stays open as long as another identifier names it. With two identifiers,
        // closing one leaves "1 ID remains" and sends no request; closing the other then closes
        // the document.
        if (pRec->m_IDs.size() > 1) {
            const std::size_t nLeft = pRec->m_IDs.size() - 1;
            Note("Removing ID " + op.m_strText + " from the ID set for \"" + DocName(*op.m_pDoc) + "\"; " +
                 std::to_string(nLeft) + " ID" + (nLeft == 1 ? "" : "s") + " remain" + (nLeft == 1 ? "s" : "") +
                 " for this image");
        } else if (!Validating()) {
            // This was the last identifier, so the document itself goes. In the validation pass
            // this branch is not taken and just the identifier is removed, at the end of the loop.
            CQuenMarkDocData& doc = *op.m_pDoc;
            if (doc.m_bImageModified)
                Note("Image \"" + DocName(doc) + "\" has been modified; changes are lost");
            // The script closes without asking: the flags are cleared where
            // the document lives, just before the close.
            m_host.RunOnGuiThread([pDoc = &doc] {
                pDoc->m_bModified = false;
                pDoc->m_bRequired = false;
            });
            // The identifier goes before the close is requested, so that the table does not keep a
            // pointer to a document that is being closed. The continue then passes over the second
            // RemoveID.
            m_IDRecs.RemoveID(op.m_strText);
            m_host.SendRequest(tScriptRequest::Close, &doc, 0, {});
            continue;
        }
        m_IDRecs.RemoveID(op.m_strText);
    }
    return true;
}

bool CScriptProcessor::CloseAll()
{
    // Closes documents the script has identifiers for, not whatever else is open. Without an
    // operand that is each of them; with one, those in the group of the named image or in the
    // group of that name. Labels have no document and stay.
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(cmd.m_OperandTexts.size() <= 1, "Invalid operands") || !ResolveOperands(true, 0x3, false, false))
        return false;
    const bool bOperand = !cmd.m_Operands.empty();
    // Without an operand the image records are dropped here too, so that later lines are checked
    // against the same table as in the run. With an operand they stay, because group membership is
    // not looked up in this pass.
    if (Validating()) {
        if (!bOperand) {
            m_IDRecs.RemoveIf([](const CScriptIDRec& rec) { return rec.m_pDoc != nullptr; });
        }
        return true;
    }
    int nGroup = -1;
    if (bOperand) {
        const COperand& op = cmd.m_Operands.front();
        // A name that is not found gives a negative number, which the next check turns into an
        // error. Group IDs therefore count from 0 up.
        nGroup = op.m_pDoc != nullptr ? m_host.GetGroupId(*op.m_pDoc) : m_host.FindGroup(op.m_strValue);
        if (!Error(nGroup >= 0, "Invalid image ID or group name"))
            return false;
    }
    std::vector<CQuenMarkDocData*> docs;
    // The predicate also collects the documents whose records it removes. The close requests
    // follow in a separate loop, when the table no longer points at these documents.
    m_IDRecs.RemoveIf([&](const CScriptIDRec& rec) {
        if (rec.m_pDoc == nullptr || (bOperand && m_host.GetGroupId(*rec.m_pDoc) != nGroup))
            return false;
        docs.push_back(rec.m_pDoc);
        return true;
    });
    for (CQuenMarkDocData* pDoc : docs) {
        if (pDoc->m_bImageModified)
            Note("Image \"" + DocName(*pDoc) + "\" has been modified; changes are lost");
        // Both flags are cleared before the request for the same reason as in Close: the script
        // closes without asking.
        m_host.RunOnGuiThread([pDoc] {
            pDoc->m_bModified = false;
            pDoc->m_bRequired = false;
        });
        m_host.SendRequest(tScriptRequest::Close, pDoc, 0, {});
    }
    return true;
}

bool CScriptProcessor::Describe()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(!cmd.m_OperandTexts.empty(), "Invalid operands") || !ResolveOperands(false, 0x1111, false, false))
        return false;
    if (Validating())
        return true;
    for (const COperand& op : cmd.m_Operands) {
        // Operands without a real image are passed over silently; the rest of the list is still
        // described.
        if (op.m_pDoc == nullptr || op.m_pDoc == m_pScratchDoc.get() || !op.m_pDoc->m_pImageData)
            continue;
        const CQuenMarkDocData& doc = *op.m_pDoc;
        const CImageDesc& desc = doc.m_pImageData->m_Desc;
        // The text spans several lines but is echoed as one string, so the "#-->" mark is written
        // into each continuation line by hand. Depth is the image height, and the origin is given
        // as row, then column.
        std::string text =
            "Image ID: " + op.m_strText + "   Image: \"" + DocName(doc) +
            "\"\n#-->   Depth=" + std::to_string(desc.m_nHeight) + "   Width=" + std::to_string(desc.m_nWidth) +
            "   Origin=[" + std::to_string(desc.m_nOriginRow) + "," + std::to_string(desc.m_nOriginCol) +
            "]   Channels=" + std::to_string(desc.m_nChannels) + "   Bits/Channel=" + std::to_string(desc.m_nBits);
        // A pattern of -1 means there is no Bayer array, and then there are no multipliers worth
        // showing.
        if (desc.m_nBayerPattern != -1)
            text += "\n#-->   Bayer=" + GetBayerName(desc.m_nBayerPattern) +
                    "   Multipliers=" + FormatGeneral(desc.m_dMult[0]) + ", " + FormatGeneral(desc.m_dMult[1]) + ", " +
                    FormatGeneral(desc.m_dMult[2]);
        if (doc.m_bStarsLocated)
            text += "\n#-->   # of stars=" + std::to_string(doc.m_Stars.GetStarCount());
        // Any type that is neither normal nor a dark frame is described as a flat field, so a
        // further type would need its own text here.
        if (doc.m_pImageData->m_nImageType != ImgNormal)
            text += std::string("\n#-->   Image is a ") +
                    (doc.m_pImageData->m_nImageType == ImgDarkFrame ? "dark frame" : "flat field");
        EchoLine(text);
    }
    return true;
}

// ---- Bulk flag, labels, flow ------------------------------------------------

bool CScriptProcessor::StartBulkOpn()
{
    // The flag is kept by the host, not by the command, and is set in both passes. EndBulkOpn sets
    // it back to false.
    m_host.SetBulkNoInterrupt(true);
    return true;
}

bool CScriptProcessor::EndBulkOpn()
{
    m_host.SetBulkNoInterrupt(false);
    return true;
}

bool CScriptProcessor::Label()
{
    // Gives a string an identifier, so that later commands can use the identifier in its place.
    // This happens in both passes, as the lines that follow are checked against the label too.
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!Error(cmd.GetResultIDCount() == 1, "Command requires 1 ID as label for string") ||
        !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(cmd.m_OperandTexts.size() == 1, "Invalid operands") || !ResolveOperands(false, 0x2, false, false))
        return false;
    const std::string& strID = cmd.m_strResultIDs[0];
    const std::string value = cmd.m_Operands.front().m_strValue;
    // A label may be given a new text, but an identifier that already names an image may not turn
    // into a label.
    if (CScriptIDRec* pRec = m_IDRecs.FindByID(strID); pRec != nullptr) {
        if (!Error(pRec->IsLabel(), "Label conflicts with image ID"))
            return false;
        Note("Reusing label");
        pRec->m_strLabel = value;
    } else {
        // The null document is what tells a label from an image record; CloseAll relies on it to
        // leave labels alone.
        m_IDRecs.Append(strID, nullptr, value);
    }
    return true;
}

bool CScriptProcessor::Quit()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_OperandTexts.empty(), "Invalid operands") ||
        !Error(cmd.m_Parms.empty(), "Unexpected parameters"))
        return false;
    // In the run the state alone ends the script. Validation instead moves to the end of the file,
    // so that the lines after Quit are not checked; what was read ahead has to be dropped as well,
    // or it would still be taken up.
    if (Validating()) {
        m_ScriptFile.seekg(0, std::ios::end);
        DropLookahead();
    } else {
        m_nState = ScriptFinished;
    }
    return true;
}

bool CScriptProcessor::Suspend()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_OperandTexts.empty(), "Invalid operands") ||
        !Error(cmd.m_Parms.empty(), "Unexpected parameters"))
        return false;
    // Validation goes on past this command, so the rest of the script is checked in one go.
    if (!Validating())
        m_nState = ScriptSuspended;
    return true;
}

bool CScriptProcessor::IgnoreWarnings()
{
    // Set in both passes, unlike the stepping flags below, because validation raises warnings too,
    // as SetDirectory does.
    m_bIgnoreWarnings = true;
    return true;
}

bool CScriptProcessor::NormalStep()
{
    if (!Validating())
        m_bNormalStep = true;
    return true;
}

bool CScriptProcessor::SingleStep()
{
    // Stepping concerns the run alone. Two flags change together: normal stepping is switched off
    // and the toggle is set, while NormalStep touches just the first of them.
    if (!Validating()) {
        m_bNormalStep = false;
        m_bSingleStepToggle = true;
    }
    return true;
}

// ---- Release, Reload ----------------------------------------------------------

bool CScriptProcessor::ImageOperandsCommand(bool& bExecute)
{
    // Common start of Release and Reload with three outcomes: false for a faulty command, true
    // with bExecute false when validation has nothing more to do, and true with bExecute true when
    // the operands are resolved and the caller should act on them.
    bExecute = false;
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(!cmd.m_OperandTexts.empty(), "Invalid operands"))
        return false;
    if (Validating())
        return true;
    if (!ResolveOperands(false, 0x1111, false, false))
        return false;
    bExecute = true;
    return true;
}

bool CScriptProcessor::Release()
{
    bool bExecute = false;
    if (!ImageOperandsCommand(bExecute))
        return false;
    if (!bExecute)
        return true;
    const CScriptCmd& cmd = *m_pCurrentCmd;
    for (const COperand& op : cmd.m_Operands) {
        if (op.m_pDoc == nullptr)
            continue;
        CQuenMarkDocData& doc = *op.m_pDoc;
        // Each reason to skip is noted and the loop goes on, so one unsuitable image does not fail
        // the command. The order matters: IsBayerImage reads through m_pImageData, which
        // HasImageData has to have confirmed first. An image without a path has no file to reload
        // from.
        if (doc.m_PathName.empty())
            Note("Cannot release image data for unsaved image " + op.m_strText + " -- operation skipped");
        else if (!doc.m_bStarsLocated)
            Note("Stars have not been located for image " + op.m_strText + " -- operation skipped");
        else if (!HasImageData(doc))
            Note("Image data already released for image " + op.m_strText + " -- operation skipped");
        else if (IsBayerImage(doc.m_pImageData->m_Desc))
            Note("Cannot release image data for raw image " + op.m_strText + " -- operation skipped");
        else
            m_host.SendRequest(tScriptRequest::Release, &doc, 0, {});
    }
    return true;
}

bool CScriptProcessor::Reload()
{
    bool bExecute = false;
    if (!ImageOperandsCommand(bExecute))
        return false;
    if (!bExecute)
        return true;
    const CScriptCmd& cmd = *m_pCurrentCmd;
    for (const COperand& op : cmd.m_Operands) {
        if (op.m_pDoc == nullptr)
            continue;
        // A result other than 0 means the reload failed. It is reported through RequestFailed and
        // the remaining operands still get their turn.
        if (HasImageData(*op.m_pDoc))
            Note("Image " + op.m_strText + " already has image data -- operation skipped");
        else if (m_host.SendRequest(tScriptRequest::Reload, op.m_pDoc, 0, {}) != 0)
            RequestFailed("Reload of " + op.m_strText + " failed");
    }
    return true;
}

// ---- Directory and groups ---------------------------------------------------

bool CScriptProcessor::SetDirectory()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(cmd.m_OperandTexts.size() == 1, "Invalid operands") || !ResolveOperands(false, 0x2, false, false))
        return false;
    // Cleared before the new directory is examined, so a failure cannot leave an earlier success
    // standing. It becomes true again in the validation pass alone.
    m_bDirValid = false;
    const std::string strDir = cmd.m_Operands.front().m_strValue;
    std::error_code ec;
    // The new directory is resolved against the present one, so commands build on each other:
    // "/data" followed by "m31" gives "/data/m31".
    const std::filesystem::path dir = ResolvePath(strDir);
    // The test for an empty text is needed because ResolvePath would turn it into the current
    // directory, which exists and would pass.
    const bool bOk = !strDir.empty() && std::filesystem::is_directory(dir, ec);
    if (bOk)
        m_CurrentDir = dir;
    // A missing folder is just a warning at this point, since an earlier command can create it
    // during the run. In the run itself it is an error. Either way m_CurrentDir keeps its old
    // value.
    if (Validating()) {
        m_bDirValid = bOk;
        if (!bOk)
            Warning("Unable to change to directory \"" + strDir + "\"");
        return true;
    }
    return Error(bOk, "Invalid directory \"" + strDir + "\"");
}

bool CScriptProcessor::SetImageGroup()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_Parms.empty(), "Unexpected parameters") ||
        !Error(cmd.m_OperandTexts.size() == 2, "Invalid operands") || !ResolveOperands(false, 0x31, false, false))
        return false;
    if (Validating())
        return true;
    // Without an image to move there is nothing to do, and the command ends quietly as a success.
    CQuenMarkDocData* pDoc = cmd.m_Operands.size() == 2 ? cmd.m_Operands[0].m_pDoc : nullptr;
    if (pDoc == nullptr)
        return true;
    if (!Error(!IsSpecialGroup(m_host.GetGroupId(*pDoc)),
               "Cannot change the group for dark frame or flat field images"))
        return false;
    const COperand& target = cmd.m_Operands[1];
    int nGroup = -1;
    if (target.m_pDoc != nullptr) {
        nGroup = m_host.GetGroupId(*target.m_pDoc);
    } else {
        // The name is copied because a label may replace it below.
        std::string strName = target.m_strValue;
        if (!Error(!strName.empty(), "Missing new group name"))
            return false;
        // The target text can itself be an identifier. If G is a label for "M31", the group
        // searched for is "M31"; if G names an image, that image's group is taken; otherwise the
        // text is the group name.
        if (CScriptIDRec* pRec = m_IDRecs.FindByID(strName); pRec != nullptr) {
            if (pRec->IsLabel())
                strName = pRec->m_strLabel;
            else if (pRec->m_pDoc != nullptr)
                nGroup = m_host.GetGroupId(*pRec->m_pDoc);
        }
        // Still negative unless an image supplied the group. An existing group of that name is
        // preferred, and a new one is added only when there is none.
        if (nGroup < 0) {
            nGroup = m_host.FindGroup(strName);
            if (nGroup < 0)
                nGroup = m_host.FindOrAddGroup(strName);
        }
    }
    // Checked after all the ways of naming a target have come together, so a special group is
    // refused whether it was given by image, label or name.
    if (!Error(!IsSpecialGroup(nGroup), "Cannot move a normal image to the 'Dark frames' or 'Flat fields' groups"))
        return false;
    m_host.SetImageGroup(*pDoc, nGroup);
    EchoLine("Image group set to " + m_host.GetGroupName(nGroup));
    // Counted after the move, so the image just moved is included.
    const std::size_t nMembers = m_host.CollectDocuments(nullptr, nGroup).size();
    EchoLine("This image group currently has " + std::to_string(nMembers) + " member" + (nMembers == 1 ? "" : "s"));
    return true;
}

// ---- Settings -----------------------------------------------------------------

bool CScriptProcessor::SetPreference()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(!cmd.m_Parms.empty(), "Missing parameter(s)"))
        return false;
    // The first parameter selects the setting and thereby how many further parameters and operands
    // are needed. The values are then checked in one switch and applied in a second one.
    const int nSel = cmd.m_Parms[0];
    if (!Error(nSel <= 9, "Invalid parameter"))
        return false;
    // The count includes the selector itself: selection 4 needs three, for example 4, 2, 1.
    const std::size_t nParms = nSel == 3 || nSel == 5 ? 2 : nSel == 4 ? 3 : 1;
    if (!Error(cmd.m_Parms.size() == nParms, "Unexpected parameter(s)"))
        return false;
    const std::size_t nOps = cmd.m_OperandTexts.size();
    const bool bOpsOk = nSel == 0 ? nOps <= 1 : nSel == 7 ? nOps == 4 : nOps == 1;
    if (!Error(bOpsOk, "Unexpected operand(s)") || !ResolveOperands(false, 0xCCCC, false, false))
        return false;
    const std::vector<double>& nums = cmd.m_NumOperands;
    // Selection 0 may come without an operand, and then v is 0. Parameters that are not given read
    // as 0, which the range checks for selections 3, 4 and 5 refuse.
    const double v = nums.empty() ? 0.0 : nums[0];
    const int nWhich = cmd.m_Parms.size() > 1 ? cmd.m_Parms[1] : 0;
    const int nThird = cmd.m_Parms.size() > 2 ? cmd.m_Parms[2] : 0;
    // This switch changes nothing, so validation can run it in full and a bad value in the run
    // leaves the settings untouched.
    switch (nSel) {
    case 1:
        if (!Error(IsZeroOrOne(v), "Invalid raw-to-RGB-out file type selection"))
            return false;
        break;
    case 2:
        if (!Error(IsWholeIn(v, 1, 100), "Invalid JPEG quality value"))
            return false;
        break;
    case 3:
        if (!Error(nWhich >= 1 && nWhich <= 3, "Invalid FITS setting selection") ||
            !Error(IsZeroOrOne(v), "Invalid FITS setting value"))
            return false;
        break;
    case 4:
        if (!Error(nWhich >= 1 && nWhich <= 4, "Invalid file type parameter") ||
            !Error(nThird >= 1 && nThird <= 2, "Invalid display control parameter") ||
            !Error(IsZeroOrOne(v), "Invalid display control setting"))
            return false;
        break;
    case 5: {
        if (!Error(nWhich >= 1 && nWhich <= 6, "Invalid display control selection parameter"))
            return false;
        // Choices 1 and 2 take a percentage, choice 3 a fraction from 0 to 1, and choices 4 to 6
        // are on/off.
        const bool bOk = nWhich <= 2 ? v >= 0.0 && v <= 100.0 : nWhich == 3 ? v >= 0.0 && v <= 1.0 : IsZeroOrOne(v);
        if (!Error(bOk, "Invalid display control setting"))
            return false;
        break;
    }
    case 6:
        if (!Error(IsZeroOrOne(v), "Invalid FITS greyscale open mode setting"))
            return false;
        break;
    case 7:
        // The size is tested here because the loop below reads entries 1 to 3.
        if (!Error(nums.size() == 4 && IsWholeIn(v, 0, 3), "Invalid Bayer array value"))
            return false;
        for (std::size_t i = 1; i < 4; ++i)
            if (!Error(nums[i] >= 0.0 && nums[i] <= 100000.0, "Invalid color multiplier value"))
                return false;
        break;
    case 8:
        if (!Error(IsZeroOrOne(v), "Invalid display cache setting"))
            return false;
        break;
    case 9:
        if (!Error(IsZeroOrOne(v), "Invalid interpolation setting"))
            return false;
        break;
    default:
        break;
    }
    if (Validating())
        return true;

    // The defaults have to be restored before the settings are read below. Otherwise
    // ChangeSettings would write the old values straight back over them.
    if (nSel == 0)
        m_host.RestoreDefaultSettings(ScriptSettingsImageIO | ScriptSettingsDisplayControl | ScriptSettingsRawImages |
                                      ScriptSettingsInterpolation);
    tCoreSettings s = m_host.Settings();
    // Has a meaning only for the on/off settings; the others use v itself.
    const bool b = v == 1.0;
    switch (nSel) {
    case 0:
        s.nFITSGreyscaleOpenMode = 1;
        s.nRawToRGBFileType = 0;
        break;
    case 1:
        // The stored number differs from the script's: 1 is kept as 2, and 0 stays 0.
        s.nRawToRGBFileType = b ? 2 : 0;
        break;
    case 2:
        s.nJPEGQuality = static_cast<int>(v);
        break;
    case 3:
        // The first two choices store the value as given, but the third is inverted: 1 in the
        // script clears bFITSDataSigned.
        if (nWhich == 1)
            s.nFITSAxisOrigin = b ? 1 : 0;
        else if (nWhich == 2)
            s.nFITSColourScheme = b ? 1 : 0;
        else
            s.bFITSDataSigned = !b;
        break;
    case 4: {
        // The tables point into the copy s, and both list the file types in the same order, so
        // nWhich - 1 fits either. Parameters 4, 2, 1 with the value 1 set bScaleJPEG; 4, 2, 2
        // would set bGammaJPEG.
        bool* const scale[] = {&s.bScaleTIFF, &s.bScaleJPEG, &s.bScaleRAW, &s.bScaleFITS};
        bool* const gamma[] = {&s.bGammaTIFF, &s.bGammaJPEG, &s.bGammaRAW, &s.bGammaFITS};
        *(nThird == 1 ? scale : gamma)[nWhich - 1] = b;
        break;
    }
    case 5:
        switch (nWhich) {
        case 1:
            s.dScalePercentile = v;
            break;
        case 2:
            s.dScalePercentile0 = v;
            break;
        case 3:
            s.dGamma = v;
            break;
        case 4:
            s.bScaleDeep = b;
            break;
        case 5:
            s.bGammaDeep = b;
            break;
        default:
            s.bReverseVideo = b;
            break;
        }
        break;
    case 6:
        // Here 0 and 1 are stored as 1 and 2, and likewise for the interpolation below.
        s.nFITSGreyscaleOpenMode = b ? 2 : 1;
        break;
    case 7:
        s.nBayerArray = static_cast<int>(v);
        s.dCameraMultR = nums[1];
        s.dCameraMultG = nums[2];
        s.dCameraMultB = nums[3];
        break;
    case 8:
        s.bUseDisplayCache = b;
        break;
    default:
        s.nInterpolation = b ? 2 : 1;
        break;
    }
    // The changed copy is handed over whole, so the host sees one change even when several fields
    // differ.
    m_host.ChangeSettings(s);
    return true;
}
