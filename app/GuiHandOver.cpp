/*
 * Carries work from other threads to one GUI thread through a locked queue. Post and Call run a
 * job directly on the GUI thread; elsewhere Queue stores it, sets m_Queued and calls the wake-up.
 * Serve empties the queue, and both waiting loops call it when m_Queued is set, so a GUI thread
 * waiting for a worker still answers that worker. CHandOverAppServices uses Call for message boxes
 * and Post for status text and progress.
 */
#include "app/GuiHandOver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

CGuiHandOver::CGuiHandOver() : m_GuiThread(std::this_thread::get_id()) {}

void CGuiHandOver::Queue(std::function<void()> job)
{
    {
        // m_Queued is set under the lock that Serve holds for its swap and Reset; outside it, that
        // Reset could wipe out the signal of a request just queued.
        std::lock_guard lock(m_Mutex);
        m_Requests.push_back(std::move(job));
        m_Queued.Set();
    }
    if (m_WakeUp)
        m_WakeUp();
}

void CGuiHandOver::Post(std::function<void()> job)
{
    if (IsGuiThread())
        job();
    else
        Queue(std::move(job));
}

int CGuiHandOver::Call(std::function<int()> job, int nDefault, std::initializer_list<const CManualResetEvent*> abandon)
{
    if (IsGuiThread())
        return job();
    if (m_ShutDown.IsSet())
        return nDefault;
    // Shared with the queued job: a caller that gives up leaves it behind,
    // and a job that has not started by then does nothing.
    struct tCall {
        std::mutex mutex;
        bool bAbandoned = false;
        int nAnswer = 0;
        CManualResetEvent answered;
    };
    auto pCall = std::make_shared<tCall>();
    pCall->nAnswer = nDefault;
    Queue([pCall, job = std::move(job)] {
        {
            std::lock_guard lock(pCall->mutex);
            if (pCall->bAbandoned)
                return;
        }
        int nAnswer = pCall->nAnswer;
        // The job runs without the mutex, so a caller that gives up meanwhile can return while the
        // box is still open; the late answer is then ignored.
        try {
            nAnswer = job();
        } catch (...) {
            // A box that cannot be shown answers its default.
        }
        std::lock_guard lock(pCall->mutex);
        pCall->nAnswer = nAnswer;
        pCall->answered.Set();
    });
    std::vector<const CManualResetEvent*> events{&pCall->answered, &m_ShutDown};
    for (const CManualResetEvent* p : abandon)
        if (p != nullptr)
            events.push_back(p);
    CManualResetEvent::WaitForAny(events);
    // The lock settles a tie: an answer stored by now counts even when another event ended the
    // wait; otherwise bAbandoned stops a job that has not passed its check.
    std::lock_guard lock(pCall->mutex);
    if (pCall->answered.IsSet())
        return pCall->nAnswer;
    pCall->bAbandoned = true;
    return nDefault;
}

int CGuiHandOver::Serve()
{
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(m_Mutex);
        jobs.swap(m_Requests);
        m_Queued.Reset();
    }
    int n = 0;
    // A job may run a nested wait that serves later requests itself; those
    // queued meanwhile are taken by the next Serve.
    for (std::function<void()>& job : jobs) {
        job();
        ++n;
    }
    return n;
}

int CGuiHandOver::WaitServing(std::initializer_list<const CManualResetEvent*> events, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<const CManualResetEvent*> all(events.begin(), events.end());
    // m_Queued goes last, so a caller's event wins over waiting requests. With two events of the
    // caller, index 0 or 1 is returned and 2 means serve.
    all.push_back(&m_Queued);
    const std::size_t nOwn = events.size();
    for (;;) {
        std::chrono::milliseconds left(-1);
        if (timeout.count() >= 0) {
            // Worked out anew each round, as serving takes time: of 100 ms, a job of 30 ms leaves
            // about 70. Below zero becomes 0, because a negative value waits for ever.
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0)
                left = std::chrono::milliseconds(0);
        }
        const int i = CManualResetEvent::WaitForAny(all, left);
        if (i >= 0 && static_cast<std::size_t>(i) < nOwn)
            return i;
        if (i < 0)
            return -1;
        Serve();
    }
}

void CGuiHandOver::WaitServingUntil(const std::function<bool()>& done)
{
    while (!done()) {
        const std::array<const CManualResetEvent*, 1> queued{&m_Queued};
        if (CManualResetEvent::WaitForAny(queued, std::chrono::milliseconds(5)) >= 0)
            Serve();
    }
}

int CHandOverAppServices::AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                                        unsigned nHelpId)
{
    IAppServices& gui = m_Gui;
    // The texts are captured by value: an abandoned Call returns while its job is still queued,
    // and the caller's strings may then be gone.
    return m_HandOver.Call([&gui, strText, strCaption, nFlags,
                            nHelpId] { return gui.AppMessageBox(strText, strCaption, nFlags, nHelpId); },
                           DefaultBoxAnswer(nFlags), {m_pTerminate});
}

void CHandOverAppServices::SetProgress(long nValue, long nTotal, bool bPercent)
{
    IAppServices& gui = m_Gui;
    m_HandOver.Post([&gui, nValue, nTotal, bPercent] { gui.SetProgress(nValue, nTotal, bPercent); });
}

void CHandOverAppServices::SetStatusText(const std::string& strText)
{
    IAppServices& gui = m_Gui;
    m_HandOver.Post([&gui, strText] { gui.SetStatusText(strText); });
}

void CHandOverAppServices::EndProgress()
{
    IAppServices& gui = m_Gui;
    m_HandOver.Post([&gui] { gui.EndProgress(); });
}

int ProgressPercent(std::int64_t nValue, std::int64_t nTotal)
{
    // A total of 0 gives divisor 1 and nPart 0, so 0 percent; 7 of 3 is cut to 3 of 3, so 100; 2
    // of 3 gives 200 / 3, rounded down to 66.
    const std::int64_t nDivisor = nTotal < 2 ? 1 : nTotal;
    const std::int64_t nPart = std::clamp<std::int64_t>(std::min(nValue, nTotal), 0, nDivisor);
    // The product in 128 bits: nPart x 100 overflows 64 bits for totals
    // near the end of the range.
    __extension__ typedef __int128 tWide;
    const std::int64_t nPercent = static_cast<std::int64_t>(static_cast<tWide>(nPart) * 100 / nDivisor);
    return static_cast<int>(std::clamp<std::int64_t>(nPercent, 0, 100));
}
