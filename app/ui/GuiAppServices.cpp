/*
 * Carries message boxes, status text and progress from the calling thread to the GUI thread. A box
 * goes through m_HandOver.Call, which brings the answer back to its caller, while status text and
 * progress go through Post. The hooks supply the frame and the script state, and each one called
 * here is tested first, so an unset hook is skipped. Progress from other threads shares one
 * pending value and a posted flag, both guarded by m_ProgressMutex.
 */
#include "app/ui/GuiAppServices.h"

#include "app/ui/MainFrame.h"
#include "app/ui/MessageBoxDlg.h"

#include <cstdlib>
#include <iostream>

CGuiAppServices::CGuiAppServices(CGuiHandOver& handOver, tHooks hooks)
    : m_HandOver(handOver),
      m_Hooks(std::move(hooks)),
      // No box of a batch run waits, whoever asks for it.
      m_bUnattended(IsUnattendedValue(std::getenv("QUENMARK_UNATTENDED")))
{}

bool CGuiAppServices::IsScriptRunning() const
{
    return m_Hooks.scriptState && m_Hooks.scriptState().bScriptThreadAlive;
}

int CGuiAppServices::AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                                   unsigned nHelpId)
{
    const int nDefault = BoxDefaultAnswer(nFlags);
    // Off the GUI thread the box is shown there while this thread waits;
    // during shut-down it answers its default at once.
    return m_HandOver.Call(
        [this, strText, strCaption, nFlags, nHelpId] { return ShowBox(strText, strCaption, nFlags, nHelpId); },
        nDefault);
}

int CGuiAppServices::ShowBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                             unsigned nHelpId)
{
    // Cleared first, so that a box answered without being shown does not keep the No to all of an
    // earlier one.
    m_bLastNoToAll = false;
    const unsigned nButtons = nFlags & MbButtonsMask;
    // Comes before both early returns below, so that suppressed and unattended boxes reach the
    // hook too.
    if (m_Hooks.failure && (nFlags & MbIconMask) == MbIconExclamation && (nButtons == MbOk || nButtons == MbOkCancel))
        m_Hooks.failure(strCaption, strText);
    const tBoxDecision decision =
        DecideAppMessageBox(nFlags, m_Hooks.scriptState ? m_Hooks.scriptState() : tBoxScriptState{});
    if (!decision.bShow)
        return decision.nDefault;
    // Tested after the decision: a box that the script state suppresses returns above and writes
    // nothing to standard error.
    if (m_bUnattended)
        return UnattendedBoxAnswer(strText, strCaption, nFlags, std::cerr);
    tMessageBoxCall call;
    call.strText = strText;
    call.strCaption = strCaption.empty() ? std::string("QuenMark") : strCaption;
    call.nFlags = nFlags;
    call.nHelpId = nHelpId;
    call.bAutoClose = decision.bAutoClose;
    call.nDefault = decision.nDefault;
    call.nAutoCloseMs = m_nAutoCloseMs;
    call.onHelp = m_Hooks.help;
    CMainFrame* pFrame = m_Hooks.frame ? m_Hooks.frame() : nullptr;
    bool bNoToAll = false;
    const int nAnswer = ShowProgramMessageBox(pFrame, call, &bNoToAll);
    m_bLastNoToAll = bNoToAll;
    // The box answers No; the program remembers the rest of the answer.
    if (bNoToAll && m_Hooks.noToAll)
        m_Hooks.noToAll();
    return nAnswer;
}

void CGuiAppServices::SetStatusText(const std::string& strText)
{
    // The text is captured by value because the caller may have returned before this runs.
    m_HandOver.Post([this, strText] {
        if (CMainFrame* pFrame = m_Hooks.frame ? m_Hooks.frame() : nullptr)
            pFrame->SetStatusMessage(strText);
    });
}

void CGuiAppServices::SetProgress(long nValue, long nTotal, bool bPercent)
{
    if (m_HandOver.IsGuiThread()) {
        if (CMainFrame* pFrame = m_Hooks.frame ? m_Hooks.frame() : nullptr)
            pFrame->SetProgress(nValue, nTotal, bPercent);
        return;
    }
    {
        std::lock_guard lock(m_ProgressMutex);
        // The newest value replaces one still waiting. Reports of 10, 20 and 30 made before the
        // GUI thread gets here leave a single request, which delivers 30.
        m_PendingProgress = tProgress{nValue, nTotal, bPercent};
        if (m_bProgressPosted)
            return;
        m_bProgressPosted = true;
    }
    m_HandOver.Post([this] { DeliverProgress(); });
}

void CGuiAppServices::DeliverProgress()
{
    std::optional<tProgress> progress;
    {
        std::lock_guard lock(m_ProgressMutex);
        // The value is taken and the flag cleared under one lock, so a report that comes later
        // posts a new request and is not lost. The frame is called after the lock is released.
        progress.swap(m_PendingProgress);
        m_bProgressPosted = false;
    }
    // EndProgress may have emptied the value after the request was posted.
    if (!progress)
        return;
    if (CMainFrame* pFrame = m_Hooks.frame ? m_Hooks.frame() : nullptr)
        pFrame->SetProgress(progress->nValue, progress->nTotal, progress->bPercent);
}

void CGuiAppServices::EndProgress()
{
    if (!m_HandOver.IsGuiThread()) {
        {
            // Progress still waiting is overtaken by the end.
            std::lock_guard lock(m_ProgressMutex);
            // The posted flag stays set, as its request is still queued; DeliverProgress clears it
            // when it finds no value.
            m_PendingProgress.reset();
        }
        m_HandOver.Post([this] { EndProgress(); });
        return;
    }
    if (CMainFrame* pFrame = m_Hooks.frame ? m_Hooks.frame() : nullptr)
        pFrame->EndProgress();
}
