// Times reading a FITS file into a fresh image, and writing that image to a
// new file, a number of times each, and prints the best and the median:
//
//   fits_times FILE.fit [--repeat N] [--replace] [--no-write]
//
// The write goes to FILE.fit.out (removed before each write unless
// --replace, which times replacing the file left by the previous write).
// Reads come from the page cache after the first; each read fills a fresh
// image, as opening frame after frame does. The processor time of all the
// reads (user and system) follows their times.
#include "imagefiles/FITSImage.h"
#include "imagefiles/PlainImageStore.h"
#include "platform/ConsoleAppServices.h"
#include "platform/TextPath.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using tClock = std::chrono::steady_clock;

void Print(const char* szWhat, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%s: best %.1f ms, median %.1f ms over %zu\n", szWhat, times.front() * 1e3,
                times[times.size() / 2] * 1e3, times.size());
}

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string strPath;
    int nRepeat = 10;
    bool bReplace = false;
    bool bWrite = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            nRepeat = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--replace") == 0)
            bReplace = true;
        else if (std::strcmp(argv[i], "--no-write") == 0)
            bWrite = false;
        else
            strPath = argv[i];
    }
    if (strPath.empty()) {
        std::fprintf(stderr, "usage: fits_times FILE.fit [--repeat N] [--replace] [--no-write]\n");
        return 2;
    }
    CConsoleAppServices app;
    const std::filesystem::path path = PathFromUtf8(strPath);
    const std::filesystem::path out = PathFromUtf8(strPath + ".out");
    std::vector<double> reads, writes;
    std::unique_ptr<CPlainImageStore> pImage;
    CFITSDesc header;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < nRepeat; ++i) {
        pImage.reset();
        auto pNew = std::make_unique<CPlainImageStore>(app.Settings());
        CFITSDesc h;
        CFITSImage fits(path, *pNew, app, h);
        const auto a = tClock::now();
        if (!fits.Read(0)) {
            std::fprintf(stderr, "%s: %s\n", strPath.c_str(), fits.ErrorText().c_str());
            return 1;
        }
        reads.push_back(std::chrono::duration<double>(tClock::now() - a).count());
        pImage = std::move(pNew);
        header = std::move(h);
    }
    getrusage(RUSAGE_SELF, &after);
    for (int i = 0; bWrite && i < nRepeat; ++i) {
        std::error_code ec;
        if (!bReplace)
            std::filesystem::remove(out, ec);
        CFITSImage fits(out, *pImage, app, header);
        const auto a = tClock::now();
        if (!fits.Write()) {
            std::fprintf(stderr, "%s: %s\n", PathToUtf8(out).c_str(), fits.ErrorText().c_str());
            return 1;
        }
        writes.push_back(std::chrono::duration<double>(tClock::now() - a).count());
    }
    std::error_code ec;
    std::filesystem::remove(out, ec);
    Print("read", reads);
    std::printf("reads' processor time: user %.2f s, system %.2f s\n",
                Seconds(after.ru_utime) - Seconds(before.ru_utime), Seconds(after.ru_stime) - Seconds(before.ru_stime));
    if (bWrite)
        Print("write", writes);
    return 0;
}
