// The group and folder operations in the real program, asked for by
// scripts: the sequence their worker builds is merged into the script and
// run command by command, one file at a time.

#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace program_run;
namespace fs = std::filesystem;

namespace {

// A folder of its own for one test's files.
fs::path NewWork(const std::string& strName)
{
    const fs::path work = fs::path(TestHome()) / (strName + "-files");
    fs::remove_all(work);
    fs::create_directories(work);
    return work;
}

// The commands that the execution pass of a log ran (its echo lines),
// without the log's own notes.
std::vector<std::string> ExecutedCommands(const std::string& strLog)
{
    std::vector<std::string> cmds;
    bool bExecuting = false;
    for (const std::string& strLine : Lines(strLog)) {
        if (strLine.find("=======< Execution >=======") != std::string::npos)
            bExecuting = true;
        else if (bExecuting && !strLine.empty() && strLine.rfind("#-->", 0) != 0)
            cmds.push_back(strLine);
    }
    return cmds;
}

// The commands after the first one that starts with strHead.
std::vector<std::string> After(const std::vector<std::string>& cmds, const std::string& strHead)
{
    for (std::size_t i = 0; i < cmds.size(); ++i)
        if (cmds[i].rfind(strHead, 0) == 0)
            return {cmds.begin() + static_cast<std::ptrdiff_t>(i) + 1, cmds.end()};
    return {};
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string str;
    for (const std::string& s : lines)
        str += s + "\n";
    return str;
}

}  // namespace

TEST(BulkWiring, AFolderRegisterRegistersEachFileInTurnOntoTheReferenceGroup)
{
    const fs::path home = NewHome("bulk-register");
    const fs::path work = NewWork("bulk-register");
    const fs::path frames = work / "frames";
    fs::create_directories(frames / "sub");
    // A star field; each frame sees it shifted by whole pixels.
    constexpr int kRows = 160, kCols = 220;
    std::vector<tTestStar> stars;
    std::uint32_t nSeed = 4242;
    const auto next = [&nSeed] {
        nSeed = nSeed * 1664525u + 1013904223u;
        return static_cast<double>(nSeed >> 8) / static_cast<double>(1u << 24);
    };
    for (int k = 0; k < 90; ++k)
        stars.push_back({12 + next() * (kRows - 24), 12 + next() * (kCols - 24), 3000 + next() * 12000});
    stars.push_back({80.0, 110.0, 20000});  // the brightest, checked in every result
    const auto writeShifted = [&](const fs::path& path, int dRow, int dCol) {
        std::vector<tTestStar> moved = stars;
        for (tTestStar& t : moved) {
            t.dRow += dRow;
            t.dCol += dCol;
        }
        WriteStarFieldFits(path, kCols, kRows, moved);
    };
    // The reference lies in the folder itself and is left out; a text file
    // is no image; the sub-folder is reached and comes after the folder's
    // own files, which are sorted whatever their case.
    writeShifted(frames / "ref.fit", 0, 0);
    writeShifted(frames / "b.fit", 3, -2);
    writeShifted(frames / "A.fit", -4, 5);
    writeShifted(frames / "sub" / "d.fit", 2, 3);
    std::ofstream(frames / "c.txt") << "notes";

    const fs::path out = work / "out";
    const fs::path script = WriteScript(work, "reg.qms",
                                        "R = Open(\"" + (frames / "ref.fit").string() +
                                            "\")\n"
                                            "SetImageGroup(R, \"Night\")\n"
                                            "Register[0, 1, 0, 1, 1, 0, 1, 1, 0](\"" +
                                            frames.string() + "\", R, \"" + out.string() + "\")\n");
    CProgram program(home, {"-script", script.string()});
    const std::string strLog = [&] {
        const int nExit = program.Wait(60s);
        const std::string str = ReadAll(work / "reg.log");
        EXPECT_EQ(nExit, 0) << program.Err() << str;
        return str;
    }();
    const std::vector<std::string> generated = After(ExecutedCommands(strLog), "Register[0, 1, 0, 1, 1, 0, 1, 1, 0](");
    ASSERT_FALSE(generated.empty()) << strLog;

    // Each file: Open, Register onto the reference with the script's
    // parameters (the results of the reference's size), Close of the opened
    // image before the next Open, then the stars of the result located, the
    // result saved into the destination and its pixels released.
    const std::regex open(R"re(^(_Img\d+_) = Open\( "(.*)" \)$)re");
    const std::regex reg(R"re(^(_Reg\d+_) = Register\[0, 1, 0, 1, 1\]\( (_Img\d+_), R \)$)re");
    const std::regex close(R"re(^Close\( (_Img\d+_) \)$)re");
    const std::regex save(R"re(^SaveAs\[0\]\( (_Reg\d+_), "(.*)" \)$)re");
    std::vector<std::string> opened;
    std::size_t i = 0;
    while (i < generated.size()) {
        std::smatch mOpen, mReg, mClose, mSave;
        ASSERT_LE(i + 6, generated.size()) << Joined(generated);
        ASSERT_TRUE(std::regex_match(generated[i], mOpen, open)) << Joined(generated);
        ASSERT_TRUE(std::regex_match(generated[i + 1], mReg, reg)) << Joined(generated);
        ASSERT_TRUE(std::regex_match(generated[i + 2], mClose, close)) << Joined(generated);
        EXPECT_EQ(generated[i + 3], "LocateStars[1]( " + mReg[1].str() + " )");
        ASSERT_TRUE(std::regex_match(generated[i + 4], mSave, save)) << Joined(generated);
        EXPECT_EQ(generated[i + 5], "Release( " + mReg[1].str() + " )");
        EXPECT_EQ(mReg[2], mOpen[1]);
        EXPECT_EQ(mClose[1], mOpen[1]) << "the file is closed before the next one opens";
        EXPECT_EQ(mSave[1], mReg[1]);
        EXPECT_EQ(fs::path(mSave[2].str()), fs::path(out.string() + "/"));
        opened.push_back(mOpen[2]);
        i += 6;
    }
    // Each result's pixels were given up once saved: none kept them.
    EXPECT_EQ(strLog.find("-- operation skipped"), std::string::npos) << strLog;
    EXPECT_EQ(opened, (std::vector<std::string>{(frames / "A.fit").string(), (frames / "b.fit").string(),
                                                (frames / "sub" / "d.fit").string()}));

    // Every result was saved, and its brightest star lies where the
    // reference's does.
    for (const char* pszName : {"A_reg.fit", "b_reg.fit", "d_reg.fit"}) {
        SCOPED_TRACE(pszName);
        const auto values = ReadFits16(out / pszName, kRows * kCols);
        ASSERT_TRUE(values) << strLog;
        const auto it = std::max_element(values->begin(), values->end());
        const long nAt = static_cast<long>(it - values->begin());
        EXPECT_NEAR(nAt / kCols, 80, 1);
        EXPECT_NEAR(nAt % kCols, 110, 1);
    }
}

TEST(BulkWiring, GroupAndOpenImageOperationsNameTheScriptsOwnImages)
{
    const struct {
        const char* pszName;
        std::string strSetup;  // lines before the command; '@' stands for the files' folder
        const char* pszCommand;
        const char* pszGenerated;  // the generated command, its operands captured
        std::vector<std::string> expected;
        std::vector<std::string> made;  // the titles of the results; empty: not looked at
    } cases[] = {
        // Trim every image of the group, the operation's own image too.
        {"croppad", "", "CropPad[6](A)", R"re(^_CP\d+_ = CropPad\[6\]\( (\w+) \)$)re", {"A", "B", "C"}},
        // Equal overlaps: the earlier image first, both onto the reference.
        {"calibrate",
         "",
         "Calibrate(A)",
         R"re(^_Cal\d+_ = Calibrate\( (\w+), (\w+) \)$)re",
         {"B A", "C A"},
         {"B_cal", "C_cal"}},
        // Every open image the dark frame can be applied to, never the
        // frame itself.
        {"preprocess",
         "F = Open[0, 0, 0, 2](\"@/dark.fit\")\n",
         "Preprocess(F)",
         R"re(^_Pre\d+_ = Preprocess\( (\w+), (\w+) \)$)re",
         {"A F", "B F", "C F"},
         {"A_df", "B_df", "C_df"}},
        // B was calibrated against A before with the same settings: it is
        // not calibrated again, and its calibrated copy joins the references.
        {"calibrate-again",
         "D = Calibrate(B, A)\n",
         "Calibrate(A)",
         R"re(^_Cal\d+_ = Calibrate\( (\w+), (\w+) \)$)re",
         {"C A"},
         {"C_cal"}},
        // A has the frame applied already: only the others are offered.
        {"preprocess-again",
         "F = Open[0, 0, 0, 2](\"@/dark.fit\")\nP = Preprocess(A, F)\n",
         "Preprocess(F)",
         R"re(^_Pre\d+_ = Preprocess\( (\w+), (\w+) \)$)re",
         {"B F", "C F"},
         {"B_df", "C_df"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path home = NewHome(std::string("bulk-") + c.pszName);
        const fs::path work = NewWork(std::string("bulk-") + c.pszName);
        std::string strText;
        for (const std::string strId : {"A", "B", "C"}) {
            const fs::path file = work / (strId + ".fit");
            // Frames of one sky at different brightness and background.
            const unsigned nScale = static_cast<unsigned>(strId[0] - 'A' + 5);
            WriteGrey16Fits(file, 64, 48, [nScale](std::size_t i) {
                return static_cast<std::uint16_t>(1000 + nScale * 100 + (i * 7 % 3000) * nScale / 5);
            });
            strText += strId + " = Open(\"" + file.string() + "\")\nSetImageGroup(" + strId + ", \"Lights\")\n";
        }
        WriteSmallFits(work / "dark.fit", 64, 48);
        std::string strSetup = c.strSetup;
        if (const auto n = strSetup.find('@'); n != std::string::npos)
            strSetup.replace(n, 1, work.string());
        strText += strSetup + c.pszCommand + "\n";
        const fs::path script = WriteScript(work, "group.qms", strText);
        CProgram program(home, {"-script", script.string()});
        const int nExit = program.Wait(60s);
        const std::string strLog = ReadAll(work / "group.log");
        EXPECT_EQ(nExit, 0) << program.Err() << strLog;

        // The worker names the images by the identifiers the script gave
        // them.
        const std::vector<std::string> cmds = After(ExecutedCommands(strLog), "SetImageGroup( C,");
        const std::regex generated(c.pszGenerated);
        std::vector<std::string> named;
        for (const std::string& strCmd : cmds) {
            std::smatch m;
            if (std::regex_match(strCmd, m, generated))
                named.push_back(m.size() > 2 ? m[1].str() + " " + m[2].str() : m[1].str());
        }
        EXPECT_EQ(named, c.expected) << Joined(cmds);
        // The results that the generated commands made, as the log binds
        // them.
        if (!c.made.empty()) {
            std::vector<std::string> made;
            const std::regex assign(R"re(^#--> Assign: _\w+\d+_ = "(.*)"$)re");
            for (const std::string& strLine : Lines(strLog)) {
                std::smatch m;
                if (std::regex_match(strLine, m, assign))
                    made.push_back(m[1]);
            }
            EXPECT_EQ(made, c.made) << strLog;
        }
    }
}

TEST(BulkWiring, AFolderPreprocessRunsInOneBracketAndClosesItsResultsAtTheEnd)
{
    const fs::path home = NewHome("bulk-preprocess-folder");
    const fs::path work = NewWork("bulk-preprocess-folder");
    const fs::path frames = work / "frames";
    fs::create_directories(frames);
    // The dark frame lies in the folder and is left out.
    for (const char* pszName : {"dark.fit", "l1.fit", "l2.fit"})
        WriteSmallFits(frames / pszName);
    const fs::path script = WriteScript(work, "pre.qms",
                                        "F = Open[0, 0, 0, 2](\"" + (frames / "dark.fit").string() +
                                            "\")\n"
                                            "Preprocess[0, 1](\"" +
                                            frames.string() + "\", F, \"" + (work / "out").string() + "\")\n");
    CProgram program(home, {"-script", script.string()});
    const int nExit = program.Wait(60s);
    const std::string strLog = ReadAll(work / "pre.log");
    EXPECT_EQ(nExit, 0) << program.Err() << strLog;

    const std::vector<std::string> cmds = After(ExecutedCommands(strLog), "Preprocess[0, 1](");
    ASSERT_EQ(cmds.size(), 11u) << Joined(cmds);
    EXPECT_EQ(cmds.front(), "StartBulkOpn()");
    std::vector<std::string> results;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string strFile = (frames / ("l" + std::to_string(i + 1) + ".fit")).string();
        std::smatch mOpen, mPre;
        const std::regex open(R"re(^(_Img\d+_) = Open\( "(.*)" \)$)re");
        ASSERT_TRUE(std::regex_match(cmds[1 + 4 * i], mOpen, open)) << Joined(cmds);
        EXPECT_EQ(mOpen[2], strFile);
        const std::regex pre("^(_Pre\\d+_) = Preprocess\\( " + mOpen[1].str() + ", F \\)$");
        ASSERT_TRUE(std::regex_match(cmds[2 + 4 * i], mPre, pre)) << Joined(cmds);
        EXPECT_EQ(cmds[3 + 4 * i], "Close( " + mOpen[1].str() + " )");
        EXPECT_EQ(cmds[4 + 4 * i], "SaveAs[0]( " + mPre[1].str() + ", \"" + (work / "out").string() + "/\" )");
        results.push_back(mPre[1]);
    }
    EXPECT_EQ(cmds[9], "EndBulkOpn()");
    EXPECT_EQ(cmds[10], "Close( " + results[0] + ", " + results[1] + " )");
    // Each result was saved into the destination as it was made.
    for (const char* pszName : {"l1_df.fit", "l2_df.fit"}) {
        EXPECT_TRUE(fs::exists(work / "out" / pszName)) << pszName << "\n" << strLog;
        if (std::system("command -v fitsverify > /dev/null 2>&1") == 0) {
            const std::string strCmd = "fitsverify -q '" + (work / "out" / pszName).string() + "' > /dev/null 2>&1";
            EXPECT_EQ(std::system(strCmd.c_str()), 0) << "fitsverify refuses " << pszName;
        }
    }
}
