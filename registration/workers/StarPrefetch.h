#pragma once

#include "documents/OpnParms.h"
#include "registration/stars/CentroidAry.h"
#include "registration/workers/LocateStars.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CImageData;
class CQuenMarkDocData;

// Locates the stars of the next files of a folder run while the run
// registers the current one. A folder Register opens, registers and closes
// its files one at a time, and each Register first locates the stars of
// its source; here a thread of its own reads the files that come next,
// locates their stars (on as many threads as the run may use) and keeps
// the stars, not the pixels. When the Locate Stars worker then comes to a
// document opened from one of those files, it takes the stars instead of
// locating them again, but only when the document's pixels, crop mask,
// levels and star-location parameters are those the stars were located
// on: the stars are then the very ones it would find.
//
// At most nAhead files are read or held ahead of the last one taken, so the
// run's memory grows by one frame in reading and the star lists held. A
// file that cannot be read is passed over (its Open fails the frame, as it
// would anyway); a document that does not match is located as usual.
class CStarPrefetch {
public:
    // Reads a file into a new image object, as opening it would; null when
    // it cannot be read. Called on the prefetch thread.
    using tReadFn = std::function<std::unique_ptr<CImageData>(const std::filesystem::path&)>;

    CStarPrefetch() = default;
    CStarPrefetch(const CStarPrefetch&) = delete;
    CStarPrefetch& operator=(const CStarPrefetch&) = delete;
    // Stops the run.
    ~CStarPrefetch();

    // Starts a run over the files in order (any run before it is stopped):
    // their stars are located with the star-location parameters of parms
    // on up to nProcessors threads.
    void Start(std::vector<std::filesystem::path> files, const COpnParms& parms, int nProcessors, tReadFn read,
               int nAhead = 2);
    // Ends the run: the file in work is given up, the thread joined, and
    // every frame not taken released.
    void Stop();

    // The stars of a document about to be located in full-detection mode,
    // when they were located ahead on the same image: the document's stars
    // and m_bStarsLocated are set, maskSpans becomes the stars mask, and
    // true is returned. Frames of the run before the document's file are
    // released. image is the document's image object, its statistics made
    // (as star location's view of it makes them).
    bool Take(CQuenMarkDocData& doc, const CImageData& image, tStarsMaskSpans& maskSpans);

    // What the stars depend on besides the parameters: the pixels, the crop
    // mask, the levels the reads stretch and adjust to.
    static std::uint64_t Fingerprint(const CImageData& image, const COpnParms& parms);

private:
    // The tests look at the frames held and whether the thread is at work.
    friend struct tStarPrefetchAccess;

    struct tFrame {
        std::filesystem::path path;
        bool bReady = false;  // located (or failed) and not taken
        bool bFailed = false;
        std::uint64_t nFingerprint = 0;
        CCentroidAry stars;
        tStarsMaskSpans maskSpans;
    };

    void Run(COpnParms parms, int nProcessors, tReadFn read, int nAhead);
    // Reads and locates one file; the frame is failed when it cannot.
    void Locate(tFrame& frame, const COpnParms& parms, int nProcessors, const tReadFn& read);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_bStop = false;
    bool m_bRunning = false;
    // The frames of the run in order, from the first not yet taken.
    std::vector<std::unique_ptr<tFrame>> m_Frames;
    std::size_t m_nTaken = 0;  // frames of the run taken or passed over
    // The star location in work, which Stop cancels.
    std::atomic<int>* m_pCancel = nullptr;
};

// The prefetch of the program's folder runs: the directory worker starts
// it, the Locate Stars worker takes from it, the operation queue stops it
// with the run.
CStarPrefetch& FolderStarPrefetch();
