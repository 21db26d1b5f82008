// Locates the stars of one FITS file and prints their count and the time
// taken; with --csv also every star (row, column, brightness, size), so that
// the detection can be compared with other tools on the same file.
//
//   locate_stars IMAGE.fit [--csv | --exact] [--threads N]
//
// --exact prints the CSV with every value in full (hexadecimal floating
// point), for comparing two runs bit for bit.
// Rows and columns are the sub-pixel centroid, row 0 at the top of the
// image as read (FITS axis origin at the top left); brightness is on the
// normalised scale.
#include "documents/DocData.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/ImageDataStore.h"
#include "platform/ConsoleAppServices.h"
#include "platform/TextPath.h"
#include "registration/workers/LocateStars.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

int Usage()
{
    std::cerr << "usage: locate_stars IMAGE.fit [--csv | --exact] [--threads N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string strPath;
    bool bCsv = false;
    bool bExact = false;
    int nThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0)
            bCsv = true;
        else if (std::strcmp(argv[i], "--exact") == 0)
            bCsv = bExact = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            nThreads = std::max(1, std::atoi(argv[++i]));
        else if (argv[i][0] == '-' || !strPath.empty())
            return Usage();
        else
            strPath = argv[i];
    }
    if (strPath.empty())
        return Usage();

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
    const double dLocate = std::chrono::duration<double>(t2 - t1).count();
    std::printf("%s: %d x %d, %d stars in %.3f s (%.1f Mpx/s, %d processors; read %.3f s)\n", strPath.c_str(),
                mx.m_nCols, mx.m_nRows, doc.m_Stars.GetStarCount(), dLocate,
                static_cast<double>(mx.m_nRows) * mx.m_nCols / 1e6 / dLocate, nThreads, dRead);
    if (bCsv) {
        std::printf("row,column,brightness,size\n");
        for (int r = 0; r < doc.m_Stars.GetRowCount(); ++r)
            for (const CStarInfo& s : doc.m_Stars.GetRow(r))
                std::printf(bExact ? "%a,%a,%a,%d\n" : "%.3f,%.3f,%.2f,%d\n", s.m_dRow, s.m_dCol, s.m_dBrightness,
                            s.m_nSize);
    }
    return 0;
}
