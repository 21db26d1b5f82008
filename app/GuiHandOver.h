#pragma once

#include "platform/AppSeam.h"
#include "platform/ManualResetEvent.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Requests that other threads (the operation worker, its row threads, the
// script thread) hand to the GUI thread: message boxes, which the sender
// waits for, and status text and progress, which it does not.
//
// The GUI thread serves them from its message loop (the application calls
// Serve when woken) and, just as well, from every wait of its own for
// another thread: a GUI thread that waits for a worker while that worker
// waits for an answer would otherwise never wake.
class CGuiHandOver {
public:
    // The calling thread becomes the GUI thread.
    CGuiHandOver();
    CGuiHandOver(const CGuiHandOver&) = delete;
    CGuiHandOver& operator=(const CGuiHandOver&) = delete;

    bool IsGuiThread() const { return std::this_thread::get_id() == m_GuiThread; }

    // Called from any thread whenever a request is queued, for the message
    // loop to schedule a Serve (the desktop program posts an event to
    // itself). Set once at start-up, before any other thread runs.
    void SetWakeUp(std::function<void()> wakeUp) { m_WakeUp = std::move(wakeUp); }

    // Queues job for the GUI thread and returns at once; on the GUI thread it
    // runs at once.
    void Post(std::function<void()> job);

    // Runs job on the GUI thread and returns its answer; on the GUI thread it
    // runs at once. Elsewhere it waits for the answer, or returns nDefault
    // as soon as one of the abandon events (the operation's stop) or the
    // shut-down is set; a job not yet started then never runs.
    int Call(std::function<int()> job, int nDefault, std::initializer_list<const CManualResetEvent*> abandon = {});

    // GUI thread: runs the requests queued so far; returns how many ran.
    int Serve();

    // GUI thread: waits until one of the events is set, serving requests
    // meanwhile; returns the lowest index of those set, or -1 when the
    // time-out passed first (a negative time-out waits for ever).
    int WaitServing(std::initializer_list<const CManualResetEvent*> events,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    // GUI thread: waits until done() is true, serving requests; done is
    // looked at whenever a request has run and at least every 5 ms.
    void WaitServingUntil(const std::function<bool()>& done);

    // The program shuts down: callers waiting for an answer get their
    // default, and later calls do not wait.
    void ShutDown() { m_ShutDown.Set(); }
    const CManualResetEvent& ShutDownEvent() const { return m_ShutDown; }

private:
    friend struct tQueueProbe;  // tests and benchmarks count the queue

    void Queue(std::function<void()> job);

    std::thread::id m_GuiThread;
    std::function<void()> m_WakeUp;
    mutable std::mutex m_Mutex;
    std::deque<std::function<void()>> m_Requests;
    CManualResetEvent m_Queued;  // set while requests wait
    CManualResetEvent m_ShutDown;
};

// The application's services as the operation worker and other threads see
// them: message boxes, status text and progress go through the hand-over
// to the GUI thread's services; a box of a stopped operation (its terminate
// event set) or during shut-down answers its default answer. Settings are
// the snapshot the application gave, read on any thread.
class CHandOverAppServices : public IAppServices {
public:
    // gui: the services on the GUI thread; pTerminate: the operation's stop.
    CHandOverAppServices(IAppServices& gui, CGuiHandOver& handOver, const CManualResetEvent* pTerminate)
        : m_Gui(gui), m_HandOver(handOver), m_pTerminate(pTerminate)
    {}

    const tCoreSettings& Settings() const override { return m_Gui.Settings(); }
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                      unsigned nHelpId = 0) override;
    bool IsScriptRunning() const override { return m_Gui.IsScriptRunning(); }
    bool IsOperationIdle() const override { return m_Gui.IsOperationIdle(); }
    void SetProgress(long nValue, long nTotal, bool bPercent) override;
    void SetStatusText(const std::string& strText) override;
    void EndProgress() override;
    void StopDisplayCachePass(bool bWait) override { m_Gui.StopDisplayCachePass(bWait); }

private:
    IAppServices& m_Gui;
    CGuiHandOver& m_HandOver;
    const CManualResetEvent* m_pTerminate;
};

// The position of a progress bar in percent: min(value, total) x 100 / total
// in 64-bit arithmetic, a total below 2 counting as 1, held within 0 to 100.
int ProgressPercent(std::int64_t nValue, std::int64_t nTotal);
