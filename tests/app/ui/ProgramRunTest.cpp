// The program itself, started as users start it: the command line's
// refusals, files named on it, a second instance, the end by signal and
// scripts run from the command line.

#include "app/ui/InstanceLink.h"
#include "documents/MetricsFile.h"
#include "tests/support/FakeAppServices.h"
#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace program_run;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProgramRun, RefusedCommandLinesEndWithUsageAndWriteNothing)
{
    const struct {
        std::vector<std::string> args;
        const char* pszWhat;
    } cases[] = {
        {{"-bogus"}, "unknown switch"},
        {{"-script"}, "script without its path"},
        {{"-script", "a.qms", "-script", "b.qms"}, "two scripts"},
        {{"-Script", "a.qms"}, "switch in the wrong case"},
        {{"a.fit", "-noqmx", "-x"}, "unknown switch after files"},
    };
    int nCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const fs::path home = NewHome("refused" + std::to_string(nCase++));
        CProgram program(home, c.args);
        EXPECT_EQ(program.Wait(), 64);
        const std::string strErr = program.Err();
        EXPECT_NE(strErr.find("usage:"), std::string::npos) << strErr;
        EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 1) << strErr;
        EXPECT_TRUE(fs::is_empty(home)) << "the program wrote into HOME";
    }
}

TEST(ProgramRun, AStartThatFailsNeverEndsWithZero)
{
    const fs::path home = NewHome("nodisplay");
    CProgram program(home, {}, false);
    const int nExit = program.Wait();
    EXPECT_NE(nExit, 0);
    EXPECT_NE(nExit, -1) << "it must end by itself";
    EXPECT_FALSE(program.Err().empty()) << "and say why";

    // A script whose file cannot be opened ends the program with 1 after a
    // start-up that completed.
    const fs::path scriptHome = NewHome("script");
    CProgram script(scriptHome, {"-script", (scriptHome / "night.qms").string()});
    EXPECT_EQ(script.Wait(), 1);
    EXPECT_NE(script.Err().find("night.qms"), std::string::npos) << script.Err();
}

TEST(ProgramRun, FilesOnTheCommandLineOpenAndEnterTheRecentFiles)
{
    const fs::path home = NewHome("files");
    const fs::path images = fs::path(TestHome()) / "files-images";
    fs::create_directories(images);
    WriteSmallFits(images / "first.fit");
    WriteSmallFits(images / "second.FIT");
    {
        CProgram program(home, {(images / "first.fit").string(), (images / "second.FIT").string()});
        ASSERT_TRUE(WaitUntilUp(home, program)) << program.Err();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0) << program.Err();
    }
    const std::string strSettings = ReadAll(home / ".QuenMark");
    const std::size_t nFirst = strSettings.find((images / "first.fit").string());
    const std::size_t nSecond = strSettings.find((images / "second.FIT").string());
    ASSERT_NE(nFirst, std::string::npos) << strSettings;
    ASSERT_NE(nSecond, std::string::npos) << strSettings;
    // The last opened comes first.
    EXPECT_LT(nSecond, nFirst);
    // The window's placement is kept for the next run.
    EXPECT_NE(strSettings.find("Show\\ State=1"), std::string::npos) << strSettings;

    // The next run starts with the same list and keeps it.
    {
        CProgram program(home, {});
        ASSERT_TRUE(WaitUntilUp(home, program)) << program.Err();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0) << program.Err();
    }
    EXPECT_NE(ReadAll(home / ".QuenMark").find((images / "first.fit").string()), std::string::npos);
}

TEST(ProgramRun, ASecondInstanceRaisesTheFirstAndEnds)
{
    const fs::path home = NewHome("twice");
    CProgram first(home, {});
    ASSERT_TRUE(WaitUntilUp(home, first)) << first.Err();
    {
        CProgram second(home, {});
        EXPECT_EQ(second.Wait(), 0) << second.Err();
    }
    EXPECT_TRUE(first.Running());
    // The first one heard the request (it reports it when unattended).
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (first.Err().find("brought forward") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(first.Err().find("brought forward"), std::string::npos) << first.Err();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    // The socket goes with the instance that made it.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home, ec))
        EXPECT_NE(entry.path().extension(), ".sock");
}

TEST(ProgramRun, AScriptOpensAFrameSavesItUnderAnotherNameAndEndsWithZero)
{
    const fs::path home = NewHome("script-save");
    const fs::path work = fs::path(TestHome()) / "script-save-files";
    fs::remove_all(work);
    fs::create_directories(work);
    WriteSmallFits(work / "frame.fit");
    const fs::path script = WriteScript(work, "copy.qms",
                                        "A = Open(\"" + (work / "frame.fit").string() + "\")\n" + "SaveAs(A, \"" +
                                            (work / "copy.fit").string() + "\")\n");
    CProgram program(home, {"-script", script.string()});
    ASSERT_EQ(program.Wait(), 0) << program.Err() << ReadAll(work / "copy.log");

    const fs::path copy = work / "copy.fit";
    ASSERT_TRUE(fs::exists(copy)) << ReadAll(work / "copy.log");
    if (std::system("command -v fitsverify > /dev/null 2>&1") == 0) {
        const std::string strCmd = "fitsverify -q '" + copy.string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(strCmd.c_str()), 0) << "fitsverify refuses the saved file";
    }
    // The pixels are those of the frame (written as i x 7).
    const auto values = ReadFits16(copy, 8 * 6);
    ASSERT_TRUE(values.has_value());
    for (int i = 0; i < 8 * 6; ++i)
        ASSERT_EQ((*values)[static_cast<std::size_t>(i)], i * 7) << "pixel " << i;
    // The source is left as it was.
    const auto source = ReadFits16(work / "frame.fit", 8 * 6);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(*source, *values);
}

// A folder as SaveAs target takes the image's own file name, however often
// it is saved there; a name of a format the program does not write and a
// name holding a NUL are refused before anything is written.
TEST(ProgramRun, SaveAsIntoAFolderUsesTheImagesOwnName)
{
    const fs::path work = fs::path(TestHome()) / "saveas-target-files";
    fs::remove_all(work);
    fs::create_directories(work);
    WriteSmallFits(work / "frame.fit");
    const std::string strOpen = "A = Open(\"" + (work / "frame.fit").string() + "\")\n";
    {
        const fs::path home = NewHome("saveas-folder");
        const fs::path script =
            WriteScript(work, "folder.qms",
                        strOpen + "SaveAs(A, \"" + (work / "out").string() + "/\")\n" + "SaveAs(A, \"" +
                            (work / "out").string() + "/\")\n" + "SaveAs(A, \"" + (work / "again").string() + "\")\n");
        CProgram program(home, {"-script", script.string()});
        ASSERT_EQ(program.Wait(), 0) << program.Err() << ReadAll(work / "folder.log");
        EXPECT_TRUE(fs::is_regular_file(work / "out" / "frame.fit")) << ReadAll(work / "folder.log");
        EXPECT_TRUE(fs::is_regular_file(work / "again" / "frame.fit")) << ReadAll(work / "folder.log");
        // Nothing nested: each folder holds the image alone (and its metrics).
        for (const char* pszDir : {"out", "again"})
            for (const auto& entry : fs::directory_iterator(work / pszDir))
                EXPECT_FALSE(entry.is_directory()) << entry.path();
        const auto values = ReadFits16(work / "again" / "frame.fit", 8 * 6);
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ((*values)[5], 35);
    }
    const struct {
        const char* pszName;
        std::string strTarget;
    } refused[] = {
        {"png", (work / "m31.png").string()},
        {"nul", (work / "a.fit").string() + std::string(1, '\0') + ".txt"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.pszName);
        const fs::path home = NewHome(std::string("saveas-") + c.pszName);
        const fs::path script =
            WriteScript(work, std::string(c.pszName) + ".qms", strOpen + "SaveAs(A, \"" + c.strTarget + "\")\n");
        CProgram program(home, {"-script", script.string()});
        EXPECT_EQ(program.Wait(), 3) << program.Err();
        const std::string strLog = ReadAll(work / (std::string(c.pszName) + ".log"));
        EXPECT_TRUE(strLog.find("ERROR: Unsupported file type") != std::string::npos ||
                    strLog.find("ERROR: Invalid file name") != std::string::npos)
            << strLog;
        EXPECT_FALSE(fs::exists(work / "m31.png"));
        EXPECT_FALSE(fs::exists(work / "a.fit"));
    }
}

// Damaged or odd settings and groups files, and a pipe named as an image:
// the script still runs and the program ends by itself with its code; what was wrong is said once on
// standard error (the box, unattended); a settings file that was read in
// part is kept as .bad.
TEST(ProgramRun, OddSettingsAndGroupsFilesNeverHoldAScriptUp)
{
    const fs::path work = fs::path(TestHome()) / "odd-home-files";
    fs::remove_all(work);
    fs::create_directories(work);
    WriteSmallFits(work / "frame.fit");
    const fs::path script = WriteScript(work, "open.qms", "A = Open(\"" + (work / "frame.fit").string() + "\")\n");
    enum tKind { Text, Folder, GroupsFifo, ImageFifo };
    const struct {
        const char* pszName;
        tKind kind;
        std::string strSettings;  // the settings file's text
        std::string strSaid;      // what standard error must say, once
        bool bBackup;             // a .bad copy is kept
    } cases[] = {
        {"cut-in-section", Text, "[Settings]\nJPEG\\ quality=80\n[Recent File Li", "is damaged at line 3", true},
        {"cut-in-key", Text, "[Settings]\nJPEG\\ qua", "is damaged at line 2", true},
        {"empty-key", Text, "[Settings]\n=1\n", "is damaged at line 2", true},
        {"folder", Folder, "", "is a folder", false},
        {"groups-fifo", GroupsFifo, "", "The groups file", false},
        {"image-fifo", ImageFifo, "", "Failed to open document.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path home = NewHome(std::string("odd-") + c.pszName);
        if (c.kind == Text)
            std::ofstream(home / ".QuenMark", std::ios::binary) << c.strSettings;
        if (c.kind == Folder)
            fs::create_directories(home / ".QuenMark" / "x");
        if (c.kind == GroupsFifo) {
            fs::create_directories(home / ".local" / "share" / "QuenMark");
            ASSERT_EQ(::mkfifo((home / ".local" / "share" / "QuenMark" / "QuenMark.ini").c_str(), 0600), 0);
        }
        std::vector<std::string> args = {"-script", script.string()};
        if (c.kind == ImageFifo) {
            fs::remove(work / "pipe.fit");
            ASSERT_EQ(::mkfifo((work / "pipe.fit").c_str(), 0600), 0);
            args.push_back((work / "pipe.fit").string());
        }
        CProgram program(home, args);
        EXPECT_EQ(program.Wait(), 0) << program.Err();
        const std::string strErr = program.Err();
        const std::size_t nAt = strErr.find(c.strSaid);
        EXPECT_NE(nAt, std::string::npos) << strErr;
        EXPECT_EQ(strErr.find(c.strSaid, nAt + 1), std::string::npos) << "said more than once: " << strErr;
        EXPECT_EQ(fs::exists(home / ".QuenMark.bad"), c.bBackup);
        if (c.bBackup) {
            EXPECT_EQ(ReadAll(home / ".QuenMark.bad"), c.strSettings);
            // Written anew: the next start has nothing to say.
            CProgram again(home, {"-script", script.string()});
            EXPECT_EQ(again.Wait(), 0) << again.Err();
            EXPECT_EQ(again.Err().find("settings file"), std::string::npos) << again.Err();
        }
        if (c.kind == Folder) {
            EXPECT_TRUE(fs::is_directory(home / ".QuenMark" / "x"));
        }
    }
}

// A save into a file with two names that was killed during its copy into
// place is finished by the program's next start, before anything reads the
// file: both names then hold the whole new image.
TEST(ProgramRun, StartUpFinishesACopyIntoPlaceThatAKillInterrupted)
{
    const fs::path home = NewHome("unfinished-save");
    const fs::path work = fs::path(TestHome()) / "unfinished-save-files";
    fs::remove_all(work);
    fs::create_directories(work);
    WriteSmallFits(work / "new.fit");
    const std::string strNew = ReadAll(work / "new.fit");
    // What the killed save left: the old data half overwritten, the whole new
    // data in its temporary file, the journal beside the file and the
    // pointer to it in the program's data folder.
    std::string strHalf = strNew.substr(0, strNew.size() / 2) + std::string(strNew.size(), 'o');
    std::ofstream(work / "m42.fit", std::ios::binary) << strHalf;
    fs::create_hard_link(work / "m42.fit", work / "m42 copy.fit");
    fs::rename(work / "new.fit", work / ".m42.fit.abcd1234.tmp");
    struct stat st;
    ASSERT_EQ(::stat((work / "m42.fit").c_str(), &st), 0);
    using namespace std::string_literals;
    std::ofstream(work / ".m42.fit.journal", std::ios::binary)
        << "QuenMark in-place save 1\n"s
        << "m42.fit\0.m42.fit.abcd1234.tmp\0"s << strNew.size() << '\0' << st.st_dev << '\0' << st.st_ino << "\0END\0"s;
    const fs::path pointers = home / ".local" / "share" / "QuenMark" / "unfinished-saves";
    fs::create_directories(pointers);
    fs::create_symlink(work / ".m42.fit.journal",
                       pointers / ("save-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino)));

    const fs::path script = WriteScript(work, "open.qms", "A = Open(\"" + (work / "m42 copy.fit").string() + "\")\n");
    CProgram program(home, {"-script", script.string()});
    ASSERT_EQ(program.Wait(), 0) << program.Err() << ReadAll(work / "open.log");
    EXPECT_EQ(ReadAll(work / "m42.fit"), strNew);
    EXPECT_EQ(ReadAll(work / "m42 copy.fit"), strNew);
    ASSERT_EQ(::stat((work / "m42 copy.fit").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_FALSE(fs::exists(work / ".m42.fit.journal"));
    EXPECT_FALSE(fs::exists(work / ".m42.fit.abcd1234.tmp"));
    EXPECT_TRUE(fs::is_empty(pointers));
}

TEST(ProgramRun, AFailingScriptEndsWithItsCodeWithoutWaitingOnABox)
{
    const fs::path work = fs::path(TestHome()) / "script-fail-files";
    fs::remove_all(work);
    fs::create_directories(work);
    WriteSmallFits(work / "frame.fit");
    const std::string strOpen = "A = Open(\"" + (work / "frame.fit").string() + "\")";
    const struct {
        const char* pszName;
        std::string strText;
        int nExit;
        std::string strLogLine;  // a line the log must hold
        std::string strErrText;  // what standard error must hold (the box unattended)
    } cases[] = {
        {"badjpeg", strOpen + "\nSaveAs[0, 101](A, \"x.jpg\")\n", 3, "ERROR: Invalid JPEG quality specification",
         "Script: Script fails validation (0 syntax errors, 1 semantic errors, 0 warnings)."},
        {"baddir", "SetDirectory(\"" + (work / "missing").string() + "\")\n!IgnoreWarnings\n", 4,
         "ERROR: Invalid directory \"" + (work / "missing").string() + "\"", "Invalid directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path home = NewHome(std::string("script-") + c.pszName);
        const fs::path script = WriteScript(work, std::string(c.pszName) + ".qms", c.strText);
        CProgram program(home, {"-script", script.string()});
        // Unattended, the program ends by itself: a box it waited on would
        // keep it running past the limit.
        EXPECT_EQ(program.Wait(), c.nExit) << program.Err();
        const std::vector<std::string> log = Lines(ReadAll(work / (std::string(c.pszName) + ".log")));
        EXPECT_NE(std::find(log.begin(), log.end(), c.strLogLine), log.end())
            << ReadAll(work / (std::string(c.pszName) + ".log"));
        EXPECT_NE(program.Err().find(c.strErrText), std::string::npos) << program.Err();
    }

    // The validation log, line by line.
    const fs::path log = work / "badjpeg.log";
    EXPECT_EQ(Lines(ReadAll(log)),
              (std::vector<std::string>{
                  "#-->     =======< Validation >=======",
                  "#--> " + strOpen,
                  "#--> SaveAs[0, 101](A, \"x.jpg\")",
                  "ERROR: Invalid JPEG quality specification",
                  "#--> <End of script>",
                  "",
                  "Script fails validation (0 syntax errors, 1 semantic errors, 0 warnings). See the log file \"" +
                      log.string() + "\" for details.",
              }));
}

TEST(ProgramRun, AScriptGoesOnAfterAnOperationRequest)
{
    // Whether the operation runs or is refused, the script is let go on:
    // the command after it runs and the program ends by itself.
    const fs::path home = NewHome("script-opn");
    const fs::path work = fs::path(TestHome()) / "script-opn-files";
    fs::remove_all(work);
    fs::create_directories(work);
    WriteSmallFits(work / "frame.fit");
    const fs::path script = WriteScript(work, "stars.qms",
                                        "A = Open(\"" + (work / "frame.fit").string() + "\")\nLocateStars(A)\n" +
                                            "SaveAs(A, \"" + (work / "after.fit").string() + "\")\n");
    CProgram program(home, {"-script", script.string()});
    EXPECT_EQ(program.Wait(), 0) << program.Err() << ReadAll(work / "stars.log");
    EXPECT_TRUE(fs::exists(work / "after.fit")) << ReadAll(work / "stars.log");
}

TEST(ProgramRun, AScriptLocatesTheStarsOfAFrameAndSavesThemWithIt)
{
    const fs::path home = NewHome("script-stars");
    const fs::path work = fs::path(TestHome()) / "script-stars-files";
    fs::remove_all(work);
    fs::create_directories(work);
    const std::vector<tTestStar> stars = {
        {40.3, 50.7, 12000},  {100.5, 30.2, 9000}, {150.8, 170.4, 15000}, {60.1, 140.6, 7000},
        {170.2, 80.9, 11000}, {20.6, 180.3, 8000}, {120.4, 110.1, 13000},
    };
    WriteStarFieldFits(work / "field.fit", 200, 200, stars);
    const fs::path script = WriteScript(work, "stars.qms",
                                        "A = Open(\"" + (work / "field.fit").string() + "\")\nLocateStars(A)\n" +
                                            "SaveAs(A, \"" + (work / "located.fit").string() + "\")\n");
    CProgram program(home, {"-script", script.string()});
    ASSERT_EQ(program.Wait(), 0) << program.Err() << ReadAll(work / "stars.log");
    ASSERT_TRUE(fs::exists(work / "located.fit")) << ReadAll(work / "stars.log");
    EXPECT_EQ(program.Err().find("cannot be carried out"), std::string::npos) << program.Err();

    // The metrics beside the saved image hold every star, each where it was
    // placed.
    CFakeAppServices app;
    CMetricsFile metrics(work / "located.fit.qmx", app, false);
    tMetricsRecord rec;
    bool bOlder = false;
    ASSERT_EQ(metrics.ReadFile(200, 200, rec, bOlder), tMetricsReadResult::Read);
    EXPECT_TRUE(rec.bStarsLocated);
    ASSERT_EQ(rec.stars.size(), stars.size());
    for (const tTestStar& s : stars) {
        const bool bFound = std::any_of(rec.stars.begin(), rec.stars.end(), [&s](const tMetricsStar& m) {
            // Centroids count from the pixel's corner: a star on pixel
            // centre (r, c) lies at (r + 0.5, c + 0.5).
            return std::abs(m.dCentroidRow - (s.dRow + 0.5)) < 0.3 && std::abs(m.dCentroidCol - (s.dCol + 0.5)) < 0.3;
        });
        EXPECT_TRUE(bFound) << "no star found at " << s.dRow << ", " << s.dCol;
    }
}

TEST(ProgramRun, LocatingStarsTwiceInAScriptEndsWithTheStarsSaved)
{
    // The second LocateStars finds stars already there: its parameter says
    // whether to locate them again (none: keep them). Either way the script
    // goes on without waiting and the stars are saved.
    const fs::path work = fs::path(TestHome()) / "script-stars-twice-files";
    fs::remove_all(work);
    fs::create_directories(work);
    WriteStarFieldFits(work / "field.fit", 120, 100, {{30.4, 40.6, 10000}, {70.2, 90.3, 12000}});
    const struct {
        const char* pszName;
        const char* pszSecond;
    } cases[] = {{"keep", "LocateStars(A)"}, {"again", "LocateStars[1](A)"}, {"no", "LocateStars[0](A)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path home = NewHome(std::string("script-stars-") + c.pszName);
        const fs::path saved = work / (std::string(c.pszName) + ".fit");
        const fs::path script = WriteScript(work, std::string(c.pszName) + ".qms",
                                            "A = Open(\"" + (work / "field.fit").string() + "\")\nLocateStars(A)\n" +
                                                c.pszSecond + "\nSaveAs(A, \"" + saved.string() + "\")\n");
        const fs::path log = work / (std::string(c.pszName) + ".log");
        CProgram program(home, {"-script", script.string()});
        ASSERT_EQ(program.Wait(), 0) << program.Err() << ReadAll(log);
        CFakeAppServices app;
        CMetricsFile metrics(fs::path(saved.string() + ".qmx"), app, false);
        tMetricsRecord rec;
        bool bOlder = false;
        ASSERT_EQ(metrics.ReadFile(100, 120, rec, bOlder), tMetricsReadResult::Read) << ReadAll(log);
        EXPECT_TRUE(rec.bStarsLocated);
        EXPECT_EQ(rec.stars.size(), 2u);
    }
}
