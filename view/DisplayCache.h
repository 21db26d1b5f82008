#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CImageData;

// The display-cache thread: for the program's whole life it waits for a
// pass and, in a pass, fills the display caches of the images it was given
// row by row after each cache's row marker, until the list is done or the
// pass is stopped.
//
// The GUI thread builds each pass's list (the images whose view shows the
// raw image in colour); the thread never walks documents or views. It
// fills only images that have cache storage, and touches nothing of an
// image but its display through CImageData::GetDisplayRow and the row
// marker.
//
// Starting and stopping cannot race: a stop while a pass is requested but
// not yet running cancels it, and a stop that waits returns only when the
// thread touches no image any more. Whoever frees or changes what a pass
// reads (images, caches, levels and tables, masks, gamma, multipliers)
// stops the pass and waits first.
class CDisplayCacheThread {
public:
    CDisplayCacheThread();
    CDisplayCacheThread(const CDisplayCacheThread&) = delete;
    CDisplayCacheThread& operator=(const CDisplayCacheThread&) = delete;
    // Quits and joins the thread.
    ~CDisplayCacheThread();

    // Starts a pass over the images when the thread is idle; false (the
    // list dropped) when a pass is requested or running, or after Quit.
    bool StartPass(std::vector<CImageData*> images);
    // Ends a requested or running pass. With bWait, returns once the thread
    // is idle; without, returns at once (the pass ends within one row).
    void StopPass(bool bWait);
    // No pass requested or running.
    bool IsIdle() const;
    // Ends the thread after a running pass stops; waits for it.
    void Quit();

    // For tests and measurements: passes ended and rows filled so far.
    int PassesDone() const { return m_nPasses.load(); }
    std::int64_t RowsFilled() const { return m_nRows.load(); }

private:
    enum class tState { Idle, Requested, Running };
    void ThreadProc();
    void RunPass(const std::vector<CImageData*>& images);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    tState m_State = tState::Idle;
    bool m_bQuit = false;
    std::vector<CImageData*> m_Images;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nPasses{0};
    std::atomic<std::int64_t> m_nRows{0};
    std::thread m_Thread;
};

// One open document as the GUI sees it when it lists a pass: its image and
// whether its first view shows the raw image in colour.
struct tCacheCandidate {
    CImageData* pImage = nullptr;
    bool bFirstViewRawAsRGB = false;
};
// The images a pass fills, in the documents' order: those with image data
// whose matrix uses a display cache that has storage, shown in colour by
// their first view. Built on the GUI thread; the thread gets only this list.
std::vector<CImageData*> CachePassImages(const std::vector<tCacheCandidate>& docs);

// The idle rule: a pass starts only when no operation runs, no display
// dialog is open and the thread is idle. Returns whether it started.
bool KickDisplayCachePass(CDisplayCacheThread& thread, bool bOpnRunning, bool bDisplayDialogOpen,
                          std::vector<CImageData*> images);

// Makes the display levels of an image current for a paint or a capture.
// When its table is about to be rebuilt, the cache pass is stopped and
// waited for first, so that nobody reads the table while it changes; when
// the colour table's contents change, the display cache is cleared (its
// entries were computed with the old table). GUI thread, outside paints.
void PrepareDisplayLevels(CImageData& image, bool bColour, CDisplayCacheThread* pThread);
