#include "registration/workers/StarPrefetch.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "registration/stars/ImageDataStarImage.h"
#include "registration/workers/LocateStars.h"
#include "tests/registration/StarFieldImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

// What the prefetch holds: frames located and not yet taken or released,
// and whether its thread is still at work (reading, locating or waiting for
// room).
struct tStarPrefetchAccess {
    static int Held(const CStarPrefetch& p)
    {
        std::lock_guard<std::mutex> lock(p.m_mutex);
        return static_cast<int>(
            std::count_if(p.m_Frames.begin(), p.m_Frames.end(),
                          [](const std::unique_ptr<CStarPrefetch::tFrame>& f) { return f->bReady; }));
    }
    static bool Running(const CStarPrefetch& p)
    {
        std::lock_guard<std::mutex> lock(p.m_mutex);
        return p.m_bRunning;
    }
};

namespace {

// The field of a file of the run: each name has a sky of its own.
CStarImageBuffer FieldOf(const std::string& strName, unsigned nShift = 0)
{
    const unsigned nSeed = static_cast<unsigned>(std::hash<std::string>{}(strName) % 1000) + nShift;
    const tFieldSpec spec{192, 224, 65535, -1, 1500.0, 15.0, nSeed};
    return RenderField(spec, GridStars(192, 224, 28, 5000 + 10 * (nSeed % 7), 30000, 3.5, nSeed));
}

std::unique_ptr<CImageData> ImageOf(const CStarImageBuffer& field)
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    desc.m_nHeight = field.Rows();
    desc.m_nWidth = field.Cols();
    auto pImage = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    for (int r = 0; r < field.Rows(); ++r) {
        std::uint16_t* p = pImage->m_pMx->RowWords(r);
        for (int c = 0; c < field.Cols(); ++c)
            p[c] = field.At(r, c);
    }
    return pImage;
}

COpnParms StarParms()
{
    COpnParms parms;
    SetDefaultOpnParms(parms, DefaultsStarLocation);
    return parms;
}

// A document opened from the file, its pixels those of the field.
std::unique_ptr<CQuenMarkDocData> DocOf(const std::string& strPath, const CStarImageBuffer& field)
{
    auto pDoc = std::make_unique<CQuenMarkDocData>();
    pDoc->m_PathName = strPath;
    pDoc->m_strName = strPath;
    pDoc->m_pImageData = ImageOf(field);
    pDoc->EnsureStarParms(StarParms());
    return pDoc;
}

tOpnResult Locate(CQuenMarkDocData& doc, CStarPrefetch* pPrefetch)
{
    tOpnThreadParms parms;
    parms.m_pDocument = &doc;
    parms.m_nProcessors = 3;
    parms.ResetForStart(false);
    return LocateDocStars(parms, pPrefetch);
}

void ExpectSameStars(const CQuenMarkDocData& a, const CQuenMarkDocData& b)
{
    ASSERT_EQ(a.m_Stars.GetRowCount(), b.m_Stars.GetRowCount());
    ASSERT_EQ(a.m_Stars.GetStarCount(), b.m_Stars.GetStarCount());
    for (int r = 0; r < a.m_Stars.GetRowCount(); ++r) {
        const auto& rowA = a.m_Stars.GetRow(r);
        const auto& rowB = b.m_Stars.GetRow(r);
        ASSERT_EQ(rowA.size(), rowB.size()) << r;
        auto itB = rowB.begin();
        for (const CStarInfo& s : rowA) {
            EXPECT_EQ(s.m_dRow, itB->m_dRow);
            EXPECT_EQ(s.m_dCol, itB->m_dCol);
            EXPECT_EQ(s.m_dBrightness, itB->m_dBrightness);
            EXPECT_EQ(s.m_nSize, itB->m_nSize);
            ++itB;
        }
    }
    EXPECT_EQ(a.m_pImageData->m_StarsMask.m_Spans, b.m_pImageData->m_StarsMask.m_Spans);
    EXPECT_EQ(a.m_bStarsLocated, b.m_bStarsLocated);
    EXPECT_EQ(a.m_pImageData->m_bHasStarsMask, b.m_pImageData->m_bHasStarsMask);
}

// Waits up to ten seconds for the condition.
template <class TFn>
bool WaitFor(TFn&& fn)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fn()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(StarPrefetchThreads, StarsTakenAreThoseLocatedHereAndAnUnreadableFileFailsOnlyItsFrame)
{
    // The run: a, an unreadable b, c, d, e. The document of d was opened
    // from other pixels than the file held when it was read ahead (a file
    // changed in between, other open settings): it is located here, and the
    // run reads nothing more ahead.
    const std::vector<std::string> names{"/run/a.fit", "/run/b.fit", "/run/c.fit", "/run/d.fit", "/run/e.fit"};
    std::atomic<int> nReads{0};
    CStarPrefetch prefetch;
    prefetch.Start({names.begin(), names.end()}, StarParms(), 3,
                   [&](const std::filesystem::path& path) -> std::unique_ptr<CImageData> {
                       ++nReads;
                       if (path == "/run/b.fit")
                           return nullptr;
                       return ImageOf(FieldOf(path.string()));
                   });
    struct tCase {
        std::string strPath;
        unsigned nShift;  // another sky than the file's
        bool bTaken;
    };
    const tCase cases[] = {
        {"/run/a.fit", 0, true}, {"/run/c.fit", 0, true}, {"/run/d.fit", 5, false}, {"/run/e.fit", 0, false}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.strPath);
        const CStarImageBuffer field = FieldOf(c.strPath, c.nShift);
        auto pHere = DocOf(c.strPath, field);
        ASSERT_EQ(Locate(*pHere, nullptr), OpnOk);
        ASSERT_GT(pHere->m_Stars.GetStarCount(), 20);
        // What the Locate Stars worker does: its view of the image makes the
        // statistics, then it asks for the stars.
        auto pDoc = DocOf(c.strPath, field);
        CImageData& image = *pDoc->m_pImageData;
        const CImageDataStarImage view(image, 2);
        image.m_StarsMask.InitEmpty(view.Rows(), view.Cols());
        const bool bTaken = prefetch.Take(*pDoc, image, image.m_StarsMask.m_Spans);
        EXPECT_EQ(bTaken, c.bTaken);
        if (bTaken)
            image.m_bHasStarsMask = true;
        else
            ASSERT_EQ(Locate(*pDoc, nullptr), OpnOk);
        ExpectSameStars(*pDoc, *pHere);
    }
    // After the mismatch at d nothing is held or read any more.
    EXPECT_TRUE(WaitFor([&] { return !tStarPrefetchAccess::Running(prefetch); }));
    EXPECT_EQ(tStarPrefetchAccess::Held(prefetch), 0);
    EXPECT_LE(nReads.load(), 5);

    // A document of a file outside the run, and one of the run in
    // stars-mask mode, are located as usual.
    prefetch.Start({"/run/f.fit"}, StarParms(), 2,
                   [](const std::filesystem::path& path) { return ImageOf(FieldOf(path.string())); });
    auto pOutside = DocOf("/elsewhere/f.fit", FieldOf("/run/f.fit"));
    auto pHere = DocOf("/elsewhere/f.fit", FieldOf("/run/f.fit"));
    ASSERT_EQ(Locate(*pOutside, &prefetch), OpnOk);
    ASSERT_EQ(Locate(*pHere, nullptr), OpnOk);
    ExpectSameStars(*pOutside, *pHere);
    prefetch.Stop();
}

TEST(StarPrefetchThreads, TakesWhatWasLocatedAheadAndReadsNoFurtherThanItsReach)
{
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 6; ++i)
        files.emplace_back("/run/f" + std::to_string(i) + ".fit");
    std::atomic<int> nReads{0};
    CStarPrefetch prefetch;
    prefetch.Start(files, StarParms(), 2, [&](const std::filesystem::path& path) {
        ++nReads;
        return ImageOf(FieldOf(path.string()));
    });
    // Two frames ahead and no more while nothing is taken.
    ASSERT_TRUE(WaitFor([&] { return tStarPrefetchAccess::Held(prefetch) == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nReads.load(), 2);
    EXPECT_TRUE(tStarPrefetchAccess::Running(prefetch));
    // The Locate Stars worker takes the first frame, which lets the third
    // be read.
    auto pFirst = DocOf(files[0].string(), FieldOf(files[0].string()));
    auto pHere = DocOf(files[0].string(), FieldOf(files[0].string()));
    ASSERT_EQ(Locate(*pHere, nullptr), OpnOk);
    ASSERT_EQ(Locate(*pFirst, &prefetch), OpnOk);
    ExpectSameStars(*pFirst, *pHere);
    EXPECT_TRUE(WaitFor([&] { return nReads.load() == 3 && tStarPrefetchAccess::Held(prefetch) == 2; }));
}

TEST(StarPrefetchThreads, StoppingTheRunReleasesTheFramesNotTaken)
{
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 5; ++i)
        files.emplace_back("/run/s" + std::to_string(i) + ".fit");
    // A reader slow enough that a stop also meets a frame in work.
    std::atomic<int> nReads{0};
    CStarPrefetch prefetch;
    prefetch.Start(files, StarParms(), 2, [&](const std::filesystem::path& path) {
        ++nReads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ImageOf(FieldOf(path.string()));
    });
    ASSERT_TRUE(WaitFor([&] { return tStarPrefetchAccess::Held(prefetch) >= 1; }));
    prefetch.Stop();
    EXPECT_EQ(tStarPrefetchAccess::Held(prefetch), 0);
    EXPECT_FALSE(tStarPrefetchAccess::Running(prefetch));
    // A document of the stopped run is located as usual.
    auto pDoc = DocOf(files[1].string(), FieldOf(files[1].string()));
    auto pHere = DocOf(files[1].string(), FieldOf(files[1].string()));
    ASSERT_EQ(Locate(*pDoc, &prefetch), OpnOk);
    ASSERT_EQ(Locate(*pHere, nullptr), OpnOk);
    ExpectSameStars(*pDoc, *pHere);
    EXPECT_LE(nReads.load(), 3);

    // A run stopped while it waits for room, and a run left running when
    // the prefetch goes, end with it.
    {
        CStarPrefetch other;
        other.Start(files, StarParms(), 1,
                    [](const std::filesystem::path& path) { return ImageOf(FieldOf(path.string())); });
        ASSERT_TRUE(WaitFor([&] { return tStarPrefetchAccess::Held(other) == 1; }));
    }
}
