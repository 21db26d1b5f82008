/*
 * A background thread walks a list of files, reads each into a temporary document, locates its
 * stars and stores them in that file's frame. Take finds the frame for a document, waits for it if
 * it is still in work, and hands the stars over when a 64-bit hash of image and parameters is
 * equal on both sides. One mutex guards the frames, the taken count, the flags and the cancel
 * pointer, while reading, locating and hashing run outside it. One condition variable serves both
 * directions: finished frames wake Take, and an advancing count or a stop wakes the thread.
 */
#include "registration/workers/StarPrefetch.h"

#include "control/OpnThreadParms.h"
#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/ImageMx.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

// A 64-bit running hash, eight bytes at a time.
class CHash {
public:
    void Add(std::uint64_t v)
    {
        // The running state enters each step, so the same values in another order give another
        // hash.
        m_h ^= v + 0x9E3779B97F4A7C15ull + (m_h << 6) + (m_h >> 2);
        m_h *= 0xFF51AFD7ED558CCDull;
        m_h ^= m_h >> 33;
    }
    void Add(double d)
    {
        std::uint64_t v = 0;
        // The bit pattern is hashed, so the doubles must be exactly equal to match; 0.0 and -0.0
        // count as different.
        std::memcpy(&v, &d, sizeof v);
        Add(v);
    }
    void AddBytes(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        // The length goes in first, so the same bytes divided differently between blocks hash
        // differently.
        Add(static_cast<std::uint64_t>(n));
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, b + i, 8);
            Add(v);
        }
        // The rest is padded with zeros to a full word: 20 bytes give two words and a tail of 4
        // bytes. A length divisible by 8 still adds a zero tail.
        std::uint64_t tail = 0;
        if (i < n)  // an empty block may come with no address at all
            std::memcpy(&tail, b + i, n - i);
        Add(tail);
    }
    std::uint64_t Value() const { return m_h; }

private:
    std::uint64_t m_h = 0x243F6A8885A308D3ull;
};

// The same file, whatever the spelling of its path.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    // Equal paths match without touching the disk; otherwise the file system decides, and an error
    // counts as a different file.
    if (a == b)
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

CStarPrefetch::~CStarPrefetch()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    Stop();
}

std::uint64_t CStarPrefetch::Fingerprint(const CImageData& image, const COpnParms& parms)
{
    CHash h;
    h.Add(parms.m_dBackgroundGap);
    h.Add(parms.m_dDensity);
    h.Add(parms.m_dVariationRatio);
    h.Add(parms.m_dMaxDiameter);
    // The cast picks the integer overload; a bool or int would be ambiguous between it and the
    // double one.
    h.Add(static_cast<std::uint64_t>(image.m_bStretched));
    const CImageMx* pMx = image.m_pMx.get();
    if (pMx == nullptr)
        return h.Value();
    const CImageMx& mx = *pMx;
    const bool bBayer = IsBayerImage(image);
    for (const std::int64_t v :
         {std::int64_t{bBayer}, std::int64_t{mx.m_nChannels}, std::int64_t{mx.m_b16Bit}, std::int64_t{mx.m_nRows},
          std::int64_t{mx.m_nCols}, std::int64_t{mx.m_nBayerPattern}, std::int64_t{mx.m_nBlackUInt},
          std::int64_t{mx.m_nWhiteUInt}, std::int64_t{mx.m_nBlackByte}, std::int64_t{mx.m_nWhiteByte},
          std::int64_t{mx.m_nBlackWord}, std::int64_t{mx.m_nWhiteWord}, std::int64_t{mx.RowCount()}})
        h.Add(static_cast<std::uint64_t>(v));
    // A Bayer image's levels are adjusted by its multipliers and black
    // offsets; other images' reads do not look at them.
    if (bBayer) {
        h.Add(static_cast<std::uint64_t>(mx.m_nClipMax));
        for (int k = 0; k < 3; ++k) {
            h.Add(mx.m_dMult[k]);
            h.Add(static_cast<std::uint64_t>(mx.m_nChanOffset[k]));
        }
    }
    const CMask& crop = mx.m_CropMask;
    for (const std::int64_t v : {std::int64_t{crop.m_nRows}, std::int64_t{crop.m_nCols}, std::int64_t{crop.m_bWhole},
                                 std::int64_t{crop.m_rcBounds.nFirstRow}, std::int64_t{crop.m_rcBounds.nFirstCol},
                                 std::int64_t{crop.m_rcBounds.nEndRow}, std::int64_t{crop.m_rcBounds.nEndCol}})
        h.Add(static_cast<std::uint64_t>(v));
    h.Add(static_cast<std::uint64_t>(crop.m_Spans.size()));
    for (const auto& spans : crop.m_Spans)
        h.AddBytes(spans.data(), spans.size() * sizeof(spans[0]));
    for (int r = 0; r < mx.RowCount(); ++r) {
        // A negative size is clamped first, as it would turn into a huge unsigned count.
        const std::size_t nSamples = static_cast<std::size_t>(std::max(0, mx.Row(r).GetSize()));
        if (mx.m_b16Bit)
            h.AddBytes(mx.RowWords(r), nSamples * sizeof(std::uint16_t));
        else
            h.AddBytes(mx.RowBytes(r), nSamples);
    }
    return h.Value();
}

void CStarPrefetch::Start(std::vector<std::filesystem::path> files, const COpnParms& parms, int nProcessors,
                          tReadFn read, int nAhead)
{
    // Must come before the lock, since Stop takes the same non-recursive mutex, and before
    // m_thread is assigned, since assigning over a joinable thread terminates.
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = false;
    m_bRunning = true;
    m_nTaken = 0;
    m_Frames.clear();
    for (std::filesystem::path& path : files) {
        auto pFrame = std::make_unique<tFrame>();
        pFrame->path = std::move(path);
        m_Frames.push_back(std::move(pFrame));
    }
    // The window is at least 1: with 0 the thread would never reach the frame that Take waits for,
    // and both would wait forever.
    m_thread = std::thread([this, parms, nProcessors, read = std::move(read), nAhead]() mutable {
        Run(parms, nProcessors, std::move(read), std::max(1, nAhead));
    });
}

void CStarPrefetch::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        // Reaches into a location in progress, so that the join below need not wait for it to run
        // its full course.
        if (m_pCancel != nullptr)
            m_pCancel->store(1);
    }
    m_cv.notify_all();
    // Joined with the mutex released, because Run needs it to finish. The frames are cleared after
    // the join, so the pointer Run holds stays valid until then.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Frames.clear();
    m_nTaken = 0;
    m_bRunning = false;
}

void CStarPrefetch::Run(COpnParms parms, int nProcessors, tReadFn read, int nAhead)
{
    for (std::size_t i = 0;; ++i) {
        tFrame* pFrame = nullptr;
        tFrame done;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // With nAhead 2 and nothing taken, files 0 and 1 are processed and file 2 waits until
            // the count reaches 1.
            m_cv.wait(lock, [&] { return m_bStop || i < m_nTaken + static_cast<std::size_t>(nAhead); });
            if (m_bStop || i >= m_Frames.size())
                break;
            if (i < m_nTaken)
                continue;  // the run has passed it by
            pFrame = m_Frames[i].get();
            done.path = pFrame->path;
        }
        Locate(done, parms, nProcessors, read);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStop)
                break;
            // Take may have moved past this file while it was being located; the result is then
            // dropped.
            if (i >= m_nTaken) {
                *pFrame = std::move(done);
                pFrame->bReady = true;
            }
        }
        m_cv.notify_all();
    }
    {
        // Lets a Take that is waiting give up when no more frames will come.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRunning = false;
    }
    m_cv.notify_all();
}

void CStarPrefetch::Locate(tFrame& frame, const COpnParms& parms, int nProcessors, const tReadFn& read)
{
    CQuenMarkDocData doc;
    doc.m_PathName = frame.path;
    doc.m_OpnParms = parms;
    try {
        doc.m_pImageData = read(frame.path);
    } catch (...) {
        doc.m_pImageData.reset();
    }
    if (!doc.m_pImageData || !doc.m_pImageData->m_bDataPresent || !doc.m_pImageData->m_pMx) {
        frame.bFailed = true;
        return;
    }
    tOpnThreadParms run;
    run.ResetForStart(false);
    run.m_pDocument = &doc;
    run.m_nProcessors = nProcessors;
    {
        // The stop test and the publishing of the pointer share one lock, so a Stop either is seen
        // here or finds the flag to set.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStop) {
            frame.bFailed = true;
            return;
        }
        m_pCancel = &run.m_nCancelled;
    }
    tOpnResult result = OpnCancelled;
    try {
        // Exceptions are caught so that the pointer is always cleared below, before run and its
        // flag go out of scope.
        result = LocateDocStars(run, nullptr);
    } catch (...) {
        result = OpnCancelled;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pCancel = nullptr;
    }
    if (result != OpnOk || !doc.m_bStarsLocated) {
        frame.bFailed = true;
        return;
    }
    // Hashed after the location, when the image's statistics are made, as Take requires of its
    // image too.
    frame.nFingerprint = Fingerprint(*doc.m_pImageData, parms);
    frame.stars = std::move(doc.m_Stars);
    frame.maskSpans = std::move(doc.m_pImageData->m_StarsMask.m_Spans);
}

bool CStarPrefetch::Take(CQuenMarkDocData& doc, const CImageData& image, tStarsMaskSpans& maskSpans)
{
    {
        // Without a run, the costly hash of all pixels is skipped.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_Frames.empty() || doc.m_PathName.empty())
            return false;
    }
    // Hashed before the lock is taken again, so the thread is not held up meanwhile.
    const std::uint64_t nFingerprint = Fingerprint(image, doc.m_OpnParms);
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t k = m_nTaken;
    while (k < m_Frames.size() && !SameFile(m_Frames[k]->path, doc.m_PathName))
        ++k;
    // A document that is not in the run leaves the count and the frames as they were.
    if (k >= m_Frames.size())
        return false;
    // The frames before it are passed over; the thread moves on.
    for (std::size_t i = m_nTaken; i < k; ++i)
        *m_Frames[i] = tFrame{};
    // Set to k and not yet k + 1, so that Run still works on frame k and stores its result.
    m_nTaken = k;
    m_cv.notify_all();
    // A frame in work is waited for: its stars come sooner than a second
    // location would give them.
    m_cv.wait(lock, [&] { return m_bStop || !m_bRunning || m_Frames[k]->bReady; });
    if (m_bStop)
        return false;  // the run has gone (its frames with it)
    tFrame& frame = *m_Frames[k];
    // Moves the window on: after frame 3 is taken with nAhead 2, files 4 and 5 may be processed.
    m_nTaken = k + 1;
    m_cv.notify_all();
    const bool bTake = frame.bReady && !frame.bFailed && frame.nFingerprint == nFingerprint;
    if (bTake) {
        doc.m_Stars = std::move(frame.stars);
        doc.m_bStarsLocated = true;
        maskSpans = std::move(frame.maskSpans);
    } else if (frame.bReady && !frame.bFailed) {
        // The run opens its files otherwise than they were read here (other
        // settings, a stretched display): the rest would not match either.
        m_bStop = true;
        if (m_pCancel != nullptr)
            m_pCancel->store(1);
        // The frames are emptied in place and the vector kept, because the reference frame is
        // still used below.
        for (std::unique_ptr<tFrame>& p : m_Frames)
            *p = tFrame{};
        m_cv.notify_all();
    }
    frame = tFrame{};
    return bTake;
}

CStarPrefetch& FolderStarPrefetch()
{
    // Built on the first call; its destructor ends a run still going at program exit.
    static CStarPrefetch prefetch;
    return prefetch;
}
