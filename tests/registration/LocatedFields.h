#pragma once

// Rendered star fields taken through star location and the registration
// map, for the tests that check what the map accepts.

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "registration/workers/BuildRegMap.h"
#include "registration/workers/DocRegMap.h"
#include "registration/workers/LocateStars.h"
#include "registration/transform/Vector.h"
#include "tests/registration/StarFieldImage.h"
#include "tests/support/FakeAppServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Stars of a sky of uniformly spread positions over [r0, r1) x [c0, c1)
// and uniformly spread peaks (few bright stars stand out, so the brightest
// stars of two frames of one sky are not always the same ones), drawn by a
// small linear congruential generator.
inline std::vector<tTrueStar> UniformSky(double r0, double r1, double c0, double c1, std::uint32_t nSeed, int nStars)
{
    auto next = [&nSeed] {
        nSeed = nSeed * 1664525u + 1013904223u;
        return static_cast<double>(nSeed >> 8) / static_cast<double>(1u << 24);
    };
    std::vector<tTrueStar> stars;
    for (int i = 0; i < nStars; ++i) {
        const double r = r0 + next() * (r1 - r0);
        const double c = c0 + next() * (c1 - c0);
        stars.push_back({r, c, 2500 + next() * 14000, 3.5});
    }
    return stars;
}

// The sky's stars as a frame of nRows x nCols sees them through the mapping
// (sky position -> frame position), those at least dMargin inside.
inline std::vector<tTrueStar> SeenThrough(const std::vector<tTrueStar>& sky,
                                          const std::function<CVector(const CVector&)>& mapping, int nRows, int nCols,
                                          double dMargin = 8.0)
{
    std::vector<tTrueStar> out;
    for (const tTrueStar& s : sky) {
        const CVector q = mapping({s.dRow, s.dCol});
        if (q.dRow >= dMargin && q.dRow < nRows - dMargin && q.dCol >= dMargin && q.dCol < nCols - dMargin)
            out.push_back({q.dRow, q.dCol, s.dPeak, s.dFwhm});
    }
    return out;
}

struct tLocatedFrame {
    CQuenMarkDocData doc;
    std::unique_ptr<CImageData> pImage;
};

// A 16-bit image object holding the buffer's samples (a Bayer mosaic with
// the pattern when nBayer is one).
inline std::unique_ptr<CImageData> ImageDataOf(const CStarImageBuffer& buffer, int nBayer = -1)
{
    CImageDesc d;
    d.m_nBayerPattern = nBayer;
    d.m_nChannels = 1;
    d.m_nBits = 16;
    d.m_nMaxValue = 65535;
    d.m_nWidth = buffer.Cols();
    d.m_nHeight = buffer.Rows();
    auto p = std::make_unique<CImageData>(0, &d, tCoreSettings{});
    for (int r = 0; r < buffer.Rows(); ++r) {
        std::uint16_t* pRow = p->m_pMx->RowWords(r);
        for (int c = 0; c < buffer.Cols(); ++c)
            pRow[c] = buffer.At(r, c);
    }
    return p;
}

// Renders the stars (positions in this frame's pixels) and locates them
// with the default parameters.
inline std::unique_ptr<tLocatedFrame> LocatedFrame(int nRows, int nCols, const std::vector<tTrueStar>& stars,
                                                   int nImageIndex, unsigned nNoiseSeed)
{
    tFieldSpec spec;
    spec.nRows = nRows;
    spec.nCols = nCols;
    spec.nSeed = nNoiseSeed;
    const CStarImageBuffer buffer = RenderField(spec, stars);
    auto pFrame = std::make_unique<tLocatedFrame>();
    pFrame->doc.m_nImageIndex = nImageIndex;
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation | DefaultsMatching | DefaultsRegister);
    pFrame->doc.EnsureStarParms(defaults);
    pFrame->doc.EnsureMatchParms(defaults);
    CFakeAppServices app;
    tOpnThreadParms parms;
    parms.m_pDocument = &pFrame->doc;
    parms.m_pApp = &app;
    parms.m_nProcessors = 4;
    parms.ResetForStart(false);
    tStarsMaskSpans mask;
    bool bHasMask = false;
    if (LocateStars(parms, buffer, mask, bHasMask) != OpnOk)
        return nullptr;
    pFrame->pImage = ImageDataOf(buffer);
    return pFrame;
}

class CSingleGroup : public IImageGroups {
public:
    std::optional<int> GroupOf(int) const override { return 0; }
};

// Runs the registration map of the frame onto the reference; true when a
// map was stored.
inline bool MapFrameOnto(tLocatedFrame& ref, tLocatedFrame& frame)
{
    CDocRegMap refAdapter(ref.doc, *ref.pImage), frameAdapter(frame.doc, *frame.pImage);
    CSingleGroup groups;
    CFakeAppServices app;
    tOpnThreadParms parms;
    parms.m_pApp = &app;
    parms.m_nProcessors = 4;
    parms.ResetForStart(false);
    tBuildRegMapData data{{&refAdapter}, &frameAdapter, &groups};
    BuildRegMap(parms, data);
    return frame.doc.m_bHasRegMap;
}
