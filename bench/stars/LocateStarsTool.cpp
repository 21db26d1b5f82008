// Locates the stars of one FITS file and prints their count and the time
// taken; with --csv also every star (row, column, brightness, size), so that
// the detection can be compared with other tools on the same file.
//
//   locate_stars IMAGE.fit [--csv | --exact] [--threads N] [--repeat N]
//
// The image's statistics, which the first Locate Stars call would build,
// are built and timed before it ("statistics").
// --repeat runs Locate Stars N more times after the first and prints the best and the median time of
// those runs, for figures that hold on a busy machine.
// --exact prints the CSV with every value in full (hexadecimal floating
// point), for comparing two runs bit for bit.
// Rows and columns are the sub-pixel centroid, row 0 at the top of the
// image as read (FITS axis origin at the top left); brightness is on the
// normalised scale.
#include "documents/DocData.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/ImageDataStore.h"
#include "platform/ConsoleAppServices.h"
#include "platform/ProcessMemory.h"
#include "platform/TextPath.h"
#include "registration/workers/LocateStars.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

int Usage()
{
    std::cerr << "usage: locate_stars IMAGE.fit [--csv | --exact] [--threads N] [--repeat N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string strPath;
    bool bCsv = false;
    bool bExact = false;
    int nRepeat = 0;
    int nThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0)
            bCsv = true;
        else if (std::strcmp(argv[i], "--exact") == 0)
            bCsv = bExact = true;
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            nRepeat = std::clamp(std::atoi(argv[++i]), 0, 1000);
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            nThreads = std::max(1, std::atoi(argv[++i]));
        else if (argv[i][0] == '-' || !strPath.empty())
            return Usage();
        else
            strPath = argv[i];
    }
    if (strPath.empty())
        return Usage();

    // The memory set-up of the program, whose job this measures.
    SetUpProcessMemory();
    CConsoleAppServices app;
    CQuenMarkDocData doc;
    doc.m_pImageData = std::make_unique<CImageData>(0, nullptr, app.m_Settings);
    doc.m_pFITSDesc = std::make_unique<CFITSDesc>(doc.m_FITSParms);
    CImageDataStore store(*doc.m_pImageData);
    CFITSImage fits(PathFromUtf8(strPath), store, app, *doc.m_pFITSDesc);
    const auto t0 = std::chrono::steady_clock::now();
    if (!fits.Read(0)) {
        std::cerr << strPath << ": cannot read: " << fits.ErrorText() << "\n";
        return 1;
    }
    // The image statistics (histograms, black and white levels) are built
    // on first use; built here, they are timed on their own.
    const auto t1s = std::chrono::steady_clock::now();
    doc.m_pImageData->UpdateStatistics(false, false, false);
    const auto t1 = std::chrono::steady_clock::now();

    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation);
    doc.EnsureStarParms(defaults);
    tOpnThreadParms parms;
    parms.m_pDocument = &doc;
    parms.m_pApp = &app;
    parms.m_nProcessors = nThreads;
    parms.ResetForStart(false);
    const tOpnResult result = LocateStarsProc(parms);
    const auto t2 = std::chrono::steady_clock::now();
    if (result != OpnOk)
        return 1;

    const CImageMx& mx = *doc.m_pImageData->m_pMx;
    const double dRead = std::chrono::duration<double>(t1 - t0).count();
    const double dStats = std::chrono::duration<double>(t1 - t1s).count();
    const double dLocate = std::chrono::duration<double>(t2 - t1).count();
    std::printf("%s: %d x %d, %d stars in %.3f s (%.1f Mpx/s, %d processors; read %.3f s, statistics %.3f s)\n",
                strPath.c_str(), mx.m_nCols, mx.m_nRows, doc.m_Stars.GetStarCount(), dLocate,
                static_cast<double>(mx.m_nRows) * mx.m_nCols / 1e6 / dLocate, nThreads, dRead, dStats);
    if (nRepeat > 0) {
        std::vector<double> times;
        for (int i = 0; i < nRepeat; ++i) {
            parms.ResetForStart(false);
            const auto a = std::chrono::steady_clock::now();
            if (LocateStarsProc(parms) != OpnOk)
                return 1;
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
        }
        std::sort(times.begin(), times.end());
        const double dMpx = static_cast<double>(mx.m_nRows) * mx.m_nCols / 1e6;
        std::printf("  %d more runs: best %.4f s (%.1f Mpx/s), median %.4f s (%.1f Mpx/s)\n", nRepeat, times.front(),
                    dMpx / times.front(), times[times.size() / 2], dMpx / times[times.size() / 2]);
    }
    if (bCsv) {
        std::printf("row,column,brightness,size\n");
        for (int r = 0; r < doc.m_Stars.GetRowCount(); ++r)
            for (const CStarInfo& s : doc.m_Stars.GetRow(r))
                std::printf(bExact ? "%a,%a,%a,%d\n" : "%.3f,%.3f,%.2f,%d\n", s.m_dRow, s.m_dCol, s.m_dBrightness,
                            s.m_nSize);
    }
    return 0;
}
