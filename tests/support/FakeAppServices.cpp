/*
 * Stands in for the application in tests by logging calls and answering message boxes. One mutex
 * guards the logs, the counters and the queued answers, and the getters return copies made under
 * it, so a test may read while another thread calls in.
 */
#include "tests/support/FakeAppServices.h"

int CFakeAppServices::AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                                    unsigned nHelpId)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back({strText, strCaption, nFlags, nHelpId});
    // Queued answers go out oldest first, whatever buttons the box has: after QueueAnswer(7) and
    // QueueAnswer(2), the next two boxes return 7, then 2.
    if (!m_answers.empty()) {
        const int nAnswer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return nAnswer;
    }
    // Masking keeps other bits of nFlags from hiding a Yes/No box, which would then answer OK.
    const unsigned nButtons = nFlags & MbButtonsMask;
    return (nButtons == MbYesNo || nButtons == MbYesNoCancel || nButtons == MbYesNoCancelNoToAll) ? MbIdYes : MbIdOk;
}

void CFakeAppServices::SetProgress(long, long, bool)
{
    std::lock_guard lock(m_mutex);
    ++m_nProgressCalls;
}

void CFakeAppServices::SetStatusText(const std::string& strText)
{
    std::lock_guard lock(m_mutex);
    m_statusTexts.push_back(strText);
}

// Records nothing, unlike SetProgress, which counts its calls.
void CFakeAppServices::EndProgress() {}

void CFakeAppServices::StopDisplayCachePass(bool)
{
    std::lock_guard lock(m_mutex);
    ++m_nStopCachePassCalls;
}

void CFakeAppServices::QueueAnswer(int nAnswer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(nAnswer);
}

std::vector<CFakeAppServices::tMessage> CFakeAppServices::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> CFakeAppServices::StatusTexts() const
{
    std::lock_guard lock(m_mutex);
    return m_statusTexts;
}

int CFakeAppServices::ProgressCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_nProgressCalls;
}

int CFakeAppServices::StopCachePassCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_nStopCachePassCalls;
}

void CFakeAppServices::Clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
    m_answers.clear();
    m_statusTexts.clear();
    m_nProgressCalls = 0;
    m_nStopCachePassCalls = 0;
}
