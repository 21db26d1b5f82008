// Scripts that run the image operations with a result image, through the
// program started as users start it, each run with a HOME of its own.

#include "documents/MetricsFile.h"
#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

using namespace program_run;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;

// The sample of frame k at index i (row by row): a level and a slope of
// its own.
std::uint16_t FrameSample(int k, std::size_t i)
{
    const int r = static_cast<int>(i / kWidth), c = static_cast<int>(i % kWidth);
    return static_cast<std::uint16_t>(1000 * (k + 1) + 5 * r + 2 * c + (r * c) % 7);
}

fs::path NewWork(const std::string& strName)
{
    const fs::path work = fs::path(TestHome()) / strName;
    fs::remove_all(work);
    fs::create_directories(work);
    for (int k = 0; k < 3; ++k)
        WriteGrey16Fits(work / ("f" + std::to_string(k) + ".fit"), kWidth, kHeight,
                        [k](std::size_t i) { return FrameSample(k, i); });
    return work;
}

std::string Quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

bool FitsVerifyAccepts(const fs::path& path)
{
    if (std::system("command -v fitsverify > /dev/null 2>&1") != 0)
        return true;
    const std::string strCmd = "fitsverify -q '" + path.string() + "' > /dev/null 2>&1";
    return std::system(strCmd.c_str()) == 0;
}

}  // namespace

TEST(OperationsScript, CombinesOpenedFramesAndSavesTheAverage)
{
    const fs::path home = NewHome("script-combine");
    const fs::path work = NewWork("script-combine-files");
    const fs::path script =
        WriteScript(work, "combine.qms",
                    "A = Open(" + Quoted(work / "f0.fit") + ")\n" + "B = Open(" + Quoted(work / "f1.fit") + ")\n" +
                        "D = Open(" + Quoted(work / "f2.fit") + ")\n" + "SetImageGroup(B, A)\nSetImageGroup(D, A)\n" +
                        "C = Combine(A, B, D)\n" + "SaveAs(C, " + Quoted(work / "average.fit") + ")\n");
    CProgram program(home, {"-script", script.string()});
    ASSERT_EQ(program.Wait(30s), 0) << program.Err() << ReadAll(work / "combine.log");
    const fs::path result = work / "average.fit";
    ASSERT_TRUE(fs::exists(result)) << ReadAll(work / "combine.log");
    EXPECT_TRUE(FitsVerifyAccepts(result)) << "fitsverify refuses the saved result";
    const auto values = ReadFits16(result, kWidth * kHeight);
    ASSERT_TRUE(values.has_value());
    for (std::size_t i = 0; i < values->size(); ++i) {
        const long nSum = FrameSample(0, i) + FrameSample(1, i) + FrameSample(2, i);
        ASSERT_EQ((*values)[i], nSum / 3) << "pixel " << i;
    }
    // The sources are left as they were.
    const auto first = ReadFits16(work / "f0.fit", kWidth * kHeight);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)[0], FrameSample(0, 0));
}

TEST(OperationsScript, ARefusedCombineLetsTheScriptGoOnWithNoResult)
{
    // The second frame lies far from the first (its metrics give it an
    // origin), so that their intersection holds no pixel: the launch
    // refuses, and the script goes on without a result for C.
    const fs::path home = NewHome("script-combine-refused");
    const fs::path work = NewWork("script-combine-refused-files");
    {
        CFakeAppServices app;
        tMetricsRecord rec;
        rec.nRows = kHeight;
        rec.nCols = kWidth;
        rec.nOriginRow = 500;
        rec.nOriginCol = 700;
        rec.rcCrop = {0, 0, kHeight, kWidth};
        rec.bHasDisplay = false;
        ASSERT_EQ(CMetricsFile(work / "f1.fit.qmx", app, false).WriteFile(rec), tMetricsWriteResult::Written);
    }
    const fs::path script = WriteScript(
        work, "refused.qms",
        "A = Open(" + Quoted(work / "f0.fit") + ")\n" + "B = Open(" + Quoted(work / "f1.fit") + ")\n" +
            "SetImageGroup(B, A)\n" + "C = Combine[0,1](A, B)\n" + "SaveAs(A, " + Quoted(work / "after.fit") + ")\n");
    CProgram program(home, {"-script", script.string()});
    // The run goes on past the refusal, and ends as failed: C was never made.
    ASSERT_EQ(program.Wait(30s), 4) << program.Err() << ReadAll(work / "refused.log");
    const std::string strLog = ReadAll(work / "refused.log");
    EXPECT_NE(strLog.find("WARNING: Assign: C = <no image to assign> (operation failed: Image: " +
                          (work / "f0.fit").string() + ": Target dimensions specify an empty image)"),
              std::string::npos)
        << strLog;
    // The command after the refused one ran.
    EXPECT_TRUE(fs::exists(work / "after.fit")) << strLog;
}

namespace {

// A number card of a FITS file's first header block; none when absent.
std::optional<long> FitsCard(const fs::path& path, const std::string& strKey)
{
    const std::string strFile = ReadAll(path);
    for (std::size_t i = 0; i + 80 <= std::min<std::size_t>(strFile.size(), 2880); i += 80) {
        std::string strName = strFile.substr(i, 8);
        strName.erase(strName.find_last_not_of(' ') + 1);
        if (strName == strKey && strFile.compare(i + 8, 2, "= ") == 0)
            return std::stol(strFile.substr(i + 10, 20));
    }
    return std::nullopt;
}

}  // namespace

TEST(OperationsScript, EachOperationSavesItsResult)
{
    struct tCase {
        const char* pszName;
        std::string strCommand;  // makes R from A, B and D
        long nWidth, nHeight;
        bool bColour;
        // The expected (red) sample at (row, column).
        std::function<long(int, int)> sample;
    };
    const auto at = [](int k, int r, int c) {
        return static_cast<long>(FrameSample(k, static_cast<std::size_t>(r) * kWidth + c));
    };
    const tCase cases[] = {
        {"rotate a quarter turn", "R = RotateFlip[1](A)", kHeight, kWidth, false,
         [&](int r, int c) { return at(0, kHeight - 1 - c, r); }},
        {"rotate three quarters and flip", "R = RotateFlip[3,1](A)", kHeight, kWidth, false,
         [&](int r, int c) { return at(0, kHeight - 1 - c, kWidth - 1 - r); }},
        {"merge to colour", "R = Merge(B, A, D)", kWidth, kHeight, true, [&](int r, int c) { return at(1, r, c); }},
        {"combine the maximum", "R = Combine[1](A, B, D)", kWidth, kHeight, false,
         [&](int r, int c) { return at(2, r, c); }},
    };
    int n = 0;
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string strName = "script-opn-" + std::to_string(++n);
        const fs::path home = NewHome(strName);
        const fs::path work = NewWork(strName + "-files");
        const fs::path script = WriteScript(
            work, "opn.qms",
            "A = Open(" + Quoted(work / "f0.fit") + ")\n" + "B = Open(" + Quoted(work / "f1.fit") + ")\n" +
                "D = Open(" + Quoted(work / "f2.fit") + ")\n" + "SetImageGroup(B, A)\nSetImageGroup(D, A)\n" +
                c.strCommand + "\n" + "SaveAs(R, " + Quoted(work / "result.fit") + ")\n");
        CProgram program(home, {"-script", script.string()});
        ASSERT_EQ(program.Wait(30s), 0) << program.Err() << ReadAll(work / "opn.log");
        const fs::path result = work / "result.fit";
        ASSERT_TRUE(fs::exists(result)) << ReadAll(work / "opn.log");
        EXPECT_TRUE(FitsVerifyAccepts(result));
        // A colour image is written with its red, green and blue side by
        // side: the first axis is the colour.
        const long nColours = c.bColour ? 3 : 1;
        EXPECT_EQ(FitsCard(result, "NAXIS1"), c.bColour ? 3 : c.nWidth);
        EXPECT_EQ(FitsCard(result, "NAXIS2"), c.bColour ? c.nWidth : c.nHeight);
        if (c.bColour) {
            EXPECT_EQ(FitsCard(result, "NAXIS3"), c.nHeight);
        }
        const auto values = ReadFits16(result, static_cast<int>(c.nWidth * c.nHeight * nColours));
        ASSERT_TRUE(values.has_value());
        for (int r = 0; r < c.nHeight; ++r)
            for (int col = 0; col < c.nWidth; ++col)
                ASSERT_EQ((*values)[static_cast<std::size_t>((r * c.nWidth + col) * nColours)], c.sample(r, col))
                    << r << ", " << col;
    }
}
