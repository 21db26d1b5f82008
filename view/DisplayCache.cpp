/*
 * Fills display caches in the background and keeps them in step with the colour table.
 * CachePassImages picks the images, KickDisplayCachePass applies the idle rule, and StartPass
 * hands the list to the worker, whose state goes from Idle through Requested to Running and back.
 * State and list change under m_mutex, and m_cv wakes whoever waits; the rows are filled without
 * the lock, so the stop flag and counters are atomic. PrepareDisplayLevels must stop the pass
 * before it rebuilds a table the worker may be reading.
 */
#include "view/DisplayCache.h"

#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// m_Thread is declared last in the class, so the mutex, condition and flags that ThreadProc uses
// exist before the thread starts.
CDisplayCacheThread::CDisplayCacheThread() : m_Thread([this] { ThreadProc(); }) {}

CDisplayCacheThread::~CDisplayCacheThread()
{
    Quit();
}

bool CDisplayCacheThread::StartPass(std::vector<CImageData*> images)
{
    std::lock_guard lock(m_mutex);
    if (m_bQuit || m_State != tState::Idle)
        return false;
    m_Images = std::move(images);
    // Clears what an earlier StopPass left behind; otherwise RunPass would return before its first
    // row.
    m_bStop = false;
    m_State = tState::Requested;
    m_cv.notify_all();
    return true;
}

void CDisplayCacheThread::StopPass(bool bWait)
{
    std::unique_lock lock(m_mutex);
    if (m_State == tState::Requested) {
        // Not taken yet: cancelled before it touches anything.
        m_State = tState::Idle;
        m_Images.clear();
        m_cv.notify_all();
        return;
    }
    if (m_State != tState::Running)
        return;
    m_bStop = true;
    if (bWait)
        m_cv.wait(lock, [this] { return m_State != tState::Running; });
}

bool CDisplayCacheThread::IsIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_State == tState::Idle;
}

void CDisplayCacheThread::Quit()
{
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_bStop = true;
        if (m_State == tState::Requested) {
            m_State = tState::Idle;
            m_Images.clear();
        }
        m_cv.notify_all();
    }
    // Joined outside the lock, because ThreadProc must take m_mutex again to leave its pass. A
    // second Quit, such as the destructor's, finds the thread no longer joinable.
    if (m_Thread.joinable())
        m_Thread.join();
}

void CDisplayCacheThread::ThreadProc()
{
    // Below the GUI and the operations: the pass only fills ahead while
    // the program is otherwise idle.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
    // Named, so that it can be told apart in a process listing.
    pthread_setname_np(pthread_self(), "qm-dispcache");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bQuit || m_State == tState::Requested; });
        if (m_bQuit)
            return;
        m_State = tState::Running;
        std::vector<CImageData*> images;
        // The list moves to a local, so the pass can run unlocked while StopPass and IsIdle stay
        // callable.
        images.swap(m_Images);
        lock.unlock();
        RunPass(images);
        lock.lock();
        m_State = tState::Idle;
        m_nPasses.fetch_add(1);
        m_cv.notify_all();
    }
}

void CDisplayCacheThread::RunPass(const std::vector<CImageData*>& images)
{
    std::vector<std::uint8_t> bytes, inside;
    for (CImageData* pImage : images) {
        if (m_bStop.load())
            return;
        if (!pImage || !pImage->m_pMx || !pImage->m_bDataPresent)
            continue;
        CImageMx& mx = *pImage->m_pMx;
        if (!mx.m_bDisplayCache || !mx.HasCacheBytes())
            continue;
        const int nHeight = pImage->m_Desc.m_nHeight;
        const int nWidth = pImage->m_Desc.m_nWidth;
        bytes.resize(3 * static_cast<std::size_t>(std::max(nWidth, 1)));
        inside.resize(static_cast<std::size_t>(std::max(nWidth, 1)));
        // Resumes after the marker: with m_nCachedRow at 99 the next row is 100.
        for (int nRow = mx.m_nCachedRow.load() + 1; nRow < nHeight; ++nRow) {
            if (m_bStop.load())
                return;
            // Taken before the row is computed, so a clear during GetDisplayRow shows up as a
            // different generation afterwards.
            const std::uint64_t nGeneration = mx.CacheGeneration();
            pImage->GetDisplayRow(nRow, 0, 1, nWidth, bytes.data(), inside.data(), MXF_BAYER, -1);
            // The marker only grows, and only while no clear came between.
            int nExpected = nRow - 1;
            // The exchange succeeds only if the marker still holds nRow - 1. On failure this image
            // is left and the pass goes on with the next.
            if (mx.CacheGeneration() != nGeneration || !mx.m_nCachedRow.compare_exchange_strong(nExpected, nRow))
                break;
            m_nRows.fetch_add(1);
        }
    }
}

std::vector<CImageData*> CachePassImages(const std::vector<tCacheCandidate>& docs)
{
    std::vector<CImageData*> images;
    for (const tCacheCandidate& d : docs) {
        const CImageData* p = d.pImage;
        if (p && d.bFirstViewRawAsRGB && p->m_bDataPresent && p->m_pMx && p->m_pMx->m_bDisplayCache &&
            p->m_pMx->HasCacheBytes())
            images.push_back(d.pImage);
    }
    return images;
}

bool KickDisplayCachePass(CDisplayCacheThread& thread, bool bOpnRunning, bool bDisplayDialogOpen,
                          std::vector<CImageData*> images)
{
    if (bOpnRunning || bDisplayDialogOpen || !thread.IsIdle())
        return false;
    return thread.StartPass(std::move(images));
}

void PrepareDisplayLevels(CImageData& image, bool bColour, CDisplayCacheThread* pThread)
{
    if (!image.DisplayTableChanges(bColour)) {
        image.SetDisplayLevels(bColour);
        return;
    }
    if (pThread)
        pThread->StopPass(true);
    std::vector<int> old;
    // Compared by contents below, since a rebuild can give the same table, and then the cached
    // rows remain valid.
    if (bColour && image.m_pMx)
        old = image.m_pMx->m_ColourLUT;
    const bool bHadCache = image.m_pMx && image.m_pMx->HasCacheBytes();
    image.SetDisplayLevels(bColour);
    if (bColour && bHadCache && image.m_pMx->m_ColourLUT != old)
        image.m_pMx->ClearDisplayCache();
}
