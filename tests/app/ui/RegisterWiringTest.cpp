// Register's chain in the program: Locate Stars for the reference and the
// source, the registration map and Register with its result image, run by a
// script of the program itself on a generated pair of the same sky.

#include "documents/MetricsFile.h"
#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace program_run;
namespace fs = std::filesystem;

namespace {

// A sky of Gaussian stars over a background with fixed noise; every value
// depends on the sky position only, so a frame that sees the sky shifted by
// whole pixels holds exactly the same values, moved.
class CSky {
public:
    CSky(int nRows, int nCols) : m_nRows(nRows), m_nCols(nCols)
    {
        std::uint32_t nSeed = 977;
        auto next = [&nSeed] {
            nSeed = nSeed * 1664525u + 1013904223u;
            return static_cast<double>(nSeed >> 8) / static_cast<double>(1u << 24);
        };
        for (int i = 0; i < 700; ++i)
            m_Stars.push_back({8 + next() * (nRows - 16), 8 + next() * (nCols - 16), 2500 + next() * 14000});
    }

    // The value at sky pixel (r, c), which may lie outside the reference.
    std::uint16_t At(int r, int c) const
    {
        std::uint32_t h = static_cast<std::uint32_t>(r) * 73856093u ^ static_cast<std::uint32_t>(c) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        double dValue = 1000.0 + static_cast<double>(h & 0xFF) / 255.0 * 40.0 - 20.0;
        for (const tTestStar& s : m_Stars) {
            const double dr = r - s.dRow, dc = c - s.dCol;
            if (std::abs(dr) < 9 && std::abs(dc) < 9)
                dValue += s.dPeak * std::exp(-(dr * dr + dc * dc) / (2 * 1.5 * 1.5));
        }
        return static_cast<std::uint16_t>(std::min(32000.0, dValue));
    }

    // A frame whose pixel (r, c) sees sky pixel (r - dRow, c - dCol): its
    // stars lie (dRow, dCol) away from the reference's.
    void Write(const fs::path& path, int dRow, int dCol) const
    {
        WriteGrey16Fits(path, m_nCols, m_nRows, [&](std::size_t i) {
            const int r = static_cast<int>(i / static_cast<std::size_t>(m_nCols));
            const int c = static_cast<int>(i % static_cast<std::size_t>(m_nCols));
            return At(r - dRow, c - dCol);
        });
    }

    const std::vector<tTestStar>& Stars() const { return m_Stars; }

private:
    int m_nRows, m_nCols;
    std::vector<tTestStar> m_Stars;
};

// The brightness-weighted centre of the values above the background in
// the window of 9 x 9 pixels around (r, c) of an image of nRows x nCols.
std::pair<double, double> Centroid(const std::function<long(int, int)>& value, int nRows, int nCols, int r, int c)
{
    double dSum = 0, dRow = 0, dCol = 0;
    for (int y = std::max(0, r - 4); y <= std::min(nRows - 1, r + 4); ++y)
        for (int x = std::max(0, c - 4); x <= std::min(nCols - 1, c + 4); ++x) {
            const double w = std::max(0.0, static_cast<double>(value(y, x)) - 1060.0);
            dSum += w;
            dRow += w * y;
            dCol += w * x;
        }
    return dSum > 0 ? std::pair{dRow / dSum, dCol / dSum} : std::pair{-1.0, -1.0};
}

// A number card of the FITS file's first header block; -1 for none.
int FitsAxis(const fs::path& path, const std::string& strKey)
{
    const std::string strHeader = ReadAll(path).substr(0, 2880);
    for (std::size_t i = 0; i + 80 <= strHeader.size(); i += 80)
        if (strHeader.compare(i, strKey.size() + 1, strKey + " ") == 0)
            return std::stoi(strHeader.substr(i + 10, 20));
    return -1;
}

}  // namespace

TEST(RegisterWiring, AScriptRegistersAFrameOntoItsReferenceGroupAndSavesTheResult)
{
    constexpr int kRows = 600, kCols = 700;
    constexpr int kShiftRow = 7, kShiftCol = -11;
    const fs::path home = NewHome("register-run");
    const fs::path work = fs::path(TestHome()) / "register-run-files";
    fs::remove_all(work);
    fs::create_directories(work);
    const CSky sky(kRows, kCols);
    sky.Write(work / "ref.fit", 0, 0);
    sky.Write(work / "src.fit", kShiftRow, kShiftCol);
    const fs::path out = work / "registered.fit";
    const fs::path script = WriteScript(work, "register.qms",
                                        "R = Open(\"" + (work / "ref.fit").string() + "\")\n" +
                                            "S = Open(\"" + (work / "src.fit").string() + "\")\n" +
                                            "SetImageGroup(R, \"Reference\")\n" + "G = Register(S, R)\n" +
                                            "SaveAs(G, \"" + out.string() + "\")\n");
    const fs::path log = work / "register.log";
    CProgram program(home, {"-script", script.string()});
    ASSERT_EQ(program.Wait(std::chrono::seconds(60)), 0) << program.Err() << ReadAll(log);
    ASSERT_TRUE(fs::exists(out)) << program.Err() << ReadAll(log);
    EXPECT_EQ(program.Err().find("not available"), std::string::npos) << program.Err();
    if (std::system("command -v fitsverify > /dev/null 2>&1") == 0) {
        const std::string strCmd = "fitsverify -q '" + out.string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(strCmd.c_str()), 0) << "fitsverify refuses the registered file";
    }

    // The result covers the source's rectangle in the reference frame, whose
    // top-left corner sees the sky at (-kShiftRow, -kShiftCol); its metrics
    // say where it lies.
    const int nRows = FitsAxis(out, "NAXIS2"), nCols = FitsAxis(out, "NAXIS1");
    EXPECT_NEAR(nRows, kRows, 2);
    EXPECT_NEAR(nCols, kCols, 2);
    CFakeAppServices app;
    CMetricsFile metrics(fs::path(out.string() + ".qmx"), app, false);
    tMetricsRecord rec;
    bool bOlder = false;
    ASSERT_EQ(metrics.ReadFile(nRows, nCols, rec, bOlder), tMetricsReadResult::Read) << ReadAll(log);
    EXPECT_TRUE(rec.bResult);
    EXPECT_NEAR(rec.nOriginRow, -kShiftRow, 1);
    EXPECT_NEAR(rec.nOriginCol, -kShiftCol, 1);

    const auto values = ReadFits16(out, nRows * nCols);
    ASSERT_TRUE(values.has_value());
    // Away from the stars the registered pixels are the reference's own
    // (the source holds them, moved by whole pixels).
    int nBackground = 0, nOff = 0;
    for (int r = 2; r < nRows - 2; ++r)
        for (int c = 2; c < nCols - 2; ++c) {
            const int R = r + rec.nOriginRow, C = c + rec.nOriginCol;
            const long nRef = sky.At(R, C);
            if (nRef > 1025)
                continue;
            ++nBackground;
            if (std::abs((*values)[static_cast<std::size_t>(r * nCols + c)] - nRef) > 3)
                ++nOff;
        }
    EXPECT_GT(nBackground, nRows * nCols / 2);
    EXPECT_LT(nOff, nBackground / 100) << nOff << " of " << nBackground << " background pixels moved";
    // The stars land on the reference's: the same window of the result and
    // of the reference has the same centre.
    auto result = [&](int y, int x) { return (*values)[static_cast<std::size_t>(y * nCols + x)]; };
    auto reference = [&](int y, int x) { return static_cast<long>(sky.At(y + rec.nOriginRow, x + rec.nOriginCol)); };
    int nChecked = 0;
    for (const tTestStar& s : sky.Stars()) {
        const int r = static_cast<int>(std::lround(s.dRow)) - rec.nOriginRow;
        const int c = static_cast<int>(std::lround(s.dCol)) - rec.nOriginCol;
        if (r < 6 || c < 6 || r > nRows - 7 || c > nCols - 7)
            continue;
        const auto [dRow, dCol] = Centroid(result, nRows, nCols, r, c);
        const auto [dRefRow, dRefCol] = Centroid(reference, nRows, nCols, r, c);
        ++nChecked;
        EXPECT_NEAR(dRow, dRefRow, 0.1) << "star at " << s.dRow << ", " << s.dCol;
        EXPECT_NEAR(dCol, dRefCol, 0.1) << "star at " << s.dRow << ", " << s.dCol;
    }
    EXPECT_GT(nChecked, 40);
}
