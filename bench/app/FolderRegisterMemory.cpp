// folder_register_memory [FRAMES] [ROWS COLS]
// Measures the program's peak memory while it registers a folder of FRAMES
// frames (200 by default, ROWS x COLS pixels, 1000 x 1500 by default) onto a
// reference group from a script, saving and releasing each result: the
// folder run opens, registers, saves and closes one file at a time, so its
// peak should stay within about three frames' worth of data beyond what the
// reference group (the reference and the released results) holds. The frames are rendered once by qm_makeframes (a
// reference and a rotated, shifted frame of the same sky) and the frame is linked FRAMES times into the folder. Four
// runs of the program, each with its own HOME: the reference alone, the reference and one frame (what one frame costs),
// and the folder Register; then the reference group as the run leaves it
// (the reference and every saved result opened and released, nothing else),
// whose peak the folder run should exceed by no more than a few frames. The
// peak resident sizes come from the kernel's accounting of the ended child.
// Needs a display: run it under xvfb-run.

#include "ScriptRun.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using tRun = tScriptRun;

tRun RunScript(const fs::path& script, const fs::path& home, const fs::path& err)
{
    return ::RunScript(QM_PROGRAM, script, home, err);
}

}  // namespace

int main(int argc, char** argv)
{
    const int nFrames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int nRows = argc > 3 ? std::atoi(argv[2]) : 1000;
    const int nCols = argc > 3 ? std::atoi(argv[3]) : 1500;
    fs::path dir;
    if (const int nFailed =
            MakeFrameFolder("folder_register_memory", QM_MAKEFRAMES, "qm-folder-register", nFrames, nRows, nCols, dir))
        return nFailed;

    const std::string strRef = "R = Open(" + Quoted(dir / "gen" / "reference.fit") +
                               ")\n"
                               "SetImageGroup(R, \"Reference\")\n";
    Write(dir / "ref.qms", strRef);
    Write(dir / "one.qms", strRef + "F = Open(" + Quoted(dir / "gen" / "frame.fit") + ")\n");
    // Register every file, save and release each result, close them at the
    // end: parameters function, interpolation, noise, previous, dimension,
    // close at the end, release, sub-folders, raw.
    Write(dir / "folder.qms", strRef + "Register[0, 0, 0, 1, 0, 1, 1, 0, 0](" + Quoted(dir / "frames") + ", R, " +
                                  Quoted(dir / "out") + ")\n");

    const auto run = [&](const char* pszName) {
        const fs::path home = dir / (std::string("home-") + pszName);
        fs::create_directories(home);
        return RunScript(dir / (std::string(pszName) + ".qms"), home, dir / (std::string(pszName) + ".err"));
    };
    const tRun ref = run("ref");
    const tRun one = run("one");
    const tRun folder = run("folder");
    int nSaved = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        nSaved += entry.is_regular_file() && entry.path().extension() == ".fit" ? 1 : 0;
    // A result whose stars could not be located again keeps its pixels: the
    // script skips its Release with a note.
    int nKept = 0;
    {
        std::ifstream log(dir / "folder.log");
        for (std::string strLine; std::getline(log, strLine);)
            nKept += strLine.find("-- operation skipped") != std::string::npos &&
                     strLine.find("Release") == std::string::npos && strLine.find("_Reg") != std::string::npos;
    }

    // The reference group as the run leaves it: the reference and every
    // saved result, opened from its file and released (its stars come with
    // its metrics file), without any folder processing.
    std::string strGroup = strRef;
    int nResult = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        if (entry.is_regular_file() && entry.path().extension() == ".fit") {
            const std::string strId = "X" + std::to_string(nResult++);
            strGroup += strId + " = Open(" + Quoted(entry.path()) + ")\nRelease(" + strId + ")\n";
        }
    Write(dir / "group.qms", strGroup);
    const tRun group = run("group");

    const double dFrameMiB = (one.nPeakKiB - ref.nPeakKiB) / 1024.0;
    const double dBeyondMiB = (folder.nPeakKiB - ref.nPeakKiB) / 1024.0;
    std::printf("frames %d of %d x %d, 16-bit (%.1f MiB of pixels each)\n", nFrames, nCols, nRows,
                2.0 * nRows * nCols / (1024.0 * 1024.0));
    std::printf("reference alone:        peak %8.1f MiB (exit %d, %.2f s)\n", ref.nPeakKiB / 1024.0, ref.nExit,
                ref.dSeconds);
    std::printf("reference and a frame:  peak %8.1f MiB (exit %d): one frame costs %.1f MiB\n", one.nPeakKiB / 1024.0,
                one.nExit, dFrameMiB);
    std::printf("folder Register:        peak %8.1f MiB (exit %d, %.2f s, %d results saved, %d of them not released)\n",
                folder.nPeakKiB / 1024.0, folder.nExit, folder.dSeconds, nSaved, nKept);
    std::printf("the group it leaves:    peak %8.1f MiB (exit %d): the reference and %d released results\n",
                group.nPeakKiB / 1024.0, group.nExit, nResult);
    const double dBeyondGroupMiB = (folder.nPeakKiB - group.nPeakKiB) / 1024.0;
    if (dFrameMiB > 0) {
        std::printf("beyond the reference:   %.1f MiB = %.2f frames' worth\n", dBeyondMiB, dBeyondMiB / dFrameMiB);
        std::printf("beyond the group:       %.1f MiB = %.2f frames' worth (target: about 3)\n", dBeyondGroupMiB,
                    dBeyondGroupMiB / dFrameMiB);
    }
    std::printf("files and logs in %s\n", dir.c_str());
    if (std::getenv("QM_KEEP") == nullptr)
        fs::remove_all(dir);
    return folder.nExit == 0 ? 0 : 1;
}
