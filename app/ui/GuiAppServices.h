#pragma once

#include "app/GuiHandOver.h"
#include "app/MessageBoxModel.h"
#include "platform/AppSeam.h"
#include "platform/MessageBoxes.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

class wxWindow;
class CMainFrame;

// The application's services as every thread calls them. Message boxes,
// status text and progress are GUI work: called on another thread they are
// handed to the GUI thread (a box's caller waits for its answer, status and
// progress do not wait), so that no window is ever touched off the GUI
// thread. Progress is coalesced: however many threads report, only the
// latest value waits for the GUI thread, in one request.
//
// It is the program's one message-box service: the application installs it
// (CMessageBoxesInstall) so that every window's boxes come here too. With
// QUENMARK_UNATTENDED set (to anything but "" or "0"), read once when the
// service starts, a box is not shown: its text goes to standard error and
// the call answers the box's default.
class CGuiAppServices : public IAppServices, public IMessageBoxes {
public:
    struct tHooks {
        std::function<const tCoreSettings&()> settings;
        std::function<CMainFrame*()> frame;  // null while there is none
        std::function<tBoxScriptState()> scriptState;
        std::function<bool()> operationIdle;
        std::function<void(unsigned nContext)> help;    // the Help button
        std::function<void(bool bWait)> stopCachePass;  // the display-cache thread's pass
        std::function<void()> noToAll;                  // a box was ended by No to all
        // Every failure box (exclamation icon, OK or OK/Cancel), whether it
        // is shown or not: a script's log tells the reason of its failed
        // request. Called on the GUI thread.
        std::function<void(const std::string& strCaption, const std::string& strText)> failure;
    };

    CGuiAppServices(CGuiHandOver& handOver, tHooks hooks);

    const tCoreSettings& Settings() const override { return m_Hooks.settings(); }
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                      unsigned nHelpId = 0) override;
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                   unsigned nHelpId = 0) override
    {
        return AppMessageBox(strText, strCaption, nFlags, nHelpId);
    }
    bool IsScriptRunning() const override;
    bool IsOperationIdle() const override { return !m_Hooks.operationIdle || m_Hooks.operationIdle(); }
    void SetProgress(long nValue, long nTotal, bool bPercent) override;
    void SetStatusText(const std::string& strText) override;
    void EndProgress() override;
    void StopDisplayCachePass(bool bWait) override
    {
        if (m_Hooks.stopCachePass)
            m_Hooks.stopCachePass(bWait);
    }

    // Whether the last box shown was ended by No to all.
    bool LastNoToAll() const { return m_bLastNoToAll; }
    // Whether boxes are answered without showing them (QUENMARK_UNATTENDED;
    // tests set it). The script thread and the start-up follow the same.
    bool Unattended() const { return m_bUnattended; }
    void SetUnattended(bool bUnattended) { m_bUnattended = bUnattended; }
    // Boxes wait for the user only this long (tests of the auto-close).
    void SetAutoCloseMs(int nMs) { m_nAutoCloseMs = nMs; }

private:
    int ShowBox(const std::string& strText, const std::string& strCaption, unsigned nFlags, unsigned nHelpId);
    void DeliverProgress();

    CGuiHandOver& m_HandOver;
    tHooks m_Hooks;
    bool m_bUnattended = false;
    bool m_bLastNoToAll = false;
    int m_nAutoCloseMs = kBoxAutoCloseMs;

    struct tProgress {
        long nValue = 0;
        long nTotal = 0;
        bool bPercent = false;
    };
    std::mutex m_ProgressMutex;
    std::optional<tProgress> m_PendingProgress;  // waits for the GUI thread
    bool m_bProgressPosted = false;
};
