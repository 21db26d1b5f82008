// Runs a rendered night (tools/qm_makenight) through the core as a user's
// script would, and measures the stack against the truth:
//
//   night_stack DIR [--threads N] [--displace CODE] [--bilinear] [--save STACK.fit] [--fwhm PX]
//               [--each] [--demosaic 1|2] [--dump-errors CSV] [--true-centroids reference|frames|all]
//
// The darks are averaged into a master dark and the flats into a master
// flat (both stay raw mosaics); every light has the master dark subtracted
// and is divided by the master flat; the stars of every light are located;
// every light after the first gets its registration map with the first as
// the reference group and is registered onto it; the first light and the
// registered ones are averaged. Printed:
// - the time of each phase;
// - per light, the displacement function against the truth: where it maps
//   each true star of the first light in that light, against where the
//   star truly is (RMS, and the mean error vector: the part every star of
//   the light shares);
// - the stack predicted from those functions: per star the mean of the
//   lights' errors, which is how far the registered lights put the star on
//   average (RMS over the stars). Systematic errors survive this mean;
//   random ones shrink with the number of lights;
// - the stack measured: each bright, unsaturated, isolated star's centroid
//   (background from an annulus, a Gaussian window iterated onto the star)
//   against its true position in the first light, RMS, and the median FWHM
//   of those stars (--each: also the first light demosaiced and every
//   registered light on its own).
// --true-centroids moves the located stars of the lights named onto their
// true positions before matching, to tell the centroids' share of the
// error from the registration's; --dump-errors writes every light's error
// at every true star (light, row, column, row error, column error);
// --demosaic chooses how the stack demosaics the raw first light.
#include "documents/DocData.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/ImageDataStore.h"
#include "operations/Combine.h"
#include "operations/Preprocess.h"
#include "platform/ConsoleAppServices.h"
#include "platform/ProcessMemory.h"
#include "platform/TextPath.h"
#include "registration/workers/BuildRegMap.h"
#include "registration/workers/DocRegMap.h"
#include "registration/workers/DocRegister.h"
#include "registration/workers/LocateStars.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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

std::unique_ptr<CImageData> ReadFits(const std::filesystem::path& path, IAppServices& app)
{
    auto image = std::make_unique<CImageData>(0, nullptr, app.Settings());
    CFITSParms parms;
    CFITSDesc desc(parms);
    CImageDataStore store(*image);
    CFITSImage fits(path, store, app, desc);
    if (!fits.Read(0)) {
        std::fprintf(stderr, "%s: cannot read: %s\n", PathToUtf8(path).c_str(), fits.ErrorText().c_str());
        return nullptr;
    }
    return image;
}

std::unique_ptr<CImageData> NewImageLike(const CImageData& like, int nChannels, int nBayer, IAppServices& app)
{
    CImageDesc d(like.m_Desc);
    d.m_nChannels = nChannels;
    d.m_nBayerPattern = nBayer;
    return std::make_unique<CImageData>(0, &d, app.Settings());
}

void Prepare(tOpnThreadParms& p, IAppServices& app, int nThreads)
{
    p.m_pApp = &app;
    p.m_nProcessors = nThreads;
    p.ResetForStart(false);
}

int g_nDemosaic = 1;  // how Combine demosaics a raw source: 1 bicubic, 2 bilinear

std::unique_ptr<CImageData> Average(const std::vector<const CImageData*>& sources, int nChannels, int nBayer,
                                    IAppServices& app, int nThreads)
{
    auto result = NewImageLike(*sources.front(), nChannels, nBayer, app);
    tCombineJob job;
    for (const CImageData* p : sources)
        job.sources.push_back({p, 1.0});
    job.nFunction = CombineAverage;
    job.nRectMode = CombineUnion;
    job.nInterpolation = g_nDemosaic;
    job.pResult = result.get();
    tOpnThreadParms p;
    Prepare(p, app, nThreads);
    if (Combine(p, job) != OpnOk)
        return nullptr;
    return result;
}

std::unique_ptr<CImageData> Calibrate(const CImageData& light, const CImageData& frame, tImageType type,
                                      IAppServices& app, int nThreads)
{
    auto result = NewImageLike(light, light.m_Desc.m_nChannels, light.m_Desc.m_nBayerPattern, app);
    tPreprocessJob job{&light, &frame, type, result.get(), "light", -1};
    tOpnThreadParms p;
    Prepare(p, app, nThreads);
    if (Preprocess(p, job) != OpnOk)
        return nullptr;
    return result;
}

tOpnResult Locate(CQuenMarkDocData& doc, IAppServices& app, int nThreads)
{
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation | DefaultsMatching | DefaultsRegister);
    doc.EnsureStarParms(defaults);
    doc.EnsureMatchParms(defaults);
    doc.EnsureRegParms(defaults);
    tOpnThreadParms parms;
    Prepare(parms, app, nThreads);
    parms.m_pDocument = &doc;
    return LocateStarsProc(parms);
}

class COneGroup : public IImageGroups {
public:
    std::optional<int> GroupOf(int nImage) const override
    {
        if (nImage == 0)
            return 0;
        return std::nullopt;
    }
};

// One star of the truth: its peak and its position in every light (NaN
// when outside).
struct tTrueStar {
    double dPeak = 0;
    std::vector<double> rows, cols;
    bool InAll(int nRows, int nCols, double dMargin) const
    {
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (!(rows[k] >= dMargin && rows[k] <= nRows - dMargin && cols[k] >= dMargin && cols[k] <= nCols - dMargin))
                return false;
        return true;
    }
};

std::vector<tTrueStar> ReadTruth(const std::filesystem::path& path)
{
    std::vector<tTrueStar> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        tTrueStar s;
        std::vector<double> v;
        std::size_t a = 0;
        while (a <= line.size()) {
            std::size_t b = line.find(',', a);
            if (b == std::string::npos)
                b = line.size();
            v.push_back(b > a ? std::atof(line.substr(a, b - a).c_str()) : std::nan(""));
            a = b + 1;
        }
        if (v.size() < 3)
            continue;
        s.dPeak = v[0];
        for (std::size_t k = 1; k + 1 < v.size(); k += 2) {
            s.rows.push_back(v[k]);
            s.cols.push_back(v[k + 1]);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The source position of a continuous reference position, interpolated
// between the four pixel centres around it.
bool MapPoint(const CDisplaceFn& fn, const CVector& offset, double dRow, double dCol, double& outRow, double& outCol)
{
    const double y = dRow - 0.5, x = dCol - 0.5;
    const long r = static_cast<long>(std::floor(y)), c = static_cast<long>(std::floor(x));
    const double fy = y - r, fx = x - c;
    CVector v[4];
    for (int k = 0; k < 4; ++k)
        if (!fn.SourcePosition(r + k / 2, c + k % 2, offset, v[k]))
            return false;
    outRow = (1 - fy) * ((1 - fx) * v[0].dRow + fx * v[1].dRow) + fy * ((1 - fx) * v[2].dRow + fx * v[3].dRow);
    outCol = (1 - fy) * ((1 - fx) * v[0].dCol + fx * v[1].dCol) + fy * ((1 - fx) * v[2].dCol + fx * v[3].dCol);
    return true;
}

// The stack's luminance (sum of its channels) as doubles.
struct tPlane {
    int nRows = 0, nCols = 0;
    std::vector<double> v;
    double At(int r, int c) const { return v[static_cast<std::size_t>(r) * nCols + c]; }
};

tPlane Luminance(const CImageData& image)
{
    tPlane p;
    const CImageMx& mx = *image.m_pMx;
    p.nRows = mx.m_nRows;
    p.nCols = mx.m_nCols;
    p.v.assign(static_cast<std::size_t>(p.nRows) * p.nCols, 0.0);
    const int n = mx.m_nChannels;
    for (int r = 0; r < p.nRows; ++r) {
        const std::uint16_t* s = mx.RowWords(r);
        for (int c = 0; c < p.nCols; ++c) {
            double d = 0;
            for (int k = 0; k < n; ++k)
                d += s[static_cast<std::size_t>(c) * n + k];
            p.v[static_cast<std::size_t>(r) * p.nCols + c] = d;
        }
    }
    return p;
}

// Centroid of a star near (dRow, dCol): background the median of an
// annulus, then a Gaussian window of the star's own width moved onto the
// weighted centroid until it settles. Also the star's FWHM from the
// window's second moments. False when the star runs off the plane.
bool MeasureStar(const tPlane& p, double dRow, double dCol, double dSigma, double& outRow, double& outCol,
                 double& outFwhm)
{
    const int nReach = static_cast<int>(std::ceil(6 * dSigma)) + 2;
    const int r0 = static_cast<int>(dRow) - nReach, r1 = static_cast<int>(dRow) + nReach;
    const int c0 = static_cast<int>(dCol) - nReach, c1 = static_cast<int>(dCol) + nReach;
    if (r0 < 0 || c0 < 0 || r1 >= p.nRows || c1 >= p.nCols)
        return false;
    std::vector<double> ring;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const double d = std::hypot(r + 0.5 - dRow, c + 0.5 - dCol);
            if (d >= 4 * dSigma && d <= 6 * dSigma)
                ring.push_back(p.At(r, c));
        }
    if (ring.size() < 8)
        return false;
    std::nth_element(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 2), ring.end());
    const double dBack = ring[ring.size() / 2];
    double y = dRow, x = dCol;
    const double w2 = dSigma * dSigma;
    double m2 = 0;
    for (int it = 0; it < 50; ++it) {
        double sw = 0, sy = 0, sx = 0, s2 = 0;
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const double dy = r + 0.5 - y, dx = c + 0.5 - x;
                const double d2 = dy * dy + dx * dx;
                if (d2 > 16 * w2)
                    continue;
                const double w = std::exp(-0.5 * d2 / w2) * (p.At(r, c) - dBack);
                sw += w;
                sy += w * dy;
                sx += w * dx;
                s2 += w * d2;
            }
        if (sw <= 0)
            return false;
        // For a Gaussian star the windowed centroid moves half-way (equal
        // widths), so the step is doubled; it settles on the centre.
        const double ddy = 2 * sy / sw, ddx = 2 * sx / sw;
        y += ddy;
        x += ddx;
        m2 = s2 / sw / 2;
        if (std::abs(ddy) + std::abs(ddx) < 1e-7)
            break;
    }
    if (std::hypot(y - dRow, x - dCol) > 1.5)
        return false;
    outRow = y;
    outCol = x;
    const double s2 = m2 < w2 ? m2 * w2 / (w2 - m2) : 0;
    outFwhm = 2.3548 * std::sqrt(std::max(s2, 0.0));
    return true;
}

// Moves every located star whose true position (in light nLight) lies
// within a pixel onto it, where its rounded position stays: for telling
// the error the centroids bring from the error the map adds.
void SnapToTruth(CCentroidAry& stars, const std::vector<tTrueStar>& truth, std::size_t nLight)
{
    std::vector<std::pair<double, double>> pts;
    for (const tTrueStar& s : truth)
        if (!std::isnan(s.rows[nLight]))
            pts.emplace_back(s.rows[nLight], s.cols[nLight]);
    std::sort(pts.begin(), pts.end());
    int nSnapped = 0, nAll = 0;
    for (int i = 0; i < stars.GetRowCount(); ++i)
        for (CStarInfo& s : stars.GetRow(i)) {
            auto it = std::lower_bound(pts.begin(), pts.end(), std::pair{s.m_dRow - 1.0, -1e300});
            double dBest = 1.0;
            std::pair<double, double> best{0, 0};
            for (; it != pts.end() && it->first <= s.m_dRow + 1.0; ++it) {
                const double d = std::hypot(it->first - s.m_dRow, it->second - s.m_dCol);
                if (d < dBest) {
                    dBest = d;
                    best = *it;
                }
            }
            if (dBest < 1.0 && std::floor(best.first + 0.5) == s.m_nRow && std::floor(best.second + 0.5) == s.m_nCol) {
                s.m_dRow = best.first;
                s.m_dCol = best.second;
                ++nSnapped;
            }
            ++nAll;
        }
    std::printf("light %zu: %d of %d stars moved onto their true positions\n", nLight, nSnapped, nAll);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: night_stack DIR [--threads N] [--displace CODE] [--bilinear] [--save STACK.fit] "
                 "[--fwhm PX] [--each] [--demosaic 1|2] [--dump-errors CSV] [--true-centroids reference|frames|all]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string strDir, strSave;
    int nThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int nDisplace = 0, nInterpolation = 1;
    double dFwhm = 3.2;
    std::string strSnap;
    bool bEach = false;
    std::string strDump;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            nThreads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--displace") == 0 && i + 1 < argc)
            nDisplace = std::clamp(std::atoi(argv[++i]), 0, 5);
        else if (std::strcmp(argv[i], "--bilinear") == 0)
            nInterpolation = 2;
        else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc)
            strSave = argv[++i];
        else if (std::strcmp(argv[i], "--dump-errors") == 0 && i + 1 < argc)
            strDump = argv[++i];
        else if (std::strcmp(argv[i], "--demosaic") == 0 && i + 1 < argc)
            g_nDemosaic = std::clamp(std::atoi(argv[++i]), 1, 2);
        else if (std::strcmp(argv[i], "--each") == 0)
            bEach = true;
        else if (std::strcmp(argv[i], "--true-centroids") == 0 && i + 1 < argc)
            strSnap = argv[++i];
        else if (std::strcmp(argv[i], "--fwhm") == 0 && i + 1 < argc)
            dFwhm = std::atof(argv[++i]);
        else if (argv[i][0] == '-' || !strDir.empty())
            return Usage();
        else
            strDir = argv[i];
    }
    if (strDir.empty())
        return Usage();
    SetUpProcessMemory();
    CConsoleAppServices app;
    const std::filesystem::path dir = PathFromUtf8(strDir);
    auto listed = [&](const char* szStem) {
        std::vector<std::filesystem::path> out;
        for (int i = 0;; ++i) {
            char sz[64];
            std::snprintf(sz, sizeof sz, "%s_%02d.fit", szStem, i);
            if (!std::filesystem::exists(dir / sz))
                break;
            out.push_back(dir / sz);
        }
        return out;
    };
    const auto lightPaths = listed("light"), darkPaths = listed("dark"), flatPaths = listed("flat");
    if (lightPaths.size() < 2 || darkPaths.empty() || flatPaths.empty()) {
        std::fprintf(stderr, "%s: needs light_00.fit, light_01.fit..., dark_00.fit... and flat_00.fit...\n",
                     strDir.c_str());
        return 1;
    }
    const std::vector<tTrueStar> truth = ReadTruth(dir / "truth.csv");
    if (truth.empty() || truth.front().rows.size() != lightPaths.size()) {
        std::fprintf(stderr, "%s: truth.csv does not list the lights\n", strDir.c_str());
        return 1;
    }
    const auto t0 = tClock::now();

    // Master dark and master flat.
    std::unique_ptr<CImageData> masterDark, masterFlat;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::unique_ptr<CImageData>> frames;
        for (const auto& path : pass == 0 ? darkPaths : flatPaths) {
            frames.push_back(ReadFits(path, app));
            if (!frames.back())
                return 1;
        }
        std::vector<const CImageData*> sources;
        for (const auto& f : frames)
            sources.push_back(f.get());
        (pass == 0 ? masterDark : masterFlat) =
            Average(sources, 1, frames.front()->m_Desc.m_nBayerPattern, app, nThreads);
        if (!(pass == 0 ? masterDark : masterFlat)) {
            std::fprintf(stderr, "the master %s failed\n", pass == 0 ? "dark" : "flat");
            return 1;
        }
    }
    const auto t1 = tClock::now();

    // Preprocessed lights, their stars.
    const std::size_t nLights = lightPaths.size();
    std::vector<std::unique_ptr<CQuenMarkDocData>> docs;
    double dLocate = 0;
    for (std::size_t i = 0; i < nLights; ++i) {
        auto raw = ReadFits(lightPaths[i], app);
        if (!raw)
            return 1;
        auto dark = Calibrate(*raw, *masterDark, ImgDarkFrame, app, nThreads);
        raw.reset();
        auto flat = dark ? Calibrate(*dark, *masterFlat, ImgFlatField, app, nThreads) : nullptr;
        if (!flat) {
            std::fprintf(stderr, "preprocessing light %zu failed\n", i);
            return 1;
        }
        auto doc = std::make_unique<CQuenMarkDocData>();
        doc->m_strName = PathToUtf8(lightPaths[i]);
        doc->m_nImageIndex = static_cast<int>(i);
        doc->m_pImageData = std::move(flat);
        doc->m_bImageLoaded = true;
        const auto a = tClock::now();
        if (Locate(*doc, app, nThreads) != OpnOk) {
            std::fprintf(stderr, "star location failed on light %zu\n", i);
            return 1;
        }
        dLocate += Seconds(a, tClock::now());
        if (strSnap == "all" || (strSnap == "reference" && i == 0) || (strSnap == "frames" && i > 0))
            SnapToTruth(doc->m_Stars, truth, i);
        docs.push_back(std::move(doc));
    }
    const auto t2 = tClock::now();

    // Registration onto the first light.
    const CImageDesc& refDesc = docs[0]->m_pImageData->m_Desc;
    CDocRegMap refAdapter(*docs[0], *docs[0]->m_pImageData);
    COneGroup groups;
    std::vector<std::unique_ptr<CQuenMarkDocData>> registered(nLights);
    double dMap = 0, dRegister = 0;
    for (std::size_t i = 1; i < nLights; ++i) {
        CQuenMarkDocData& frame = *docs[i];
        CDocRegMap frameAdapter(frame, *frame.m_pImageData);
        tOpnThreadParms parms;
        Prepare(parms, app, nThreads);
        tBuildRegMapData data{{&refAdapter}, &frameAdapter, &groups};
        const auto a = tClock::now();
        if (BuildRegMap(parms, data) != OpnOk || !frame.m_bHasRegMap) {
            std::fprintf(stderr, "light %zu: no registration map\n", i);
            return 1;
        }
        const auto b = tClock::now();
        auto result = std::make_unique<CQuenMarkDocData>();
        result->m_strName = "Registered " + frame.m_strName;
        CImageDesc desc(frame.m_pImageData->m_Desc);
        desc.m_nWidth = refDesc.m_nWidth;
        desc.m_nHeight = refDesc.m_nHeight;
        desc.m_nOriginRow = refDesc.m_nOriginRow;
        desc.m_nOriginCol = refDesc.m_nOriginCol;
        desc.m_nChannels = 3;
        desc.m_nBayerPattern = -1;
        result->m_pImageData = std::make_unique<CImageData>(1, &desc, app.Settings());
        CDocRegisterSource source(frame);
        CRegisterRecord record(source, frame);
        record.Source().parms.m_nDisplaceFn = nDisplace;
        record.Source().parms.m_nRegInterpolation = nInterpolation;
        CDocRegisterResult resultDoc(*result, &record);
        parms.ResetForStart(false);
        if (Register(parms, resultDoc) != OpnOk) {
            std::fprintf(stderr, "light %zu: registration failed\n", i);
            return 1;
        }
        dMap += Seconds(a, b);
        dRegister += Seconds(b, tClock::now());
        registered[i] = std::move(result);
    }
    const auto t3 = tClock::now();

    std::vector<const CImageData*> sources{docs[0]->m_pImageData.get()};
    for (std::size_t i = 1; i < nLights; ++i)
        sources.push_back(registered[i]->m_pImageData.get());
    auto stack = Average(sources, 3, -1, app, nThreads);
    if (!stack) {
        std::fprintf(stderr, "the stack failed\n");
        return 1;
    }
    const auto t4 = tClock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);

    std::printf("night: %zu lights of %d x %d, %zu darks, %zu flats; %d threads; displace code %d, %s\n", nLights,
                refDesc.m_nWidth, refDesc.m_nHeight, darkPaths.size(), flatPaths.size(), nThreads, nDisplace,
                nInterpolation == 1 ? "bicubic" : "bilinear");
    std::printf("time: masters %.2f s, preprocess + locate %.2f s (locate %.2f s), maps %.2f s, register %.2f s, "
                "stack %.2f s; total %.2f s; peak memory %.2f GB\n",
                Seconds(t0, t1), Seconds(t1, t2), dLocate, dMap, dRegister, Seconds(t3, t4), Seconds(t0, t4),
                static_cast<double>(ru.ru_maxrss) / 1048576.0);

    // The displacement functions against the truth.
    const int H = refDesc.m_nHeight, W = refDesc.m_nWidth;
    std::vector<const tTrueStar*> inAll;
    for (const tTrueStar& s : truth)
        if (s.dPeak >= 100 && s.InAll(H, W, 24.0))
            inAll.push_back(&s);
    std::FILE* pDump = strDump.empty() ? nullptr : std::fopen(strDump.c_str(), "w");
    std::vector<double> sumRow(inAll.size(), 0.0), sumCol(inAll.size(), 0.0);
    std::vector<int> counted(inAll.size(), 1);
    double dFrameRms = 0;
    for (std::size_t i = 1; i < nLights; ++i) {
        const CDisplaceFn* pFn = registered[i]->m_pDisplaceFn.get();
        if (pFn == nullptr)
            continue;
        const CVector offset{static_cast<double>(refDesc.m_nOriginRow - docs[i]->m_ptRegOffset[0]),
                             static_cast<double>(refDesc.m_nOriginCol - docs[i]->m_ptRegOffset[1])};
        double s2 = 0, mr = 0, mc = 0;
        int n = 0;
        for (std::size_t k = 0; k < inAll.size(); ++k) {
            const tTrueStar& s = *inAll[k];
            double r = 0, c = 0;
            if (!MapPoint(*pFn, offset, s.rows[0], s.cols[0], r, c))
                continue;
            const double er = r - s.rows[i], ec = c - s.cols[i];
            if (pDump != nullptr)
                std::fprintf(pDump, "%zu,%.3f,%.3f,%.5f,%.5f\n", i, s.rows[0], s.cols[0], er, ec);
            s2 += er * er + ec * ec;
            mr += er;
            mc += ec;
            ++n;
            sumRow[k] += er;
            sumCol[k] += ec;
            ++counted[k];
        }
        if (n == 0)
            continue;
        dFrameRms += std::sqrt(s2 / n);
        std::printf("  light %2zu: map %.4f px RMS over %d stars, mean error (%+.4f, %+.4f); shift grid %d x %d, %d "
                    "measured\n",
                    i, std::sqrt(s2 / n), n, mr / n, mc / n, docs[i]->m_ShiftMx.GetRowCount(),
                    docs[i]->m_ShiftMx.GetColCount(), docs[i]->m_ShiftMx.CountValid());
    }
    if (pDump != nullptr)
        std::fclose(pDump);
    {
        double s2 = 0;
        for (std::size_t k = 0; k < inAll.size(); ++k) {
            const double er = sumRow[k] / counted[k], ec = sumCol[k] / counted[k];
            s2 += er * er + ec * ec;
        }
        std::printf("maps: %.4f px RMS per light on average; the stack they predict: %.4f px RMS over %zu stars\n",
                    dFrameRms / static_cast<double>(nLights - 1),
                    inAll.empty() ? 0.0 : std::sqrt(s2 / static_cast<double>(inAll.size())), inAll.size());
    }

    // The stack measured, on bright unsaturated stars that stand alone.
    const double dSigma = dFwhm / 2.3548;
    std::vector<const tTrueStar*> sorted;
    for (const tTrueStar& s : truth)
        if (!std::isnan(s.rows[0]))
            sorted.push_back(&s);
    std::sort(sorted.begin(), sorted.end(),
              [](const tTrueStar* a, const tTrueStar* b) { return a->rows[0] < b->rows[0]; });
    // Every star of the first light, faint ones too: a star is measured
    // only when the light of its neighbours would pull its windowed
    // centroid by less than a thousandth of a pixel.
    std::vector<std::array<double, 3>> sky;
    {
        std::ifstream in(dir / "sky0.csv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::array<double, 3> v{};
            if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &v[1], &v[0], &v[2]) == 3)
                sky.push_back(v);  // row, peak, column
        }
        std::sort(sky.begin(), sky.end());
    }
    std::vector<const tTrueStar*> chosen;
    const double dReach = 6 * dSigma;
    for (const tTrueStar* p : sorted) {
        if (p->dPeak < 800 || p->dPeak > 30000 || !p->InAll(H, W, 32.0))
            continue;
        const double y = p->rows[0], x = p->cols[0];
        auto it = std::lower_bound(sky.begin(), sky.end(), std::array<double, 3>{y - dReach, -1e300, -1e300});
        double pr = 0, pc = 0;
        for (; it != sky.end() && (*it)[0] <= y + dReach; ++it) {
            const double dy = (*it)[0] - y, dx = (*it)[2] - x, d2 = dy * dy + dx * dx;
            if (d2 < 1e-6 || d2 > dReach * dReach)
                continue;
            const double w = (*it)[1] / p->dPeak * std::exp(-0.25 * d2 / (dSigma * dSigma));
            pr += w * dy;
            pc += w * dx;
        }
        if (std::hypot(pr, pc) < 0.001)
            chosen.push_back(p);
    }
    auto measure = [&](const CImageData& image, const char* szWhat) {
        const tPlane lum = Luminance(image);
        double s2 = 0, mr = 0, mc = 0;
        int n = 0;
        std::vector<double> fwhms;
        for (const tTrueStar* p : chosen) {
            double r = 0, c = 0, f = 0;
            if (!MeasureStar(lum, p->rows[0], p->cols[0], dSigma, r, c, f))
                continue;
            s2 += (r - p->rows[0]) * (r - p->rows[0]) + (c - p->cols[0]) * (c - p->cols[0]);
            mr += r - p->rows[0];
            mc += c - p->cols[0];
            ++n;
            fwhms.push_back(f);
        }
        std::sort(fwhms.begin(), fwhms.end());
        std::printf("%s: %.4f px RMS from the truth over %d bright isolated stars (mean (%+.4f, %+.4f)); median FWHM "
                    "%.3f px\n",
                    szWhat, n ? std::sqrt(s2 / n) : 0.0, n, n ? mr / n : 0.0, n ? mc / n : 0.0,
                    fwhms.empty() ? 0.0 : fwhms[fwhms.size() / 2]);
    };
    if (bEach) {
        auto ref = Average({docs[0]->m_pImageData.get()}, 3, -1, app, nThreads);
        measure(*ref, "  light  0 demosaiced");
        for (std::size_t i = 1; i < nLights; ++i) {
            char sz[64];
            std::snprintf(sz, sizeof sz, "  light %2zu registered", i);
            measure(*registered[i]->m_pImageData, sz);
        }
    }
    measure(*stack, "stack");

    if (!strSave.empty()) {
        CFITSParms fitsParms = FITSParmsFromSettings(app.Settings());
        fitsParms.InitFromImage(stack->m_Desc);
        CFITSDesc header(fitsParms, stack->m_Desc);
        CImageDataStore store(*stack);
        CFITSImage out(PathFromUtf8(strSave), store, app, header);
        if (!out.Write())
            std::fprintf(stderr, "%s: cannot write: %s\n", strSave.c_str(), out.ErrorText().c_str());
    }
    return 0;
}
