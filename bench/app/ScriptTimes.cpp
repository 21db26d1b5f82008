// script_times [OPENS] [OPERANDS] [PROGRAM]
// Runs the program from scripts, unattended with a HOME of its own, and
// prints the wall time and peak memory of each run: a script that opens
// OPENS small frames (500 by default, 64 x 64 16-bit FITS of 8 KB of
// pixels), and one that combines an image named OPERANDS times (100,000 by
// default). The times include the program's start and end. Needs a display:
// run it under xvfb-run.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A small 16-bit frame of faint stars on a sloping sky.
void WriteFrame(const fs::path& path, int nSeed)
{
    const int nSize = 64;
    std::string header;
    // Each card is padded with spaces to the 80 bytes of a FITS card. NAXIS1 and NAXIS2 repeat
    // nSize as text, so the three must change together, and BZERO goes with the 32768 subtracted
    // from each pixel below.
    for (const std::string& card :
         {std::string("SIMPLE  =                    T"), std::string("BITPIX  =                   16"),
          std::string("NAXIS   =                    2"), std::string("NAXIS1  =                   64"),
          std::string("NAXIS2  =                   64"), std::string("BZERO   =                32768"),
          std::string("END")})
        header += card + std::string(80 - card.size(), ' ');
    // The seven cards take 560 bytes; the spaces fill the 2880-byte FITS block, so that the pixels
    // start on a block boundary. More than 36 cards would be cut off here.
    header.resize(2880, ' ');
    std::string data;
    // The seed gives each frame its own noise, the same on every run; the unsigned arithmetic
    // wraps by design.
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(nSeed + 1);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x) {
            state = state * 1664525u + 1013904223u;
            // The sky runs from 1000 to 1315 across the frame, and the top six bits of the state
            // add 0 to 63.
            int v = 1000 + 3 * x + 2 * y + static_cast<int>(state >> 26);
            // The star's centre stays within columns 17 to 46 and rows 23 to 42, so its disc never
            // crosses an edge. It adds 20000 at the centre and 3333 at the rim, which keeps v well
            // inside 16 bits.
            const int dx = x - (17 + nSeed % 30), dy = y - (23 + nSeed % 20);
            if (dx * dx + dy * dy < 6)
                v += 20000 / (1 + dx * dx + dy * dy);
            // FITS stores signed big-endian words: 1000 becomes -31768, written as the bytes 0x83
            // 0xE8, and a reader adds BZERO to get 1000 back.
            const auto s = static_cast<std::uint16_t>(v - 32768);
            data.push_back(static_cast<char>(s >> 8));
            data.push_back(static_cast<char>(s & 0xFF));
        }
    // Rounds up to whole blocks: 8192 bytes of pixels become 8640.
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    std::ofstream(path, std::ios::binary) << header << data;
}

struct tRun {
    double dSeconds = -1;
    long nPeakKB = -1;
    int nExit = -1;
};

// Empties the HOME first, so that no settings of an earlier run count. The time spans the fork to
// the end of the child.
tRun Run(const char* pszProgram, const fs::path& home, const fs::path& script)
{
    fs::remove_all(home);
    fs::create_directories(home);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // The environment changes stay in the child. If the program can't be started, _exit ends the
    // child with 127 without flushing output the parent still has buffered.
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("QUENMARK_NO_SPLASH", "1", 1);
        ::setenv("QUENMARK_UNATTENDED", "1", 1);
        std::freopen("/dev/null", "w", stderr);
        ::execl(pszProgram, pszProgram, "-script", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // wait4 reports the usage of this one child, so a larger earlier run can't hide a later run's
    // peak.
    int nStatus = 0;
    rusage usage{};
    ::wait4(pid, &nStatus, 0, &usage);
    tRun run;
    run.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.nPeakKB = usage.ru_maxrss;
    run.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    const int nOpens = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int nOperands = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const char* pszProgram = argc > 3 ? argv[3] : QM_PROGRAM;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr, "script_times needs a display: run it under xvfb-run\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("qm-script-times-" + std::to_string(::getpid()));
    fs::create_directories(dir / "frames");
    {
        // The inner block closes both scripts, and so flushes them, before the program reads them.
        std::ofstream opens(dir / "opens.qms");
        for (int i = 0; i < nOpens; ++i) {
            const fs::path frame = dir / "frames" / ("light_" + std::to_string(i) + ".fit");
            WriteFrame(frame, i);
            opens << "A" << i << " = Open(\"" << frame.string() << "\")\n";
        }
        std::ofstream combine(dir / "combine.qms");
        // light_0.fit always exists, as nOpens is at least 1. The first operand is written here
        // and the loop adds the rest: 3 operands give Combine(A, A, A).
        combine << "A = Open(\"" << (dir / "frames" / "light_0.fit").string() << "\")\nR = Combine(A";
        for (int i = 1; i < nOperands; ++i)
            combine << ", A";
        combine << ")\n";
    }
    const tRun opens = Run(pszProgram, dir / "home-opens", dir / "opens.qms");
    std::printf("%6d Opens of 64 x 64 frames:      %7.2f s, peak %6ld MB, exit %d\n", nOpens, opens.dSeconds,
                opens.nPeakKB / 1024, opens.nExit);
    const tRun combine = Run(pszProgram, dir / "home-combine", dir / "combine.qms");
    std::printf("Combine of %6d operands:          %7.2f s, peak %6ld MB, exit %d\n", nOperands, combine.dSeconds,
                combine.nPeakKB / 1024, combine.nExit);
    fs::remove_all(dir);
    return 0;
}
