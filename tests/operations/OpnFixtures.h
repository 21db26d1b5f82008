#pragma once

// Small images, masks and a worker block for the operations' tests.

#include "control/OpnRunner.h"
#include "tests/support/MsgRecorders.h"
#include "control/OpnThreadParms.h"
#include "imagedata/ImageData.h"
#include "platform/MessageTarget.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/PixelInts.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace opntest {

// Records the messages posted to it, as codes and words, with the view
// each was addressed to; onPost runs on the posting thread.
class CRecorder : public IWorkerMsgSink {
public:
    std::function<void(unsigned, std::intptr_t, std::intptr_t)> onPost;
    std::function<void(tTargetId, unsigned, std::intptr_t, std::intptr_t)> onPostTo;
    void PostMsg(tWorkerMsg msg) override
    {
        const tMsgWords w = MessageWords(msg.payload);
        {
            std::lock_guard lock(m_mutex);
            m_msgs.push_back({{static_cast<std::intptr_t>(w.nMsg), w.wParam, w.lParam}, msg.nTarget});
        }
        if (onPost)
            onPost(w.nMsg, w.wParam, w.lParam);
        if (onPostTo)
            onPostTo(msg.nTarget, w.nMsg, w.wParam, w.lParam);
    }
    std::vector<std::array<std::intptr_t, 3>> Messages() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::array<std::intptr_t, 3>> out;
        for (const auto& m : m_msgs)
            out.push_back(m.first);
        return out;
    }
    // The messages of one code, to any view or to one view.
    std::vector<std::array<std::intptr_t, 3>> Of(unsigned nMsg, tTargetId nView = kNoTarget) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::array<std::intptr_t, 3>> out;
        for (const auto& m : m_msgs)
            if (m.first[0] == static_cast<std::intptr_t>(nMsg) && (nView == kNoTarget || m.second == nView))
                out.push_back(m.first);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::array<std::intptr_t, 3>, tTargetId>> m_msgs;
};

// The view of the operation in the tests.
inline constexpr tTargetId kOpnView = 1;

// A worker block with a recorder and a fake application.
struct tWorkerRun {
    CRecorder target;
    CFakeAppServices app;
    tOpnThreadParms parms;
    explicit tWorkerRun(int nProcessors = 4, bool bPaused = false)
    {
        parms.m_pTarget = &target;
        parms.m_nTargetId = kOpnView;
        parms.m_pApp = &app;
        parms.m_nProcessors = nProcessors;
        parms.ResetForStart(bPaused);
    }
};

// Runs a worker as the operation runner does: its done message and the
// finished event follow its return.
inline tOpnResult RunAs(tWorkerRun& run, tOpnType type, const std::function<tOpnResult(tOpnThreadParms&)>& work)
{
    return RunOpnWorker(run.parms, type, work);
}

inline CImageDesc Desc(int nRows, int nCols, int nChannels, int nBits, int nOriginRow = 0, int nOriginCol = 0,
                       int nBayer = -1)
{
    CImageDesc d;
    d.m_nChannels = nChannels;
    d.m_nBits = nBits;
    d.m_nMaxValue = (1 << nBits) - 1;
    d.m_nWidth = nCols;
    d.m_nHeight = nRows;
    d.m_nOriginRow = nOriginRow;
    d.m_nOriginCol = nOriginCol;
    d.m_nBayerPattern = nBayer;
    return d;
}

inline std::unique_ptr<CImageData> MakeImage(int nRows, int nCols, int nChannels, int nBits, int nOriginRow = 0,
                                             int nOriginCol = 0, int nBayer = -1)
{
    const CImageDesc d = Desc(nRows, nCols, nChannels, nBits, nOriginRow, nOriginCol, nBayer);
    auto p = std::make_unique<CImageData>(0, &d, tCoreSettings{});
    if (nBayer >= 0)
        p->m_pMx->SetBayerParms(p->m_Desc, true);
    return p;
}

// Sets a pixel (triple blue, green, red; one-channel images take blue).
inline void Set(CImageData& image, int r, int c, unsigned b, unsigned g, unsigned red)
{
    const unsigned v[3] = {b, g, red};
    SetPixelInts(*image.m_pMx, r, c, v);
}
inline void Set(CImageData& image, int r, int c, unsigned v)
{
    Set(image, r, c, v, v, v);
}

// Every pixel set by fn(r, c) -> value (grey) or triple.
inline void Fill(CImageData& image, const std::function<unsigned(int, int)>& fn)
{
    for (int r = 0; r < image.m_pMx->m_nRows; ++r)
        for (int c = 0; c < image.m_pMx->m_nCols; ++c)
            Set(image, r, c, fn(r, c));
}

inline void FillRandom(CImageData& image, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<unsigned> u(0, static_cast<unsigned>(image.m_Desc.m_nMaxValue));
    for (int r = 0; r < image.m_pMx->m_nRows; ++r)
        for (int c = 0; c < image.m_pMx->m_nCols; ++c)
            Set(image, r, c, u(rng), u(rng), u(rng));
}

// A round crop mask: the pixels within the radius of the centre.
inline void RoundMask(CImageData& image, double dRow, double dCol, double dRadius)
{
    CMask& m = image.m_pMx->m_CropMask;
    m.InitWhole(image.m_pMx->m_nRows, image.m_pMx->m_nCols);
    m.m_bWhole = false;
    for (int r = 0; r < m.m_nRows; ++r) {
        bool bIn = false;
        for (int c = 0; c < m.m_nCols; ++c) {
            const bool b = std::hypot(r - dRow, c - dCol) <= dRadius;
            if (b != bIn) {
                m[r].push_back(c);
                bIn = b;
            }
        }
    }
    image.m_Desc.m_bMaskBoxSet = false;
}

inline std::array<unsigned, 3> Px(const CImageData& image, int r, int c)
{
    unsigned v[3];
    image.m_pMx->GetPixelInts(r, c, v, MXF_RGB, 0);
    return {v[0], v[1], v[2]};
}

// Raw samples of a pixel regardless of the crop mask.
inline std::array<unsigned, 3> Raw(const CImageData& image, int r, int c)
{
    const CImageMx& mx = *image.m_pMx;
    const int n = mx.m_nChannels >= 3 ? 3 : 1;
    auto at = [&](int i) -> unsigned { return mx.m_b16Bit ? mx.RowWords(r)[c * n + i] : mx.RowBytes(r)[c * n + i]; };
    if (n == 1)
        return {at(0), at(0), at(0)};
    return {at(2), at(1), at(0)};
}

inline bool Inside(const CImageData& image, int r, int c)
{
    return image.m_pMx->m_CropMask.IsInside(r, c);
}

// True when two images have the same samples and the same in-bounds pixels.
inline bool SameImage(const CImageData& a, const CImageData& b)
{
    if (a.m_pMx->m_nRows != b.m_pMx->m_nRows || a.m_pMx->m_nCols != b.m_pMx->m_nCols)
        return false;
    for (int r = 0; r < a.m_pMx->m_nRows; ++r)
        for (int c = 0; c < a.m_pMx->m_nCols; ++c)
            if (Raw(a, r, c) != Raw(b, r, c) || Inside(a, r, c) != Inside(b, r, c))
                return false;
    return true;
}

// True when two images have the same in-bounds pixels with the same samples
// (samples outside may differ).
inline bool SameData(const CImageData& a, const CImageData& b)
{
    if (a.m_pMx->m_nRows != b.m_pMx->m_nRows || a.m_pMx->m_nCols != b.m_pMx->m_nCols)
        return false;
    for (int r = 0; r < a.m_pMx->m_nRows; ++r)
        for (int c = 0; c < a.m_pMx->m_nCols; ++c)
            if (Inside(a, r, c) != Inside(b, r, c) || (Inside(a, r, c) && Raw(a, r, c) != Raw(b, r, c)))
                return false;
    return true;
}

}  // namespace opntest
