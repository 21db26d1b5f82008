// Registers one FITS frame onto a reference frame and writes the result as
// FITS, timing each phase:
//
//   register_frame REFERENCE.fit FRAME.fit OUTPUT.fit [--threads N]
//                  [--truth CATALOGUE.csv] [--bilinear] [--displace CODE]
//
// Both frames are read and their stars located; the registration map of
// the frame is built with the reference alone as the reference group; the
// frame is resampled onto the reference's whole frame (so the output lies
// pixel for pixel over the reference) and written. With --truth, the stars
// of the output are located too and compared with the true reference
// positions of the catalogue (CSV with a header; columns 1 and 2 the true
// row and column of each star in the reference, continuous coordinates):
// the RMS distance of the stars paired within 2 pixels, away from the
// edges, is printed as the residual. When the catalogue also holds the
// true frame positions (columns 3 and 4), the displacement function itself
// is measured too: it maps each true reference position to a frame
// position, which is compared with the true one (RMS, 99th percentile and
// largest error over the stars 16 pixels or more inside both frames). That
// figure leaves the detector out.
#include "documents/DocData.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/ImageDataStore.h"
#include "platform/ConsoleAppServices.h"
#include "platform/ProcessMemory.h"
#include "platform/TextPath.h"
#include "registration/workers/BuildRegMap.h"
#include "registration/workers/DocRegMap.h"
#include "registration/workers/DocRegister.h"
#include "registration/workers/LocateStars.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tClock = std::chrono::steady_clock;

double Seconds(tClock::time_point a, tClock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

struct tFrameDoc {
    CQuenMarkDocData doc;
    std::string strError;
};

bool ReadFits(const std::string& strPath, tFrameDoc& f, IAppServices& app)
{
    f.doc.m_strName = strPath;
    f.doc.m_PathName = PathFromUtf8(strPath);
    f.doc.m_pImageData = std::make_unique<CImageData>(0, nullptr, app.Settings());
    f.doc.m_pFITSDesc = std::make_unique<CFITSDesc>(f.doc.m_FITSParms);
    CImageDataStore store(*f.doc.m_pImageData);
    CFITSImage fits(f.doc.m_PathName, store, app, *f.doc.m_pFITSDesc);
    if (!fits.Read(0)) {
        f.strError = fits.ErrorText();
        return false;
    }
    f.doc.m_bImageLoaded = true;
    return true;
}

tOpnResult Locate(CQuenMarkDocData& doc, IAppServices& app, int nThreads)
{
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation | DefaultsMatching | DefaultsRegister);
    doc.EnsureStarParms(defaults);
    doc.EnsureMatchParms(defaults);
    doc.EnsureRegParms(defaults);
    tOpnThreadParms parms;
    parms.m_pDocument = &doc;
    parms.m_pApp = &app;
    parms.m_nProcessors = nThreads;
    parms.ResetForStart(false);
    return LocateStarsProc(parms);
}

class COneGroup : public IImageGroups {
public:
    std::optional<int> GroupOf(int) const override { return 0; }
};

// True reference positions from the catalogue's first two columns; pairs
// gets every star with its true frame position too (columns 3 and 4).
struct tTruePair {
    double dRefRow, dRefCol, dRow, dCol;
};
std::vector<std::pair<double, double>> ReadTruth(const std::string& strPath, std::vector<tTruePair>& pairs)
{
    std::vector<std::pair<double, double>> out;
    std::ifstream in(PathFromUtf8(strPath));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream s(line);
        double r, c, fr, fc;
        char comma;
        if (s >> r >> comma >> c) {
            out.emplace_back(r, c);
            if (s >> comma >> fr >> comma >> fc)
                pairs.push_back({r, c, fr, fc});
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The displacement function against the true positions: the source
// position of a continuous reference position, interpolated between the
// four pixel centres around it (the function is smooth at that scale).
void MapError(const CDisplaceFn& fn, const CVector& offset, const std::vector<tTruePair>& pairs, int nRows, int nCols,
              int nFrameRows, int nFrameCols)
{
    std::vector<double> errors;
    for (const tTruePair& p : pairs) {
        if (p.dRefRow < 16 || p.dRefRow > nRows - 16 || p.dRefCol < 16 || p.dRefCol > nCols - 16 || p.dRow < 16 ||
            p.dRow > nFrameRows - 16 || p.dCol < 16 || p.dCol > nFrameCols - 16)
            continue;
        const double y = p.dRefRow - 0.5, x = p.dRefCol - 0.5;
        const long r = static_cast<long>(std::floor(y)), c = static_cast<long>(std::floor(x));
        const double fy = y - r, fx = x - c;
        CVector v[4];
        bool bInside = true;
        for (int k = 0; k < 4; ++k)
            bInside = fn.SourcePosition(r + k / 2, c + k % 2, offset, v[k]) && bInside;
        if (!bInside)
            continue;
        const double dRow =
            (1 - fy) * ((1 - fx) * v[0].dRow + fx * v[1].dRow) + fy * ((1 - fx) * v[2].dRow + fx * v[3].dRow);
        const double dCol =
            (1 - fy) * ((1 - fx) * v[0].dCol + fx * v[1].dCol) + fy * ((1 - fx) * v[2].dCol + fx * v[3].dCol);
        errors.push_back(std::hypot(dRow - p.dRow, dCol - p.dCol));
    }
    if (errors.empty())
        return;
    double dSum = 0.0;
    for (double e : errors)
        dSum += e * e;
    std::sort(errors.begin(), errors.end());
    std::printf("displacement function against the true positions: %.4f px RMS, 99th percentile %.4f px, largest "
                "%.4f px, over %zu stars\n",
                std::sqrt(dSum / static_cast<double>(errors.size())),
                errors[std::min(errors.size() - 1, errors.size() * 99 / 100)], errors.back(), errors.size());
}

// RMS distance of the located stars from their nearest true position
// (paired within 2 px, 16 px or more from the edges).
double Residual(const CCentroidAry& stars, const std::vector<std::pair<double, double>>& truth, int nRows, int nCols,
                int& nPaired)
{
    nPaired = 0;
    double dSum = 0.0;
    for (int i = 0; i < stars.GetRowCount(); ++i)
        for (const CStarInfo& s : stars.GetRow(i)) {
            if (s.m_dRow < 16 || s.m_dRow > nRows - 16 || s.m_dCol < 16 || s.m_dCol > nCols - 16)
                continue;
            auto it = std::lower_bound(truth.begin(), truth.end(), std::pair{s.m_dRow - 2.0, -1e300});
            double dBest = 1e300;
            for (; it != truth.end() && it->first <= s.m_dRow + 2.0; ++it)
                dBest = std::min(dBest, std::hypot(s.m_dRow - it->first, s.m_dCol - it->second));
            if (dBest < 2.0) {
                dSum += dBest * dBest;
                ++nPaired;
            }
        }
    return nPaired ? std::sqrt(dSum / nPaired) : 0.0;
}

int Usage()
{
    std::fprintf(stderr, "usage: register_frame REFERENCE.fit FRAME.fit OUTPUT.fit [--threads N] "
                         "[--truth CATALOGUE.csv] [--bilinear] [--displace CODE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths;
    std::string strTruth;
    int nThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int nInterpolation = 1, nDisplace = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            nThreads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--truth") == 0 && i + 1 < argc)
            strTruth = argv[++i];
        else if (std::strcmp(argv[i], "--bilinear") == 0)
            nInterpolation = 2;
        else if (std::strcmp(argv[i], "--displace") == 0 && i + 1 < argc)
            nDisplace = std::clamp(std::atoi(argv[++i]), 0, 5);
        else if (argv[i][0] == '-')
            return Usage();
        else
            paths.emplace_back(argv[i]);
    }
    if (paths.size() != 3)
        return Usage();

    // The memory set-up of the program, whose job this measures.
    SetUpProcessMemory();
    CConsoleAppServices app;
    tFrameDoc ref, frame;
    ref.doc.m_nImageIndex = 0;
    frame.doc.m_nImageIndex = 1;

    // The two frames are independent until the map: read and locate each
    // on its own thread, each locator with half the threads.
    const auto t0 = tClock::now();
    double dRead[2] = {0, 0}, dLocate[2] = {0, 0};
    auto load = [&](const std::string& strPath, tFrameDoc& f, int k) {
        const auto a = tClock::now();
        if (!ReadFits(strPath, f, app))
            return false;
        const auto b = tClock::now();
        const bool bOk = Locate(f.doc, app, std::max(1, nThreads / 2)) == OpnOk;
        dRead[k] = Seconds(a, b);
        dLocate[k] = Seconds(b, tClock::now());
        return bOk;
    };
    auto refDone = std::async(std::launch::async, [&] { return load(paths[0], ref, 0); });
    const bool bFrameOk = load(paths[1], frame, 1);
    const bool bRefOk = refDone.get();
    const auto t1 = tClock::now();
    for (const auto* p : {&ref, &frame})
        if (!p->strError.empty()) {
            std::fprintf(stderr, "%s: cannot read: %s\n", p->doc.m_strName.c_str(), p->strError.c_str());
            return 1;
        }
    if (!bRefOk || !bFrameOk) {
        std::fprintf(stderr, "star location failed\n");
        return 1;
    }

    // The registration map, with the reference alone as the reference group.
    CDocRegMap refAdapter(ref.doc, *ref.doc.m_pImageData), frameAdapter(frame.doc, *frame.doc.m_pImageData);
    COneGroup groups;
    tOpnThreadParms parms;
    parms.m_pApp = &app;
    parms.m_nProcessors = nThreads;
    parms.ResetForStart(false);
    tBuildRegMapData data{{&refAdapter}, &frameAdapter, &groups};
    if (BuildRegMap(parms, data) != OpnOk || !frame.doc.m_bHasRegMap) {
        std::fprintf(stderr, "no registration map: the frames do not match\n");
        return 1;
    }
    const auto t2 = tClock::now();
    // QM_MAP_REPEAT=N builds the map N more times (for profiling and for
    // steadier figures) and prints the best and median of those builds;
    // the last build's map is the one used.
    std::vector<double> mapTimes;
    if (const char* pRepeat = std::getenv("QM_MAP_REPEAT")) {
        const int nRepeat = std::clamp(std::atoi(pRepeat), 0, 100000);
        for (int k = 0; k < nRepeat; ++k) {
            parms.ResetForStart(false);
            tBuildRegMapData again{{&refAdapter}, &frameAdapter, &groups};
            const auto a = tClock::now();
            if (BuildRegMap(parms, again) != OpnOk || !frame.doc.m_bHasRegMap) {
                std::fprintf(stderr, "no registration map on repeat %d\n", k + 1);
                return 1;
            }
            mapTimes.push_back(Seconds(a, tClock::now()));
        }
    }
    // The phases after the map are timed from here, the repeats left out.
    const auto tAfterMap = tClock::now();

    // The result covers the reference frame.
    CQuenMarkDocData result;
    result.m_strName = "Registered " + frame.doc.m_strName;
    CImageDesc desc(frame.doc.m_pImageData->m_Desc);
    desc.m_nWidth = ref.doc.m_pImageData->m_Desc.m_nWidth;
    desc.m_nHeight = ref.doc.m_pImageData->m_Desc.m_nHeight;
    desc.m_nOriginRow = ref.doc.m_pImageData->m_Desc.m_nOriginRow;
    desc.m_nOriginCol = ref.doc.m_pImageData->m_Desc.m_nOriginCol;
    if (desc.m_nBayerPattern >= 0) {
        desc.m_nChannels = 3;
        desc.m_nBayerPattern = -1;
    }
    result.m_pImageData = std::make_unique<CImageData>(1, &desc, app.Settings());
    CDocRegisterSource source(frame.doc);
    CRegisterRecord record(source, frame.doc);
    record.Source().parms.m_nDisplaceFn = nDisplace;
    record.Source().parms.m_nRegInterpolation = nInterpolation;
    CDocRegisterResult resultDoc(result, &record);
    parms.ResetForStart(false);
    // The result document with its zeroed image exists before the worker
    // starts (in the program it is made when the operation is queued).
    const auto tWorker = tClock::now();
    if (Register(parms, resultDoc) != OpnOk)
        return 1;
    const auto t3 = tClock::now();

    CFITSParms fitsParms = FITSParmsFromSettings(app.Settings());
    fitsParms.InitFromImage(result.m_pImageData->m_Desc);
    CFITSDesc header(fitsParms, result.m_pImageData->m_Desc);
    CImageDataStore store(*result.m_pImageData);
    CFITSImage out(PathFromUtf8(paths[2]), store, app, header);
    if (!out.Write()) {
        std::fprintf(stderr, "%s: cannot write: %s\n", paths[2].c_str(), out.ErrorText().c_str());
        return 1;
    }
    const auto t4 = tClock::now();

    const CImageDesc& fd = frame.doc.m_pImageData->m_Desc;
    std::printf("frames: %d x %d, %d-bit, %d channel(s); %d threads\n", fd.m_nWidth, fd.m_nHeight, fd.m_nBits,
                fd.m_nChannels, nThreads);
    std::printf("read + locate stars (both frames at once): %.3f s\n", Seconds(t0, t1));
    std::printf("  reference: read %.3f s, %d stars in %.3f s\n", dRead[0], ref.doc.m_Stars.GetStarCount(), dLocate[0]);
    std::printf("  frame:     read %.3f s, %d stars in %.3f s\n", dRead[1], frame.doc.m_Stars.GetStarCount(),
                dLocate[1]);
    std::printf("registration map: %.3f s (shift grid %d x %d, %d cells measured)\n", Seconds(t1, t2),
                frame.doc.m_ShiftMx.GetRowCount(), frame.doc.m_ShiftMx.GetColCount(), frame.doc.m_ShiftMx.CountValid());
    if (!mapTimes.empty()) {
        std::vector<double> sorted = mapTimes;
        std::sort(sorted.begin(), sorted.end());
        std::printf("registration map repeated %zu times: best %.4f s, median %.4f s\n", sorted.size(), sorted.front(),
                    sorted[sorted.size() / 2]);
    }
    const double dMpx = static_cast<double>(desc.m_nWidth) * desc.m_nHeight / 1e6;
    std::printf("register (%s, %s, displace code %d): %.3f s\n", nDisplace == 0 ? "spline" : "polynomial",
                nInterpolation == 1 ? "bicubic" : "bilinear", record.Source().parms.m_nDisplaceFn,
                Seconds(tAfterMap, t3));
    std::printf("  result image set up: %.3f s; worker: %.3f s, %.0f Mpx/s\n", Seconds(tAfterMap, tWorker),
                Seconds(tWorker, t3), dMpx / Seconds(tWorker, t3));
    std::printf("write: %.3f s\n", Seconds(t3, t4));
    std::printf("total: %.3f s\n", Seconds(t0, t4) - Seconds(t2, tAfterMap));
    std::printf("result written to %s\n", paths[2].c_str());

    if (!strTruth.empty()) {
        std::vector<tTruePair> pairs;
        const std::vector<std::pair<double, double>> truth = ReadTruth(strTruth, pairs);
        if (result.m_pDisplaceFn != nullptr) {
            const CVector offset{static_cast<double>(desc.m_nOriginRow - frame.doc.m_ptRegOffset[0]),
                                 static_cast<double>(desc.m_nOriginCol - frame.doc.m_ptRegOffset[1])};
            MapError(*result.m_pDisplaceFn, offset, pairs, desc.m_nHeight, desc.m_nWidth, fd.m_nHeight, fd.m_nWidth);
        }
        CQuenMarkDocData check;
        check.m_pImageData = std::move(result.m_pImageData);
        check.m_pImageData->m_nKind = 0;
        if (Locate(check, app, nThreads) != OpnOk) {
            std::fprintf(stderr, "star location on the result failed\n");
            return 1;
        }
        int nPaired = 0;
        const double dRms = Residual(check.m_Stars, truth, desc.m_nHeight, desc.m_nWidth, nPaired);
        std::printf("residual against the catalogue: %.3f px RMS over %d stars (of %zu true stars)\n", dRms, nPaired,
                    truth.size());
    }
    return 0;
}
