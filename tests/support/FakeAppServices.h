#pragma once

#include "platform/AppSeam.h"

#include <mutex>
#include <string>
#include <vector>

// An application for tests: settings that a test may change, and a message
// box that records every message and answers with the box's default answer
// (Yes for Yes/No boxes, OK otherwise) unless the test queued other answers.
class CFakeAppServices : public IAppServices {
public:
    struct tMessage {
        std::string strText;
        std::string strCaption;
        unsigned nFlags = 0;
        unsigned nHelpId = 0;
    };

    tCoreSettings m_Settings;
    bool m_bScriptRunning = false;
    bool m_bOperationRunning = false;

    const tCoreSettings& Settings() const override { return m_Settings; }
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                      unsigned nHelpId = 0) override;
    bool IsScriptRunning() const override { return m_bScriptRunning; }
    bool IsOperationIdle() const override { return !m_bOperationRunning; }
    void SetProgress(long nValue, long nTotal, bool bPercent) override;
    void SetStatusText(const std::string& strText) override;
    void EndProgress() override;
    void StopDisplayCachePass(bool bWait) override;

    // Answers for the next message boxes, used in order before the defaults.
    void QueueAnswer(int nAnswer);

    std::vector<tMessage> Messages() const;
    std::vector<std::string> StatusTexts() const;
    int ProgressCalls() const;
    int StopCachePassCalls() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<tMessage> m_messages;
    std::vector<int> m_answers;
    std::vector<std::string> m_statusTexts;
    int m_nProgressCalls = 0;
    int m_nStopCachePassCalls = 0;
};
