// Runs of the program that nobody watches, fed hostile scripts and files:
// none may hang, every failure is logged with its reason, and the exit code
// tells a run that made everything it was asked for from one that did not.
// Also a second start with the same settings folder, and the end by signal.

#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace program_run;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path NewWork(const std::string& strName)
{
    const fs::path work = fs::path(TestHome()) / (strName + "-files");
    fs::remove_all(work);
    fs::create_directories(work);
    return work;
}

std::string Quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

void WriteBytes(const fs::path& path, const std::string& strBytes)
{
    std::ofstream(path, std::ios::binary) << strBytes;
}

// A little-endian TIFF of one 16-bit grey strip; compression and the strip's
// byte count as given (a count past the end of the file claims data that is
// not there).
std::string SmallTiff(int nWidth, int nHeight, std::uint16_t nCompression, std::uint32_t nStripBytes)
{
    std::string s;
    auto u16 = [&s](std::uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    auto u32 = [&s, &u16](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    };
    const std::uint32_t nData = static_cast<std::uint32_t>(nWidth) * static_cast<std::uint32_t>(nHeight) * 2;
    s = "II";
    u16(42);
    u32(8);
    struct tEntry {
        std::uint16_t nTag, nType;
        std::uint32_t nValue;
    };
    const std::uint32_t nEntries = 8;
    const std::uint32_t nDataOffset = 8 + 2 + nEntries * 12 + 4;
    const tEntry entries[] = {
        {256, 4, static_cast<std::uint32_t>(nWidth)},
        {257, 4, static_cast<std::uint32_t>(nHeight)},
        {258, 3, 16},
        {259, 3, nCompression},
        {262, 3, 1},
        {273, 4, nDataOffset},
        {278, 4, static_cast<std::uint32_t>(nHeight)},
        {279, 4, nStripBytes},
    };
    u16(static_cast<std::uint16_t>(nEntries));
    for (const tEntry& e : entries) {
        u16(e.nTag);
        u16(e.nType);
        u32(1);
        if (e.nType == 3) {
            u16(static_cast<std::uint16_t>(e.nValue));
            u16(0);
        } else {
            u32(e.nValue);
        }
    }
    u32(0);
    s += std::string(nData, '\x11');
    return s;
}

bool HasLineWith(const std::string& strLog, const std::string& strText)
{
    const std::vector<std::string> lines = Lines(strLog);
    return std::any_of(lines.begin(), lines.end(),
                       [&strText](const std::string& strLine) { return strLine.find(strText) != std::string::npos; });
}

// A small file system mounted for one case (root only), unmounted after.
class CScratchMount {
public:
    CScratchMount(const fs::path& dir, const std::string& strOptions) : m_Dir(dir)
    {
        fs::create_directories(dir);
        m_bMounted = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, strOptions.c_str()) == 0;
    }
    ~CScratchMount()
    {
        if (m_bMounted)
            ::umount2(m_Dir.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }
    void Remount(const std::string& strOptions)
    {
        if (m_bMounted)
            ::mount("tmpfs", m_Dir.c_str(), "tmpfs", MS_REMOUNT, strOptions.c_str());
    }

private:
    fs::path m_Dir;
    bool m_bMounted = false;
};

// Two star fields of one sky, the second shifted by a few pixels.
void WriteStarPair(const fs::path& reference, const fs::path& frame)
{
    std::vector<tTestStar> stars;
    std::uint32_t nSeed = 99;
    for (int i = 0; i < 40; ++i) {
        nSeed = nSeed * 1664525u + 1013904223u;
        const double dRow = 12 + (nSeed >> 8) % 176;
        nSeed = nSeed * 1664525u + 1013904223u;
        const double dCol = 12 + (nSeed >> 8) % 176;
        nSeed = nSeed * 1664525u + 1013904223u;
        stars.push_back({dRow + 0.3, dCol + 0.6, 3000.0 + (nSeed >> 8) % 12000});
    }
    WriteStarFieldFits(reference, 200, 200, stars);
    for (tTestStar& s : stars) {
        s.dRow += 2.4;
        s.dCol -= 1.7;
    }
    WriteStarFieldFits(frame, 200, 200, stars);
}

}  // namespace

// Each script runs alone in a program of its own (own HOME, unattended),
// and must end by itself within the time given: a box, a suspended script
// or an assertion dialog that waited for somebody would keep it running.
TEST(UnattendedRun, HostileScriptsAndFilesEndWithTheirReasonAndCode)
{
    const fs::path work = NewWork("hostile");
    WriteSmallFits(work / "frame.fit", 64, 48);
    // Cut inside the data unit.
    WriteSmallFits(work / "trunc.fit", 64, 48);
    fs::resize_file(work / "trunc.fit", 2880 + 100);
    WriteBytes(work / "text.fit", "This is a text file, whatever its name says.\n");
    WriteBytes(work / "lzw.tif", SmallTiff(16, 8, 5, 16 * 8 * 2));
    WriteBytes(work / "short.tif", SmallTiff(16, 8, 1, 1u << 20));
    // A name that is no UTF-8: the bytes of Latin-1 "ü".
    const fs::path latin1 = work / "m\xfc"
                                   "de.fit";
    WriteSmallFits(latin1, 64, 48);
    WriteStarPair(work / "ref.fit", work / "shifted.fit");
    WriteGrey16Fits(work / "dark.fit", 200, 200, [](std::size_t i) { return static_cast<std::uint16_t>(100 + i % 7); });
    // Frames of one group, all at the group's origin but of different
    // widths: the widest overlaps the middle one more than the first.
    const struct {
        const char* pszName;
        int nWidth;
        unsigned nScale;
    } groupFrames[] = {{"ga.fit", 100, 5}, {"gb.fit", 200, 6}, {"gc.fit", 150, 7}};
    for (const auto& g : groupFrames)
        WriteGrey16Fits(work / g.pszName, g.nWidth, 80, [n = g.nScale](std::size_t i) {
            return static_cast<std::uint16_t>(1000 + n * 100 + (i * 7 % 3000) * n / 5);
        });
    fs::create_directories(work / "folder.fit");
    const bool bRoot = ::geteuid() == 0;
    CScratchMount full(work / "full", "size=16k");
    CScratchMount readOnly(work / "ro", "size=1m");
    readOnly.Remount("ro,size=1m");
    if (!readOnly.Mounted()) {
        fs::create_directories(work / "ro");
        fs::permissions(work / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Big enough not to fit in the small file system.
    WriteSmallFits(work / "big.fit", 200, 100);

    const std::string strOpen = "A = Open(" + Quoted(work / "frame.fit") + ")\n";
    struct tCase {
        const char* pszName;
        std::string strScript;
        int nExit;
        std::vector<std::string> logTexts;   // each on some line of the log
        std::vector<std::string> extraArgs;  // after the script
        bool bSkip = false;
        std::string strSkipWhy;
    };
    const std::vector<tCase> cases = {
        // Files the readers refuse: the reader's own reason, and a run that
        // made nothing of its only image does not end with 0.
        {"trunc",
         "A = Open(" + Quoted(work / "trunc.fit") + ")\nSaveAs(A, " + Quoted(work / "t-out.fit") + ")\n",
         4,
         {"WARNING: Unable to open file: File: " + (work / "trunc.fit").string() +
          ": Unable to read FITS file: The data unit is shorter than the header says."}},
        {"textfit",
         "A = Open(" + Quoted(work / "text.fit") + ")\n",
         4,
         {"WARNING: Unable to open file: File: " + (work / "text.fit").string() +
          ": Unable to read FITS file: The header ends before its END card."}},
        {"lzw",
         "A = Open(" + Quoted(work / "lzw.tif") + ")\n",
         4,
         {"Unable to read TIFF file: Compression type 5 (LZW) not supported"}},
        {"shorttif",
         "A = Open(" + Quoted(work / "short.tif") + ")\n",
         4,
         {"Unable to read TIFF file: The image data the file's directory describes lies outside the file."}},
        // Saves that cannot be written: logged with the system's reason.
        {"proc",
         strOpen + "SaveAs(A, \"/proc/qm-test.fit\")\n",
         4,
         {"WARNING: SaveAs operation failed: File: /proc/qm-test.fit: Unable to save the image: "}},
        {"folder",
         strOpen + "SaveAs(A, " + Quoted(work / "folder.fit") + ")\n",
         4,
         {"WARNING: SaveAs operation failed: File: " + (work / "folder.fit").string()}},
        {"longname",
         strOpen + "SaveAs(A, " + Quoted(work / (std::string(252, 'n') + ".fit")) + ")\n",
         4,
         {"File name too long"}},
        {"readonly",
         strOpen + "SaveAs(A, " + Quoted(work / "ro" / "x.fit") + ")\n",
         4,
         {readOnly.Mounted() ? "Read-only file system" : "Permission denied"},
         {},
         bRoot && !readOnly.Mounted(),
         "no read-only file system could be mounted"},
        {"diskfull",
         "A = Open(" + Quoted(work / "big.fit") + ")\nSaveAs(A, " + Quoted(work / "full" / "big.fit") + ")\n",
         4,
         {"No space left on device"},
         {},
         !full.Mounted(),
         "a small file system can be mounted only as root"},
        // Operations that close their source: no assertion, no dialog.
        {"preprocess-close",
         "L = Open(" + Quoted(work / "shifted.fit") + ")\nD = Open[0, 0, 0, 2](" + Quoted(work / "dark.fit") +
             ")\nP = Preprocess[1](L, D)\nSaveAs(P, " + Quoted(work / "preprocessed.fit") + ")\n",
         0,
         {"Assign: P = "}},
        {"register-close",
         "A = Open(" + Quoted(work / "ref.fit") + ")\nB = Open(" + Quoted(work / "shifted.fit") +
             ")\nC = Register[0, 1, 0, 0, 0, 1](B, A)\nSaveAs(C, " + Quoted(work / "registered.fit") + ")\n",
         0,
         {"Assign: C = "}},
        // A registration that finds no star match says why.
        {"register-refused",
         "A = Open(" + Quoted(work / "ref.fit") + ")\nB = Open(" + Quoted(work / "dark.fit") +
             ")\nC = Register(B, A)\n",
         4,
         {"#--> WARNING: Assign: C = <no image to assign> (operation failed: Unable to determine map for registering "
          "image \"" +
          (work / "dark.fit").string() + "\""}},
        // Nobody can resume or step an unattended run: it goes on.
        {"suspend",
         strOpen + "Suspend()\nSaveAs(A, " + Quoted(work / "s-out.fit") + ")\n",
         0,
         {"NOTE: Suspend() is ignored: nobody can resume an unattended run"}},
        {"singlestep",
         "!SingleStep\n" + strOpen + "SaveAs(A, " + Quoted(work / "ss-out.fit") + ")\n",
         0,
         {"NOTE: Single-step mode is ignored: nobody can step an unattended run"}},
        // Names that are no UTF-8, in the script and on the command line.
        {"latin1-script",
         "A = Open(" + Quoted(latin1) + ")\nSaveAs(A, " + Quoted(work / "l-out.fit") + ")\n",
         0,
         {"Assign: A = "}},
        {"latin1-cmdline",
         strOpen + "SaveAs(A, " + Quoted(work / "c-out.fit") + ")\n",
         0,
         {"Assign: A = "},
         {latin1.string()}},
        // A group whose frames overlap unequally: a later frame is
        // calibrated onto an earlier frame's result, which must be in the
        // group; the Combine of the group then takes the calibrated frames.
        {"group-calibrate",
         "A = Open(" + Quoted(work / "ga.fit") + ")\nSetImageGroup(A, \"Lights\")\nB = Open(" +
             Quoted(work / "gb.fit") + ")\nSetImageGroup(B, \"Lights\")\nC = Open(" + Quoted(work / "gc.fit") +
             ")\nSetImageGroup(C, \"Lights\")\nCalibrate[1](A)\nK = Combine(A)\nSaveAs(K, " +
             Quoted(work / "combined.fit") + ")\n",
         0,
         {"#--> Assign: _Cal0_ = \"gb_cal\"", "#--> Assign: _Cal1_ = \"gc_cal\"", "#--> Assign: K = "}},
        // A Calibrate of one frame, then a Combine of its group.
        {"one-calibrate",
         "A = Open(" + Quoted(work / "ga.fit") + ")\nSetImageGroup(A, \"Lights\")\nB = Open(" +
             Quoted(work / "gb.fit") + ")\nSetImageGroup(B, \"Lights\")\nX = Calibrate(B, A)\nK = Combine(X)\n",
         0,
         {"#--> Assign: X = \"gb_cal\"", "#--> Assign: K = "}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        if (c.bSkip) {
            std::printf("[  SKIPPED ] case %s: %s\n", c.pszName, c.strSkipWhy.c_str());
            continue;
        }
        const fs::path home = NewHome(std::string("hostile-") + c.pszName);
        const fs::path script = WriteScript(work, std::string(c.pszName) + ".qms", c.strScript);
        std::vector<std::string> args{"-script", script.string()};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        CProgram program(home, args);
        const int nExit = program.Wait(60s);
        const std::string strLog = ReadAll(work / (std::string(c.pszName) + ".log"));
        ASSERT_NE(nExit, -1) << "the run did not end by itself\n" << program.Err() << strLog;
        EXPECT_EQ(nExit, c.nExit) << program.Err() << strLog;
        for (const std::string& strText : c.logTexts)
            EXPECT_TRUE(HasLineWith(strLog, strText)) << "no line with: " << strText << "\n" << strLog;
        EXPECT_EQ(program.Err().find("assert"), std::string::npos) << program.Err();
        EXPECT_EQ(program.Err().find("CRITICAL"), std::string::npos) << program.Err();
    }
    // Nothing half-written was left where the saves failed.
    EXPECT_TRUE(fs::is_directory(work / "folder.fit"));
    EXPECT_FALSE(fs::exists(work / "t-out.fit"));
    if (full.Mounted()) {
        EXPECT_TRUE(fs::is_empty(work / "full"));
    }
    if (!readOnly.Mounted())
        fs::permissions(work / "ro", fs::perms::owner_all, fs::perm_options::add);
}

// A save over a file of another user that we may not write fails, says why
// and ends the run with the failure code, whether or not the folder would
// let a rename replace the file. The program runs as nobody over files of
// root's (root only: nobody else can make a file of another user).
TEST(UnattendedRun, ASaveOverAnotherUsersFileFailsWithItsReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's file needs root";
    const uid_t nNobody = 65534;
    const fs::path work = NewWork("other-user");
    const fs::perms all = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
    const fs::perms readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::perms reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
    // nobody reaches the test's files; it owns its HOME and the script's folder.
    const fs::perms oldHome = fs::status(TestHome()).permissions();
    fs::permissions(TestHome(), reachable);
    fs::permissions(work, reachable);
    const fs::path home = NewHome("other-user");
    const fs::path mine = work / "mine";
    fs::create_directories(mine);
    for (const fs::path& p : {home, mine})
        ASSERT_EQ(::chown(p.c_str(), nNobody, nNobody), 0);
    WriteSmallFits(mine / "frame.fit", 64, 48);
    // root's files: one in a folder anyone may write (no sticky bit, so a
    // rename could replace it), one in root's own folder.
    const struct {
        const char* pszFolder;
        fs::perms folder;
    } places[] = {{"open", all}, {"roots", reachable}};
    std::string strScript = "A = Open(" + Quoted(mine / "frame.fit") + ")\n";
    for (const auto& place : places) {
        fs::create_directories(work / place.pszFolder);
        WriteSmallFits(work / place.pszFolder / "theirs.fit", 32, 16);
        fs::permissions(work / place.pszFolder / "theirs.fit", readable);
        fs::permissions(work / place.pszFolder, place.folder);
        strScript += "SaveAs(A, " + Quoted(work / place.pszFolder / "theirs.fit") + ")\n";
    }
    const std::string strBefore = ReadAll(work / "open" / "theirs.fit");
    const fs::path script = WriteScript(mine, "theirs.qms", strScript);

    CProgram program(home, {"-script", script.string()}, true, true, nNobody);
    const int nExit = program.Wait(60s);
    fs::permissions(TestHome(), oldHome);
    const std::string strLog = ReadAll(mine / "theirs.log");
    ASSERT_NE(nExit, -1) << "the run did not end by itself\n" << program.Err() << strLog;
    EXPECT_EQ(nExit, 4) << program.Err() << strLog;
    EXPECT_TRUE(HasLineWith(strLog, "#--> Assign: A = ")) << "the program did not run as nobody:\n"
                                                          << program.Err() << strLog;
    for (const auto& place : places) {
        SCOPED_TRACE(place.pszFolder);
        const fs::path theirs = work / place.pszFolder / "theirs.fit";
        EXPECT_TRUE(HasLineWith(strLog, "WARNING: SaveAs operation failed: File: " + theirs.string() +
                                            ": Unable to save the image: "))
            << strLog;
        EXPECT_EQ(ReadAll(theirs), strBefore);
        struct stat st {};
        ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the file was replaced by one of nobody's";
        // Nothing of the failed save is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(theirs.parent_path()), fs::directory_iterator()), 1);
    }
    EXPECT_TRUE(HasLineWith(strLog, "Permission denied")) << strLog;
}

// A second "-script" start while the program runs with the same settings
// folder cannot hand its script over: it says so and fails, and the first
// program goes on as it was.
TEST(UnattendedRun, ASecondScriptStartWithTheSameHomeFailsAndSaysWhy)
{
    const fs::path home = NewHome("twice-script");
    const fs::path work = NewWork("twice-script");
    WriteSmallFits(work / "frame.fit");
    CProgram first(home, {});
    ASSERT_TRUE(WaitUntilUp(home, first)) << first.Err();
    const fs::path script =
        WriteScript(work, "copy.qms",
                    "A = Open(" + Quoted(work / "frame.fit") + ")\nSaveAs(A, " + Quoted(work / "copy.fit") + ")\n");
    {
        CProgram second(home, {"-script", script.string()});
        EXPECT_EQ(second.Wait(), 5) << second.Err();
        EXPECT_NE(second.Err().find("the script \"" + script.string() + "\" was not run"), std::string::npos)
            << second.Err();
    }
    EXPECT_FALSE(fs::exists(work / "copy.fit"));
    EXPECT_TRUE(first.Running());
    // With a settings folder of its own the same script runs.
    {
        CProgram own(NewHome("twice-script-own"), {"-script", script.string()});
        EXPECT_EQ(own.Wait(), 0) << own.Err();
        EXPECT_TRUE(fs::exists(work / "copy.fit"));
    }
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Err();
}

// SIGTERM and SIGINT end the program in its own order wherever it stands:
// idle, with a script suspended for the user, or with a box waiting for an
// answer. A stopped script ends with its code for "stopped".
TEST(UnattendedRun, SignalsEndTheProgramWhereverItWaits)
{
    const fs::path work = NewWork("signals");
    WriteSmallFits(work / "frame.fit");
    const std::string strOpen = "A = Open(" + Quoted(work / "frame.fit") + ")\n";
    // A pair of real-looking frames, large enough that registering them
    // several times is still under way when the signal comes.
    const std::string strRender =
        std::string(QM_MAKEFRAMES) + " '" + (work / "sky").string() + "' --rows 2000 --cols 3000 > /dev/null 2>&1";
    ASSERT_EQ(std::system(strRender.c_str()), 0);
    std::string strRegister = "R = Open(" + Quoted(work / "sky" / "reference.fit") + ")\nF = Open(" +
                              Quoted(work / "sky" / "frame.fit") + ")\n";
    for (int i = 0; i < 3; ++i)
        strRegister += "G" + std::to_string(i) + " = Register[0, 1, 0, 0](F, R)\n";
    strRegister += "SaveAs(G2, " + Quoted(work / "never.fit") + ")\n";
    const struct {
        const char* pszName;
        std::string strScript;  // empty: no script
        int nSignal;
        int nExit;  // -2: stopped (2) or failed (4)
        const char* pszLogText;
        std::string strWaitFor;  // the log line after which the signal comes; "": a second after the start
    } cases[] = {
        {"idle-int", "", SIGINT, 0, "", ""},
        // A modified result waits to be saved: the signal's close asks
        // nothing and saves nothing.
        {"suspended", strOpen + "B = RotateFlip[1](A)\nSuspend()\nSaveAs(A, " + Quoted(work / "never.fit") + ")\n",
         SIGTERM, 2, "#--> <Script execution interrupted>", "Suspend()"},
        // An operation runs: it is terminated without the question.
        {"operation", strRegister, SIGTERM, 2, "#--> <Script execution interrupted>",
         "G0 = Register[0, 1, 0, 0]( F, R )"},
        // The failed command's box waits for the user; answered by the
        // signal, the run ends as failed or stopped, never as done.
        {"box", strOpen + "!IgnoreWarnings\nSetDirectory(" + Quoted(work / "missing") + ")\n", SIGTERM, -2,
         "ERROR: Invalid directory", "ERROR: Invalid directory \"" + (work / "missing").string() + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path home = NewHome(std::string("signals-") + c.pszName);
        std::vector<std::string> args;
        if (!c.strScript.empty())
            args = {"-script", WriteScript(work, std::string(c.pszName) + ".qms", c.strScript).string()};
        // Attended: boxes and the suspended script wait for a user.
        CProgram program(home, args, true, false);
        ASSERT_TRUE(WaitUntilUp(home, program)) << program.Err();
        const fs::path log = work / (std::string(c.pszName) + ".log");
        if (c.strWaitFor.empty()) {
            std::this_thread::sleep_for(1s);
        } else {
            const auto end = std::chrono::steady_clock::now() + 30s;
            // The command's own line of the execution pass (the validation
            // pass echoes it with "#--> " before it).
            auto reached = [&] {
                const std::vector<std::string> lines = Lines(ReadAll(log));
                return std::find(lines.begin(), lines.end(), c.strWaitFor) != lines.end();
            };
            while (!reached() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(5ms);
            // Let the request reach the program's thread that carries it out.
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(program.Running()) << program.Err() << ReadAll(log);
        program.Signal(c.nSignal);
        const int nExit = program.Wait(20s);
        ASSERT_NE(nExit, -1) << "the signal did not end the program\n" << program.Err();
        if (c.nExit == -2)
            EXPECT_TRUE(nExit == 2 || nExit == 4) << nExit << program.Err();
        else
            EXPECT_EQ(nExit, c.nExit) << program.Err();
        if (c.pszLogText[0] != '\0') {
            const std::string strLog = ReadAll(log);
            EXPECT_TRUE(HasLineWith(strLog, c.pszLogText)) << strLog;
        }
        // The settings of a clean end are written.
        EXPECT_TRUE(fs::exists(home / ".QuenMark")) << program.Err();
        EXPECT_EQ(program.Err().find("assert"), std::string::npos) << program.Err();
        EXPECT_EQ(program.Err().find("CRITICAL"), std::string::npos) << program.Err();
    }
    EXPECT_FALSE(fs::exists(work / "never.fit"));
}
