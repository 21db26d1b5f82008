// folder_register_times [FRAMES] [ROWS COLS] [--runs K]
// Times a folder Register of FRAMES frames (16 by default, ROWS x COLS
// pixels, 3000 x 4000 = 12 MP by default) onto the first, run by the program
// from a script, and splits the time into its phases by running the program
// on scripts that stop after each of them, each run with its own HOME:
//   start     the program up, the reference opened, the program down;
//   read      plus each frame opened and closed;
//   locate    plus Locate Stars on each frame before its Close;
//   register  the folder Register without saving (open, locate, map,
//             resample, close of each frame);
//   save      the folder Register saving and releasing each result (which
//             also locates the stars of each result again).
// Each phase is the difference from the run before it (register against
// locate, save against register) and is printed per frame. The frames are
// rendered once by qm_makeframes (a reference and a rotated, shifted frame of
// the same sky) and the frame is linked FRAMES times into the folder.
// With --runs K the five scripts run K times in turn and each figure is the
// median of its K runs (the machine's load drifts less within a round).
// QM_PROGRAM in the environment runs another build of the program (for
// alternating runs of two builds). Needs a display: run it under xvfb-run.

#include "ScriptRun.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tRun = tScriptRun;

tRun Median(std::vector<tRun> runs)
{
    std::sort(runs.begin(), runs.end(), [](const tRun& a, const tRun& b) { return a.dSeconds < b.dSeconds; });
    tRun median = runs[runs.size() / 2];
    for (const tRun& run : runs)
        median.nExit = std::max(median.nExit, run.nExit);
    return median;
}

}  // namespace

int main(int argc, char** argv)
{
    int nRuns = 1;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            nRuns = std::max(1, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    const int nFrames = !args.empty() ? std::max(1, std::atoi(args[0])) : 16;
    const int nRows = args.size() > 2 ? std::atoi(args[1]) : 3000;
    const int nCols = args.size() > 2 ? std::atoi(args[2]) : 4000;
    const char* pszProgram = std::getenv("QM_PROGRAM") ? std::getenv("QM_PROGRAM") : QM_PROGRAM_DEFAULT;
    fs::path dir;
    if (const int nFailed =
            MakeFrameFolder("folder_register_times", QM_MAKEFRAMES, "qm-folder-times", nFrames, nRows, nCols, dir))
        return nFailed;

    const std::string strRef = "R = Open(" + Quoted(dir / "gen" / "reference.fit") +
                               ")\n"
                               "SetImageGroup(R, \"Reference\")\n"
                               "LocateStars(R)\n";
    std::string strRead = strRef;
    std::string strLocate = strRef;
    for (int i = 0; i < nFrames; ++i) {
        const std::string strFile = Quoted(dir / "frames" / ("frame" + std::to_string(i) + ".fit"));
        const std::string strId = "F" + std::to_string(i);
        strRead += strId + " = Open(" + strFile + ")\nClose(" + strId + ")\n";
        strLocate += strId + " = Open(" + strFile + ")\nLocateStars(" + strId + ")\nClose(" + strId + ")\n";
    }
    Write(dir / "start.qms", strRef);
    Write(dir / "read.qms", strRead);
    Write(dir / "locate.qms", strLocate);
    // Parameters: function, interpolation, noise, previous, dimension, close
    // at the end, release, sub-folders, raw.
    Write(dir / "register.qms", strRef + "Register[0, 0, 0, 1, 0, 0, 0, 0, 0](" + Quoted(dir / "frames") + ", R)\n");
    Write(dir / "save.qms", strRef + "Register[0, 0, 0, 1, 0, 1, 1, 0, 0](" + Quoted(dir / "frames") + ", R, " +
                                Quoted(dir / "out") + ")\n");

    const char* const phases[] = {"start", "read", "locate", "register", "save"};
    std::vector<tRun> all[5];
    for (int k = 0; k < nRuns; ++k)
        for (int i = 0; i < 5; ++i) {
            if (i == 4) {  // each save run writes into an empty folder
                fs::remove_all(dir / "out");
                fs::create_directories(dir / "out");
            }
            // The frames as a user brings them: the metrics files an earlier
            // run left beside them would hold their stars.
            for (const auto& entry : fs::directory_iterator(dir / "frames"))
                if (entry.path().extension() == ".qmx")
                    fs::remove(entry.path());
            const fs::path home = dir / (std::string("home-") + phases[i] + "-" + std::to_string(k));
            fs::create_directories(home);
            all[i].push_back(RunScript(pszProgram, dir / (std::string(phases[i]) + ".qms"), home,
                                       dir / (std::string(phases[i]) + ".err")));
        }
    tRun runs[5];
    for (int i = 0; i < 5; ++i)
        runs[i] = Median(all[i]);
    int nSaved = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        nSaved += entry.is_regular_file() && entry.path().extension() == ".fit" ? 1 : 0;

    std::printf("%d frames of %d x %d, 16-bit; program %s; median of %d run(s)\n", nFrames, nCols, nRows, pszProgram,
                nRuns);
    std::printf("%-9s %7s %7s %7s %8s %5s  %s\n", "run", "wall s", "user s", "sys s", "peak MiB", "exit",
                "phase per frame");
    const char* const what[] = {"start, reference", "open + close", "locate stars", "map + resample + rest",
                                "locate again + save + release"};
    for (int i = 0; i < 5; ++i) {
        const double dBefore = i == 0 ? 0 : (i == 3 ? runs[2].dSeconds : runs[i - 1].dSeconds);
        const double dPhase = i == 0 ? runs[0].dSeconds : (runs[i].dSeconds - dBefore) / nFrames;
        std::printf("%-9s %7.2f %7.2f %7.2f %8.1f %5d  %s %.3f s%s\n", phases[i], runs[i].dSeconds, runs[i].dUser,
                    runs[i].dSystem, runs[i].nPeakKiB / 1024.0, runs[i].nExit, what[i], dPhase,
                    i == 0 ? " (whole run)" : "");
    }
    std::printf("folder Register: %.2f s for %d frames (%.3f s a frame, %.1f cores busy), %d results saved\n",
                runs[4].dSeconds - runs[0].dSeconds, nFrames, (runs[4].dSeconds - runs[0].dSeconds) / nFrames,
                (runs[4].dUser + runs[4].dSystem) / std::max(1e-9, runs[4].dSeconds), nSaved);
    std::printf("files and logs in %s\n", dir.c_str());
    if (std::getenv("QM_KEEP") == nullptr)
        fs::remove_all(dir);
    bool bOk = true;
    for (const tRun& run : runs)
        bOk = bOk && run.nExit == 0;
    return bOk && nSaved == nFrames ? 0 : 1;
}
