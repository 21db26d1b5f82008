// The routines that run the image operations. Except Mask, which is done at
// once, each checks its command and, in the execution pass, asks the GUI
// thread to launch the operation on one document.
#include "documents/DocData.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/Paths.h"
#include "platform/TextPath.h"
#include "scripts/ScriptNumbers.h"
#include "scripts/ScriptProcessor.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <system_error>
#include <unordered_map>

namespace {

// A parameter that was not given passes, since parameters at the end of the list are optional. The
// routines pair this with ParmOr when they need the value.
bool ParmIn(const CScriptCmd& cmd, std::size_t nIndex, int nLo, int nHi)
{
    return cmd.m_Parms.size() <= nIndex || (cmd.m_Parms[nIndex] >= nLo && cmd.m_Parms[nIndex] <= nHi);
}

// Supplies the value that a parameter left out by the script stands for.
int ParmOr(const CScriptCmd& cmd, std::size_t nIndex, int nDefault)
{
    return cmd.m_Parms.size() > nIndex ? cmd.m_Parms[nIndex] : nDefault;
}

// Null for a document without an image data object, so callers can test once before reading sizes.
const CImageDesc* DescOf(const CQuenMarkDocData& doc)
{
    return doc.m_pImageData ? &doc.m_pImageData->m_Desc : nullptr;
}

// Two documents that both lack a description count as equal; if just one lacks it, they differ.
bool SameGeometry(const CQuenMarkDocData& a, const CQuenMarkDocData& b)
{
    const CImageDesc* pA = DescOf(a);
    const CImageDesc* pB = DescOf(b);
    if (pA == nullptr || pB == nullptr)
        return pA == pB;
    return pA->m_nWidth == pB->m_nWidth && pA->m_nHeight == pB->m_nHeight && pA->m_nChannels == pB->m_nChannels &&
           pA->m_nBits == pB->m_nBits && pA->m_nBayerPattern == pB->m_nBayerPattern;
}

}  // namespace

// Filters the list only when the base is a dark frame or flat field; for a normal base it is left
// whole and the result is true. False means something was removed, and the list is already
// shortened by then. Callers decide whether that is an error.
bool CScriptProcessor::KeepSameGeometry(const CQuenMarkDocData& base, std::vector<CQuenMarkDocData*>& docs) const
{
    if (docs.empty() || !IsCalibrationFrame(base))
        return true;
    // remove_if keeps the order of the rest. The base always matches itself, so it stays if it was
    // in the list.
    const auto it = std::remove_if(docs.begin(), docs.end(),
                                   [&](const CQuenMarkDocData* pDoc) { return !SameGeometry(base, *pDoc); });
    const bool bNoneRemoved = it == docs.end();
    docs.erase(it, docs.end());
    return bNoneRemoved;
}

bool CScriptProcessor::PostOperation(CQuenMarkDocData* pDoc, int nCode)
{
    // State and count are set before the request is posted, because the GUI thread may answer
    // before this function returns. True means the operation was requested, not that it has
    // succeeded.
    m_nState = ScriptWaitingGUI;
    m_nPendingRequests = 1;
    m_host.PostRequest(tScriptRequest::Operation, pDoc, nCode, {});
    return true;
}

// Replaces the operand's text with a full directory path that ends in '/'. A source directory has
// to exist already, while a destination is created when needed.
bool CScriptProcessor::ResolveRelativeDirectory(COperand& op, bool bSource)
{
    const std::filesystem::path dir = ResolvePath(op.m_strValue);
    std::string strDir = PathToUtf8(dir);
    // Validation leaves the disk and the operand alone, since the directory may come into being
    // only during the run.
    if (Validating())
        return true;
    std::error_code ec;
    if (bSource) {
        if (!Error(NormalizeDirPath(strDir), "Source image directory \"" + strDir + "\" does not exist"))
            return false;
    } else {
        // Missing parent folders are created as well. Success is judged by looking again for the
        // directory, because create_directories also returns false when there was nothing to
        // create.
        if (!std::filesystem::is_directory(dir, ec)) {
            std::filesystem::create_directories(dir, ec);
            if (!Error(std::filesystem::is_directory(dir, ec), "Unable to create directory \"" + strDir + "\""))
                return false;
        }
        NormalizeDirPath(strDir);
    }
    // With the '/' at the end, a file name can be appended directly.
    if (strDir.empty() || strDir.back() != '/')
        strDir += '/';
    op.m_strValue = strDir;
    return true;
}

bool CScriptProcessor::Calibrate()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    // A result identifier selects the form for one image, with a source and a reference. Without
    // one, the single operand is the reference and all open images are to be calibrated.
    const bool bResult = cmd.GetResultIDCount() == 1;
    if (!CheckResultCount(0, 1) || !Error(cmd.m_OperandTexts.size() == (bResult ? 2u : 1u), "Invalid operands") ||
        !Error(cmd.m_Parms.size() <= 2, "Unexpected parameters"))
        return false;
    cmd.m_nKind = 1;
    if (!ResolveOperands(true, 0x1111, false, false))
        return false;
    CQuenMarkDocData* pDoc = PopOperandDoc(cmd);
    if (!Error(ParmIn(cmd, 0, 0, 1), "Invalid parameter (close source)") ||
        !Error(ParmIn(cmd, 1, 0, 1), "Invalid parameter (linear stretch)"))
        return false;
    if (Validating()) {
        if (bResult)
            BindResultsToScratch();
        else
            Note("Commands to calibrate all open images using the specified parameters will be inserted here");
        return true;
    }
    const int nGroup = m_host.GetGroupId(*pDoc);
    // One operand was taken off above, so the front is now the other image of the pair. The
    // comparison is made only in the form with a result, where a second operand exists.
    if (bResult && !Error(m_host.GetGroupId(*cmd.m_Operands.front().m_pDoc) == nGroup,
                          "Source and reference images are not in the same image group"))
        return false;
    if (!Error(!IsSpecialGroup(nGroup), "Cannot calibrate to dark frame or flat field images"))
        return false;
    return PostOperation(pDoc, ScriptOpnCalibrate);
}

bool CScriptProcessor::CaptureDisplay()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(1, 1) || !Error(cmd.m_OperandTexts.size() == 1, "Invalid operands") ||
        !Error(cmd.m_Parms.empty(), "Unexpected parameters") || !ResolveOperands(true, 0x1, false, false))
        return false;
    CQuenMarkDocData* pDoc = PopOperandDoc(cmd);
    if (Validating()) {
        BindResultsToScratch();
        return true;
    }
    if (!Error(!IsCalibrationFrame(*pDoc), "Cannot capture the display of dark frame or flat field images"))
        return false;
    // The same condition as the command's own launch, asked of the GUI.
    if (m_host.EnsureImageData(*pDoc) && m_host.IsDisplayAdjusted(*pDoc))
        return PostOperation(pDoc, ScriptOpnCaptureDisplay);
    // No adjusted display means nothing to capture. The command still succeeds, but no operation
    // is posted.
    Note("No display control in effect -- skipping command");
    return true;
}

bool CScriptProcessor::Combine()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    const std::size_t nParms = cmd.m_Parms.size();
    // The third parameter brings weights with it, and the operand list then holds numbers beside
    // the images. That is why the minimum count rises from 1 to 2.
    const bool bWeights = nParms == 3;
    if (!CheckResultCount(1, 1) || !Error(nParms <= 3, "Unexpected parameters") ||
        !Error(cmd.m_OperandTexts.size() >= (bWeights ? 2u : 1u), "Invalid operands") ||
        !ResolveOperands(true, bWeights ? 0x5153 : 0x1113, false, bWeights))
        return false;
    // A single source, with or without its weight, stands for a whole group; more sources form an
    // explicit list.
    const bool bGroupForm = cmd.m_OperandTexts.size() == 1 || (cmd.m_OperandTexts.size() == 2 && bWeights);
    const std::string& strID = cmd.m_strResultIDs[0];
    // Without parameters this is -1, which matches none of the special cases below.
    const int nFunction = ParmOr(cmd, 0, -1);
    const char* const kTwoSources = "'Difference' and 'Absolute difference' operations require exactly 2 source images";
    // As the messages show, 6 and 7 are the two differences and 8 is the overlay. None of them can
    // be applied to a group, and the differences need exactly two sources.
    if (nParms > 0) {
        if (!Error(nFunction >= 0 && nFunction <= 8, "Invalid function selection") ||
            !Error(
                !bGroupForm || nFunction <= 5,
                "'Difference', 'Absolute difference' and 'Overlay' operations are not available for bulk operation") ||
            !Error((nFunction != 6 && nFunction != 7) || cmd.m_Operands.size() == 2, kTwoSources))
            return false;
    }
    if (nParms > 1) {
        if (!Error(ParmIn(cmd, 1, 0, 1), "Invalid dimension selection") ||
            !Error(nFunction != 8 || cmd.m_Parms[1] != 1, "Parameters 'Overlay' and 'Intersection' are incompatible"))
            return false;
    }
    if (bWeights) {
        if (!Error(ParmIn(cmd, 2, 0, 1), "Invalid weighting selection") ||
            !Error(cmd.m_NumOperands.size() == cmd.m_Operands.size(),
                   "The number of weights does not match the number of source images"))
            return false;
        // The sum matters only for relative weights. The weights 1 and -1 add to 0 and are refused
        // when the third parameter is 1, but accepted when it is 0.
        double dSum = 0.0;
        for (const double w : cmd.m_NumOperands) {
            // Negative weights are allowed, as the limits apply to the absolute value; a weight of
            // 0 is too small.
            if (!Error(std::fabs(w) >= 0.0001 && std::fabs(w) <= 10000.0,
                       "Weight too large or small: " + FormatFixed(w, 6)))
                return false;
            dSum += w;
        }
        if (!Error(cmd.m_Parms[2] != 0 || std::fabs(dSum) >= 0.0001,
                   "Weights for relative weight scaling must not add to less than .0001 in absolute value"))
            return false;
    }
    // A difference given without a dimension selection gets 1, the intersection, written into the
    // command itself so that the operation finds it there.
    if (nParms == 1 && (nFunction == 6 || nFunction == 7))
        cmd.m_Parms.push_back(1);
    if (Validating()) {
        BindResultsToScratch();
        return true;
    }

    if (bGroupForm) {
        // Copied because the list entry is erased next; the list is then refilled with the members
        // of the group.
        const COperand first = cmd.m_Operands.front();
        cmd.m_Operands.erase(cmd.m_Operands.begin());
        CQuenMarkDocData* pBase = first.m_pDoc;
        std::vector<CQuenMarkDocData*> docs;
        // Given by name, the group has no base image of its own, so its first open member serves
        // as one. For special images that choice would be arbitrary, which is why members of
        // differing geometry are an error here.
        if (pBase == nullptr) {
            const int nGroup = m_host.FindGroup(first.m_strValue);
            if (!Error(nGroup >= 0, "Invalid image ID or group name"))
                return false;
            docs = m_host.CollectDocuments(nullptr, nGroup);
            if (!Error(!docs.empty(), "Group \"" + first.m_strValue + "\" has no open members"))
                return false;
            pBase = docs.front();
            if (!Error(KeepSameGeometry(*pBase, docs),
                       "To combine special images, specify one image as the base image"))
                return false;
        } else {
            // Here the script chose the base itself, so members that do not fit it are simply left
            // out and the result of KeepSameGeometry is not needed. The base is added if the
            // collected list lacks it.
            docs = m_host.CollectDocuments(nullptr, m_host.GetGroupId(*pBase));
            if (std::find(docs.begin(), docs.end(), pBase) == docs.end())
                docs.insert(docs.begin(), pBase);
            KeepSameGeometry(*pBase, docs);
        }
        if (docs.size() > 1) {
            // The one weight applies to each member, so it is saved before the list is cleared:
            // 0.5 with three members becomes 0.5, 0.5, 0.5. Weights and operands have to stay
            // equal in number and order.
            const double dWeight = cmd.m_NumOperands.empty() ? 0.0 : cmd.m_NumOperands.front();
            cmd.m_NumOperands.clear();
            for (CQuenMarkDocData* pDoc : docs) {
                cmd.m_Operands.push_back({"-1", pDoc, {}});
                if (bWeights)
                    cmd.m_NumOperands.push_back(dWeight);
            }
            return PostOperation(pBase, ScriptOpnCombine);
        }
        // One image has nothing to be combined with, so no operation runs and the result
        // identifier becomes a further name for that image.
        Note((IsCalibrationFrame(*pBase)
                  ? "No other compatible special images; adding " + strID + " to base image's ID list"
                  : "Group has only one member; adding " + strID + " to that member's ID list"));
        AddIDToDocRecord(pBase, strID);
        return true;
    }

    CQuenMarkDocData* pFirst = cmd.m_Operands.front().m_pDoc;
    // Each image's group is asked of the GUI thread once, however often the
    // image is named.
    std::unordered_map<const CQuenMarkDocData*, int> groups;
    const int nGroup = m_host.GetGroupId(*pFirst);
    groups.emplace(pFirst, nGroup);
    for (const COperand& op : cmd.m_Operands) {
        // The 0 is a placeholder that is overwritten at once for an image not seen before.
        auto [it, bNew] = groups.try_emplace(op.m_pDoc, 0);
        if (bNew)
            it->second = m_host.GetGroupId(*op.m_pDoc);
        if (!Error(it->second == nGroup, "Source images are not all in the same image group"))
            return false;
    }
    // With weights, repeated images are kept: each mention has its own weight, and dropping one
    // would shift the pairing by position.
    if (!bWeights) {
        // A source named again later in the list counts once, at its last place.
        std::unordered_map<const CQuenMarkDocData*, std::size_t> last;
        // Later mentions overwrite earlier ones. For A, B, A the map holds A at 2 and B at 1, so
        // the kept list is B, A.
        for (std::size_t i = 0; i < cmd.m_Operands.size(); ++i)
            last[cmd.m_Operands[i].m_pDoc] = i;
        std::deque<COperand> kept;
        for (std::size_t i = 0; i < cmd.m_Operands.size(); ++i)
            if (last[cmd.m_Operands[i].m_pDoc] == i)
                kept.push_back(std::move(cmd.m_Operands[i]));
        cmd.m_Operands = std::move(kept);
    }
    // Taken again because the front may have changed: after A, B, A has become B, A, the base is
    // B.
    pFirst = cmd.m_Operands.front().m_pDoc;
    std::vector<CQuenMarkDocData*> docs;
    for (const COperand& op : cmd.m_Operands)
        docs.push_back(op.m_pDoc);
    // The check works on a separate list, so the command's operands are not filtered. A special
    // image that does not fit was named explicitly here, and that is an error.
    if (!Error(KeepSameGeometry(*pFirst, docs),
               "Combining special images (dark frames or flat fields) but specified images are not compatible"))
        return false;
    // Repeats the earlier check, as removing duplicates may have lowered the count. The difference
    // of A and A passed with two operands but has one left now.
    if (nParms > 0 && !Error((nFunction != 6 && nFunction != 7) || cmd.m_Operands.size() == 2, kTwoSources))
        return false;
    if (cmd.m_Operands.size() > 1)
        return PostOperation(pFirst, ScriptOpnCombine);
    // Reached when the script named a single image over and over; the result is that image under
    // one more identifier.
    Note("All source images are the same (\"" + DocName(*pFirst) + "\"); adding " + strID + " to this ID list");
    AddIDToDocRecord(pFirst, strID);
    return true;
}

bool CScriptProcessor::CropPad()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    // With a result identifier the command handles one image, optionally with a reference. Without
    // one, the operand stands for a group, given by one of its images or by name.
    const bool bResult = cmd.GetResultIDCount() == 1;
    if (!Error(cmd.m_Parms.size() <= 2, "Unexpected parameters") || !CheckResultCount(0, 1) ||
        !Error(!cmd.m_OperandTexts.empty(), "Invalid operands") ||
        !Error(bResult || cmd.m_OperandTexts.size() == 1, "Group CropPad takes only 1 operand") ||
        !ResolveOperands(true, 0x13, false, false))
        return false;
    // The first operand is copied and removed, so whatever is left in the list is the reference.
    const COperand first = cmd.m_Operands.front();
    cmd.m_Operands.erase(cmd.m_Operands.begin());
    const int nMode = ParmOr(cmd, 0, 0);
    if (!Error(nMode <= 6, "Invalid Crop/Pad operation"))
        return false;
    CQuenMarkDocData* pDoc = first.m_pDoc;
    if (bResult) {
        if (!Error(pDoc != nullptr, "Invalid image ID: " + first.m_strText))
            return false;
        const bool bRef = !cmd.m_Operands.empty();
        // These checks need the real images and groups, which exist only in the run.
        if (!Validating()) {
            if (!Error(!IsCalibrationFrame(*pDoc), "Cannot crop/pad dark frame or flat field images"))
                return false;
            if (bRef && !Error(cmd.m_Operands.front().m_pDoc != nullptr &&
                                   m_host.GetGroupId(*cmd.m_Operands.front().m_pDoc) == m_host.GetGroupId(*pDoc),
                               "Source and reference images are not in the same image group"))
                return false;
        }
        // Mode 0 suits either case. With a reference, modes 1, 2, 3 and 6 are possible; without
        // one, 4, 5 and 6. Mode 2 without a reference is therefore a conflict.
        const bool bModeOk = nMode == 0 || (bRef ? (nMode <= 3 || nMode == 6) : nMode >= 4);
        if (!Error(bModeOk, "Parameter/operands conflict"))
            return false;
    } else if (pDoc == nullptr) {
        // Modes 1 to 3 need a particular image, which a group name does not supply. If the group
        // was given by an image, this limit does not apply.
        if (!Error(nMode == 0 || nMode >= 4, "Only trim or group-target crop/pad operations (0, 4, 5, 6) can be "
                                             "selected when the group is specified by name"))
            return false;
        if (!Validating()) {
            const int nGroup = m_host.FindGroup(first.m_strValue);
            if (!Error(nGroup >= 0, "Invalid image ID or group name"))
                return false;
            const auto docs = m_host.CollectDocuments(nullptr, nGroup);
            if (!Error(!docs.empty(), "Group \"" + first.m_strValue + "\" has no open members"))
                return false;
            // An operation is posted on a document, so the first open member represents the group.
            pDoc = docs.front();
        }
    }
    cmd.m_nKind = 1;
    if (!Error(ParmIn(cmd, 1, 0, 1), "Invalid 2nd parameter (close source)"))
        return false;
    if (Validating()) {
        if (bResult)
            BindResultsToScratch();
        else
            Note("Commands to crop/pad all group images using the specified parameters will be inserted here");
        return true;
    }
    return PostOperation(pDoc, ScriptOpnCropPad);
}

bool CScriptProcessor::LocateStars()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_OperandTexts.size() == 1, "Invalid operands") ||
        !Error(cmd.m_Parms.size() <= 1, "Unexpected parameters") || !ResolveOperands(false, 0x1111, false, false))
        return false;
    if (Validating())
        return Error(ParmIn(cmd, 0, 0, 1), "Invalid parameter");
    CQuenMarkDocData* pDoc = PopOperandDoc(cmd);
    // Without a document there is nothing to search, and the script goes on.
    if (pDoc == nullptr)
        return true;
    // A special image is skipped with a note and is not an error, so a script that runs through
    // mixed images is not stopped by it.
    if (IsCalibrationFrame(*pDoc)) {
        Note("Cannot locate stars of dark frame or flat field images - skipping command");
        return true;
    }
    return PostOperation(pDoc, ScriptOpnLocateStars);
}

bool CScriptProcessor::Mask()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(0, 0) || !Error(cmd.m_OperandTexts.size() == 2, "Invalid operands") ||
        !Error(cmd.m_Parms.empty(), "Unexpected parameters") || !ResolveOperands(true, 0x11, true, false))
        return false;
    if (Validating())
        return true;
    // The order of these two calls matters: the first document gives its mask and the second
    // receives it.
    CQuenMarkDocData* pMask = PopOperandDoc(cmd);
    CQuenMarkDocData* pTarget = PopOperandDoc(cmd);
    // _NONE stands for the processor's scratch document, which is no image.
    const CQuenMarkDocData* pNone = m_pScratchDoc.get();
    if (pMask == nullptr || pTarget == nullptr || pMask == pNone || pTarget == pNone) {
        Note("No image for mask or target -- skipping command");
        return true;
    }
    // The documents belong to the GUI thread: the mask is compared and
    // copied there, and the outcome is logged here. The note is shared, so a
    // job still running when a stop gives up on it writes into its own copy.
    auto pNote = std::make_shared<std::string>();
    const bool bDone = m_host.RunOnGuiThread([pMask, pTarget, pNote] {
        // An image without pixels has no size to match.
        const auto hasMx = [](const CQuenMarkDocData* pDoc) { return pDoc->m_pImageData && pDoc->m_pImageData->m_pMx; };
        // The pixel objects are tested first, as the sizes are read through the image data. Width
        // and height have to agree; the number of channels plays no part.
        if (!hasMx(pMask) || !hasMx(pTarget) || DescOf(*pMask)->m_nWidth != DescOf(*pTarget)->m_nWidth ||
            DescOf(*pMask)->m_nHeight != DescOf(*pTarget)->m_nHeight) {
            *pNote = "Dimension mismatch";
            return;
        }
        const CMask& from = pMask->m_pImageData->m_pMx->m_CropMask;
        CMask& to = pTarget->m_pImageData->m_pMx->m_CropMask;
        const tImageRect& a = from.m_rcBounds;
        const tImageRect& b = to.m_rcBounds;
        if (a.nFirstRow == b.nFirstRow && a.nFirstCol == b.nFirstCol && a.nEndRow == b.nEndRow &&
            a.nEndCol == b.nEndCol) {
            *pNote = "Image already has same mask";
            return;
        }
        // The whole mask is copied, spans with bounds, so that the target's
        // mask stays consistent; both images have the same size.
        to = from;
        // Statistics and stars were worked out under the old mask, so they are discarded along
        // with it: the statistics are marked as not done, the stars cleared and their mask
        // emptied. The image then counts as modified.
        pTarget->m_pImageData->m_bStatsDone = false;
        pTarget->ClearStars();
        pTarget->m_pImageData->m_StarsMask.InitEmpty(0, 0);
        pTarget->m_pImageData->m_StarsMask.SaveBackup(false);
        pTarget->SetImageModified(true, ModifiedMetrics, false);
        *pNote = "Mask applied";
    });
    // The note is read only when the job is known to have finished. Otherwise the GUI thread might
    // still be writing to it.
    if (bDone && !pNote->empty())
        Note(*pNote);
    return true;
}

bool CScriptProcessor::Merge()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(1, 1) || !Error(cmd.m_OperandTexts.size() == 3, "Invalid operands") ||
        !Error(cmd.m_Parms.empty(), "Unexpected parameters") || !ResolveOperands(true, 0x111, true, false))
        return false;
    if (Validating()) {
        // In this pass results are bound to the scratch document, which also stands for _NONE, so
        // the pointers cannot tell them apart. The text of the operands can.
        const bool bAny = std::any_of(cmd.m_OperandTexts.begin(), cmd.m_OperandTexts.end(),
                                      [](const std::string& text) { return text != "_NONE"; });
        if (!Error(bAny, "At least one image ID is required"))
            return false;
        BindResultsToScratch();
        return true;
    }
    CQuenMarkDocData* pFirst = nullptr;
    int nGroup = -1;
    for (COperand& op : cmd.m_Operands) {
        // An unused place becomes null but is not removed, so the other operands keep their
        // positions among the three.
        if (op.m_pDoc == m_pScratchDoc.get()) {
            op.m_pDoc = nullptr;
            continue;
        }
        // The first real image sets the group that the others have to share, and the operation is
        // posted on it.
        if (pFirst == nullptr) {
            pFirst = op.m_pDoc;
            nGroup = m_host.GetGroupId(*pFirst);
        } else if (!Error(m_host.GetGroupId(*op.m_pDoc) == nGroup, "Source images are not in the same image group")) {
            return false;
        }
    }
    // nGroup has a value only once an image was found, so the test for pFirst has to come first.
    if (!Error(pFirst != nullptr, "At least one image ID is required") ||
        !Error(!IsSpecialGroup(nGroup), "Cannot merge dark frame or flat field images"))
        return false;
    return PostOperation(pFirst, ScriptOpnMerge);
}

bool CScriptProcessor::Preprocess()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    const bool bResult = cmd.GetResultIDCount() == 1;
    const std::size_t nOps = cmd.m_OperandTexts.size();
    // There are three forms: a result with a source and a field image; a lone field image that
    // applies to all open images; and a source directory, a field image and optionally a
    // destination directory.
    const bool bDirForm = !bResult && nOps >= 2;
    if (!CheckResultCount(0, 1) || !Error(cmd.m_Parms.size() <= (bDirForm ? 2u : 1u), "Unexpected parameters") ||
        !Error(bResult ? nOps == 2 : nOps >= 1 && nOps <= 3, "Invalid operands"))
        return false;
    CQuenMarkDocData* pCal = nullptr;
    if (bResult) {
        if (!ResolveOperands(true, 0x11, false, false))
            return false;
        // The field image comes last in this form and is taken off, which leaves just the source
        // in the list.
        pCal = cmd.m_Operands.back().m_pDoc;
        cmd.m_Operands.pop_back();
    } else if (!bDirForm) {
        if (!ResolveOperands(true, 0x1, false, false))
            return false;
        pCal = cmd.m_Operands.front().m_pDoc;
    } else {
        // The operands may be indexed only after ResolveOperands has succeeded, which the order of
        // the || guarantees. The source directory must exist, while the destination may be
        // created.
        if (!ResolveOperands(true, 0x212, false, false) || !ResolveRelativeDirectory(cmd.m_Operands[0], true) ||
            (cmd.m_Operands.size() > 2 && !ResolveRelativeDirectory(cmd.m_Operands[2], false)))
            return false;
        pCal = cmd.m_Operands[1].m_pDoc;
    }
    // The first parameter changes its meaning with the form, hence the two messages. The second
    // one needs a destination, because closing the results is accepted only when they have a
    // directory to go to.
    if (!Error(ParmIn(cmd, 0, 0, 1),
               bDirForm ? "Invalid include-subfolders selection" : "Invalid close-source selection") ||
        !Error(ParmIn(cmd, 1, 0, 1), "Invalid close-preprocessed selection") ||
        !Error(ParmOr(cmd, 1, 0) == 0 || nOps == 3, "Closing the preprocessed images needs a destination directory"))
        return false;
    if (Validating()) {
        if (bResult)
            BindResultsToScratch();
        else
            Note("Commands to preprocess all open images or all images from the source directory using the specified "
                 "parameters will be inserted here");
        return true;
    }
    // The reverse of the check in the other routines: here a dark frame or flat field is required.
    // The operation is posted on that image, not on the source.
    if (!Error(IsCalibrationFrame(*pCal), "Field image must be specified as dark frame or flat field"))
        return false;
    return PostOperation(pCal, ScriptOpnPreprocess);
}

bool CScriptProcessor::Register()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    // With a result, one image is registered to a reference. Without one, the images of a source
    // directory are, and up to three more parameters are allowed.
    const bool bResult = cmd.GetResultIDCount() == 1;
    const std::size_t nOps = cmd.m_OperandTexts.size();
    if (!CheckResultCount(0, 1) || !Error(cmd.m_Parms.size() <= (bResult ? 6u : 9u), "Unexpected parameters") ||
        !Error(bResult ? nOps == 2 : nOps == 2 || nOps == 3, "Invalid operands"))
        return false;
    CQuenMarkDocData* pImage = nullptr;
    if (bResult) {
        if (!ResolveOperands(true, 0x31, false, false))
            return false;
        pImage = PopOperandDoc(cmd);
        if (!Validating() && !Error(!IsCalibrationFrame(*pImage), "Cannot register dark frame or flat field images"))
            return false;
    } else if (!ResolveOperands(true, 0x232, false, false) || !ResolveRelativeDirectory(cmd.m_Operands[0], true) ||
               (cmd.m_Operands.size() > 2 && !ResolveRelativeDirectory(cmd.m_Operands[2], false))) {
        return false;
    }
    // A reference into the operand list, not a copy, so that a document found for a group name
    // below reaches the operation with the command.
    COperand& ref = bResult ? cmd.m_Operands[0] : cmd.m_Operands[1];
    // Has to be recorded now. Once a group name has been replaced by its first member, ref.m_pDoc
    // no longer tells how the script named the reference, and the dimension check below depends on
    // that.
    const bool bRefByImage = ref.m_pDoc != nullptr;
    if (!Validating()) {
        const char* const kSpecial = "Cannot register images into the 'Dark frames' or 'Flat fields' groups";
        if (bRefByImage) {
            if (!Error(!IsSpecialGroup(m_host.GetGroupId(*ref.m_pDoc)), kSpecial))
                return false;
        } else {
            const int nGroup = m_host.FindGroup(ref.m_strValue);
            // A group that was not found passes the first check on purpose and fails the second,
            // so it gets the message that fits.
            if (!Error(nGroup < 0 || !IsSpecialGroup(nGroup), kSpecial) ||
                !Error(nGroup >= 0, "Invalid image ID or group name"))
                return false;
            const auto docs = m_host.CollectDocuments(nullptr, nGroup);
            if (!Error(!docs.empty(), "Group \"" + ref.m_strValue + "\" has no open members"))
                return false;
            ref.m_pDoc = docs.front();
        }
    }
    // Closing the registered images or releasing their data is accepted only when a destination
    // directory was given.
    const bool bDest = !bResult && nOps == 3;
    // Parameters left out count as 0. The sixth has two meanings: it closes the source when there
    // is a result, and the registered images otherwise. With two operands and no result, a 1 there
    // is refused.
    if (!Error(ParmIn(cmd, 0, 0, 1), "Invalid registration function selection") ||
        !Error(ParmIn(cmd, 1, 0, 2), "Invalid interpolation function selection") ||
        !Error(ParmIn(cmd, 2, 0, 2), "Invalid noise compensation selection") ||
        !Error(ParmIn(cmd, 3, 0, 1), "Invalid ignore-previous selection") ||
        !Error(ParmIn(cmd, 4, 0, 3), "Invalid dimension specification") ||
        !Error(ParmOr(cmd, 4, 0) == 0 || bRefByImage,
               "Dimension parameter can only be 0 when the reference group is specified by name") ||
        !Error(ParmIn(cmd, 5, 0, 1), "Invalid close-source or close-registered selection") ||
        !Error(bResult || ParmOr(cmd, 5, 0) == 0 || bDest, "Invalid close-registered selection") ||
        !Error(ParmIn(cmd, 6, 0, 1) && (ParmOr(cmd, 6, 0) == 0 || bDest), "Invalid release-image-data selection") ||
        !Error(ParmIn(cmd, 7, 0, 1), "Invalid include-subfolders selection") ||
        !Error(ParmIn(cmd, 8, 0, 1), "Invalid use reference group raw parameters selection"))
        return false;
    if (Validating()) {
        if (bResult)
            BindResultsToScratch();
        else
            Note("Commands to register all images from the source directory using the specified parameters will be "
                 "inserted here");
        return true;
    }
    if (bResult) {
        // An image already in the reference's group needs no operation; the result identifier is
        // added to the image's existing ones.
        if (m_host.GetGroupId(*pImage) == m_host.GetGroupId(*ref.m_pDoc)) {
            const std::string& strID = cmd.m_strResultIDs[0];
            Note("Source image is already registered to this group; adding " + strID + " to the ID set for \"" +
                 DocName(*pImage) + "\"");
            AddIDToDocRecord(pImage, strID);
            return true;
        }
        return PostOperation(pImage, ScriptOpnRegister);
    }
    // A directory has no open source document to post on, so the reference image takes that role.
    return PostOperation(ref.m_pDoc, ScriptOpnRegister);
}

bool CScriptProcessor::RotateFlip()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    if (!CheckResultCount(1, 1) || !Error(cmd.m_Parms.size() <= 2, "Unexpected parameters") ||
        !Error(cmd.m_OperandTexts.size() == 1, "Invalid operands") || !ResolveOperands(true, 0x1, false, false))
        return false;
    CQuenMarkDocData* pDoc = PopOperandDoc(cmd);
    if (!Error(ParmIn(cmd, 0, 0, 3), "Invalid angle parameter") ||
        !Error(ParmIn(cmd, 1, 0, 1), "Invalid flip parameter"))
        return false;
    // A missing parameter counts as 0, so the operation runs only if an angle or a flip was really
    // asked for.
    if (ParmOr(cmd, 0, 0) != 0 || ParmOr(cmd, 1, 0) != 0) {
        if (Validating()) {
            BindResultsToScratch();
            return true;
        }
        // Refused only for an actual change; giving a dark frame another identifier through the
        // path below remains possible.
        if (!Error(!IsCalibrationFrame(*pDoc), "Cannot rotate or flip a dark frame or flat field image"))
            return false;
        return PostOperation(pDoc, ScriptOpnRotateFlip);
    }
    // With nothing to turn, the result is the source image itself under a further identifier, and
    // no new document arises.
    const std::string& strID = cmd.m_strResultIDs[0];
    Note("No rotation or flip requested; adding " + strID + " to this ID list");
    if (Validating())
        BindResultsToScratch();
    else
        AddIDToDocRecord(pDoc, strID);
    return true;
}

bool CScriptProcessor::Split()
{
    CScriptCmd& cmd = *m_pCurrentCmd;
    // Each of the three identifiers receives one result, so fewer or more are refused before
    // anything is resolved.
    if (!CheckResultCount(3, 3) || !Error(cmd.m_OperandTexts.size() == 1, "Invalid operands") ||
        !Error(cmd.m_Parms.size() <= 1, "Unexpected parameters") || !ResolveOperands(true, 0x1111, false, false) ||
        !Error(ParmIn(cmd, 0, 0, 1), "Invalid parameter"))
        return false;
    CQuenMarkDocData* pDoc = PopOperandDoc(cmd);
    if (Validating()) {
        BindResultsToScratch();
        return true;
    }
    // Three channels can be split directly, and a single-channel image only if it is raw Bayer
    // data. A document without image data has no description and fails the same check.
    const CImageDesc* pDesc = DescOf(*pDoc);
    if (!Error(pDesc != nullptr && (pDesc->m_nChannels == 3 || IsBayerImage(*pDesc)),
               "Cannot split a non-raw greyscale image") ||
        !Error(!IsCalibrationFrame(*pDoc), "Cannot split dark frame or flat field images"))
        return false;
    return PostOperation(pDoc, ScriptOpnSplit);
}
