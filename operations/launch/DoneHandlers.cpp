/*
 * Settles an operation for one view at its start and at its end. A start callback sets the status
 * text or warns and holds back; a done handler either lets the queue go on through
 * OperationFinished or undoes the operation and empties the queue. A failed result image goes
 * through DiscardResult, while failed stars or a failed map are undone on the image itself. The
 * handlers keep no state of their own: what passes between them lives in the documents' marks, so
 * a mark has to be read before a later step clears it.
 */
#include "operations/launch/DoneHandlers.h"

#include "platform/AppSeam.h"
#include "platform/OpnTable.h"

const char* StartStatusText(tOpnType type, int nCropMode)
{
    // Crop/Pad's trim mode has a status of its own.
    if (type == OpnCropPad && nCropMode == 6)
        return "Trimming image...";
    return OpnDesc(type).szStartStatus;
}

tStarsViewSaved StartStarsView(tStarsView& view, int nStarsViewSetting)
{
    tStarsViewSaved saved;
    saved.nMode = view.nMode;
    // Packs the switches into three bits: red and blue on with green off gives 4 + 1 = 5, which
    // EndStarsView unpacks with the same masks.
    saved.nChannels = (view.bRed ? 4u : 0u) | (view.bGreen ? 2u : 0u) | (view.bBlue ? 1u : 0u);
    view.bRed = view.bGreen = view.bBlue = true;
    view.nMode = nStarsViewSetting == 0 ? SvNormal : nStarsViewSetting == 1 ? SvStars : SvBackground;
    return saved;
}

bool EndStarsView(tStarsView& view, const tStarsViewSaved& saved, bool bViewRevert)
{
    // An unchanged mode leaves the channel switches as they are too, even if the saved bits
    // differ.
    if (!bViewRevert || saved.nMode == view.nMode)
        return false;
    view.nMode = saved.nMode;
    view.bBlue = (saved.nChannels & 1u) != 0;
    view.bGreen = (saved.nChannels & 2u) != 0;
    view.bRed = (saved.nChannels & 4u) != 0;
    return true;
}

void COpnDoneHandlers::DiscardResult(IDoneDoc& result)
{
    // While the main frame closes, neither history nor marks are touched; the frame is just handed
    // over.
    if (m_Host.IsMainFrameClosing()) {
        m_Host.DeferFrameDestruction(result);
        return;
    }
    // The sources come from the result's history record, so they are read before that record is
    // removed. Clearing the mark keeps a failed operation from closing its source images.
    for (IDoneDoc* pSource : m_Host.HistorySources(result))
        if (pSource)
            pSource->Marks().bCloseAfterOpn = false;
    m_Host.RemoveFromHistory(result);
    result.Marks().bInOperation = false;
    result.Marks().bRequired = false;
    m_Host.DestroyFrameLater(result);
}

void COpnDoneHandlers::ClearQueueOnce()
{
    // The three results of a split each report a failure; the first one
    // empties the queue, which is then idle for the others.
    if (!m_Host.IsQueueIdle())
        m_Host.ClearOperationQueue();
}

int COpnDoneHandlers::OnOpnDone(IDoneDoc& result, int nResult, bool bFinish)
{
    const bool bOk = nResult == OpnOk;
    if (!bOk)
        m_Host.EmptyScriptDocs();
    result.SetImageModified(bOk, result.HasMetrics() ? 0x11u : 0x01u);
    if (bOk) {
        if (bFinish)
            m_Host.OperationFinished();
        return nResult;
    }
    DiscardResult(result);
    ClearQueueOnce();
    return nResult;
}

int COpnDoneHandlers::OnCalibrateDone(IDoneDoc& result, int nResult)
{
    if (nResult == OpnFailed) {
        // Read before OnOpnDone runs, because DiscardResult clears bRequired. A required image
        // adds a Cancel button to the box.
        const bool bScriptDoc = result.Marks().bRequired;
        const int n =
            m_Host.AppMessageBox("Image: " + result.Name() + "\n\nInsufficient overlap from which to calibrate",
                                 "Calibrate", bScriptDoc ? 0x1031u : 0x1030u);
        if (n == MbIdCancel)
            m_Host.SetLastGuiResult(3);
    }
    return OnOpnDone(result, nResult, true);
}

int COpnDoneHandlers::OnStarsDone(IDoneDoc& doc, int nResult)
{
    if (nResult == OpnOk) {
        doc.SetImageModified(true, 0x10u);
        m_Host.OperationFinished();
        return nResult;
    }
    // The restore comes after the clearing so that it has the last word on the stars mask.
    doc.ClearStars();
    doc.RestoreStarsBackup();
    ClearQueueOnce();
    return nResult;
}

int COpnDoneHandlers::OnMapDone(IDoneDoc& doc, int nResult, const std::string& strGroupName)
{
    if (nResult == OpnOk) {
        m_Host.OperationFinished();
        return nResult;
    }
    if (nResult == OpnFailed) {
        const bool bScriptDoc = doc.Marks().bRequired;
        std::string strText = "Unable to determine map for registering image \"" + doc.Name() +
                              "\" to reference group \"" + strGroupName +
                              "\".\n\nPlease see Contents > Hints and Suggestions > Troubleshooting Register in the "
                              "QuenMark Help system.";
        if (bScriptDoc)
            strText += "\n\nPress OK to continue, Cancel to quit.";
        if (m_Host.AppMessageBox(strText, "Register", bScriptDoc ? 0x1031u : 0x1030u) == MbIdCancel)
            m_Host.SetLastGuiResult(3);
    }
    doc.ClearRegistration();
    // With a live script thread the close mark stays set, even though the map failed.
    if (!m_Host.IsScriptThreadAlive())
        doc.Marks().bCloseAfterOpn = false;
    ClearQueueOnce();
    return nResult;
}

bool COpnDoneHandlers::OnStepProgress(int nDone, int nTotal)
{
    if (nTotal < 1)
        return false;
    // The remainder puts a full count back to the start: 3 of 10 shows 3, 10 of 10 shows 0. The
    // check above also keeps the divisor from being zero.
    m_Host.SetProgress(nDone % nTotal, nTotal);
    return true;
}

bool COpnDoneHandlers::OnStartRegister(IDoneDoc& result, IDoneDoc& source, const std::vector<IDoneDoc*>& refGroup)
{
    if (!source.HasRegMap()) {
        m_Host.WarningBox("Registration function has not yet been computed for this image", "Register Image");
        if (m_Host.IsMainFrameClosing()) {
            m_Host.DeferFrameDestruction(result);
        } else {
            m_Host.RemoveFromHistory(result);
            m_Host.DestroyFrameLater(result);
        }
        m_Host.ClearOperationQueue();
        return false;
    }
    // The result is still being worked on, so it keeps its mark if it turns up in the group.
    for (IDoneDoc* p : refGroup)
        if (p && p != &result)
            p->Marks().bInOperation = false;
    m_Host.SetOpnStatus(StartStatusText(OpnRegister));
    return true;
}

void COpnDoneHandlers::OnStartCropPad(IDoneDoc* pChosen, int nCropMode)
{
    if (pChosen)
        pChosen->Marks().bInOperation = false;
    m_Host.SetOpnStatus(StartStatusText(OpnCropPad, nCropMode));
}

void COpnDoneHandlers::OnStartBuildRegMap(IDoneDoc& doc)
{
    if (!doc.HasStars()) {
        // The map's worker still runs and reports its failure.
        m_Host.WarningBox("Stars have not yet been located for this image", "Register");
        return;
    }
    m_Host.SetOpnStatus(StartStatusText(OpnBuildRegMap));
}
