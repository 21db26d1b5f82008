// The script's file commands over many images (Open of a folder, OpenGroup,
// SaveAll) in the program started as users start it, each run with a HOME
// of its own: which images the next identifiers bind to, which files are
// written and what the log says.

#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/OutsideTools.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace program_run;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 18;

// Frame k: a level of its own, so that every file tells which it is.
void WriteFrame(const fs::path& path, int k)
{
    WriteGrey16Fits(path, kWidth, kHeight,
                    [k](std::size_t i) { return static_cast<std::uint16_t>(1000 * (k + 1) + i % 97); });
}

// The level of a saved frame (its first sample less its pattern), or -1.
int FrameOf(const fs::path& path)
{
    const auto values = ReadFits16(path, 1);
    return values ? static_cast<int>(((*values)[0] - 1000) / 1000) : -1;
}

fs::path NewWork(const std::string& strName)
{
    const fs::path work = fs::path(TestHome()) / (strName + "-files");
    fs::remove_all(work);
    fs::create_directories(work);
    return work;
}

std::string Q(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Has(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// Runs the script in a HOME of its own; its log.
std::string RunScript(const std::string& strName, const fs::path& work, const std::string& strScript, int nExpected = 0)
{
    const fs::path home = NewHome(strName);
    const fs::path script = WriteScript(work, strName + ".qms", strScript);
    CProgram program(home, {"-script", script.string()});
    EXPECT_EQ(program.Wait(60s), nExpected) << program.Err() << ReadAll(work / (strName + ".log"));
    return ReadAll(work / (strName + ".log"));
}

}  // namespace

TEST(ScriptFiles, OpenOfAFolderBindsEachFileAndLeavesTheNextIdentifierToItsOwnImage)
{
    const fs::path work = NewWork("open-folder");
    fs::create_directories(work / "lights");
    WriteFrame(work / "lights" / "a.fit", 1);
    WriteFrame(work / "lights" / "b.fit", 2);
    std::ofstream(work / "lights" / "notes.txt") << "not an image";
    WriteFrame(work / "ref.fit", 5);
    const std::string strLog = RunScript("open-folder", work,
                                         "Open(" + Q(work / "lights") +
                                             ")\n"
                                             "A = Open(" +
                                             Q(work / "ref.fit") +
                                             ")\n"
                                             "SaveAs(A, " +
                                             Q(work / "a-copy.fit") + ")\n");
    // Each image file of the folder had a generated Open of its own.
    EXPECT_TRUE(Has(strLog, "= Open( \"" + (work / "lights" / "a.fit").string() + "\" )")) << strLog;
    EXPECT_TRUE(Has(strLog, "= Open( \"" + (work / "lights" / "b.fit").string() + "\" )")) << strLog;
    EXPECT_FALSE(Has(strLog, "notes.txt")) << strLog;
    // A named the image it opened, not the folder's first file.
    EXPECT_TRUE(Has(strLog, "Assign: A = \"" + (work / "ref.fit").string() + "\"")) << strLog;
    EXPECT_EQ(FrameOf(work / "a-copy.fit"), 5);
}

TEST(ScriptFiles, OpenOfAFolderTakesItsParametersToEachFile)
{
    // The first parameter (a FITS axis origin) asks for FITS files only;
    // each generated Open carries the command's parameters.
    const fs::path work = NewWork("open-folder-fits");
    fs::create_directories(work / "mixed");
    WriteFrame(work / "mixed" / "x.fit", 3);
    std::ofstream(work / "mixed" / "y.jpg") << "not read: the command asks for FITS files only";
    const std::string strLog = RunScript("open-folder-fits", work,
                                         "Open[2](" + Q(work / "mixed") +
                                             ")\n"
                                             "SaveAll[1](" +
                                             Q(work / "saved") + ")\n");
    EXPECT_TRUE(Has(strLog, "= Open[2]( \"" + (work / "mixed" / "x.fit").string() + "\" )")) << strLog;
    EXPECT_FALSE(Has(strLog, "y.jpg")) << strLog;
    ASSERT_EQ(Names(work / "saved"), (std::vector<std::string>{"x.fit", "x.fit.qmx"})) << strLog;
    // Read with its first row at the bottom (the parameter) and saved as the
    // settings say, top first: the rows come out in the opposite order.
    const auto saved = ReadFits16(work / "saved" / "x.fit", kWidth * kHeight);
    const auto source = ReadFits16(work / "mixed" / "x.fit", kWidth * kHeight);
    ASSERT_TRUE(saved && source);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            ASSERT_EQ((*saved)[static_cast<std::size_t>(r * kWidth + c)],
                      (*source)[static_cast<std::size_t>((kHeight - 1 - r) * kWidth + c)])
                << r << ", " << c;
}

TEST(ScriptFiles, OpenGroupOpensTheGroupAndTheNextIdentifierBindsToItsOwnImage)
{
    const fs::path work = NewWork("open-group");
    WriteFrame(work / "a.fit", 1);
    WriteFrame(work / "b.fit", 2);
    WriteFrame(work / "c.fit", 3);
    const std::string strLog = RunScript("open-group", work,
                                         "A = Open(" + Q(work / "a.fit") +
                                             ")\n"
                                             "B = Open(" +
                                             Q(work / "b.fit") +
                                             ")\n"
                                             "OpenGroup(A)\n"
                                             "C = Open(" +
                                             Q(work / "c.fit") +
                                             ")\n"
                                             "SaveAs(C, " +
                                             Q(work / "c-copy.fit") + ")\n");
    EXPECT_TRUE(Has(strLog, "Assign: C = \"" + (work / "c.fit").string() + "\"")) << strLog;
    EXPECT_EQ(FrameOf(work / "c-copy.fit"), 3);
    // An unknown group ends the script in the execution pass.
    RunScript("open-group-unknown", work, "OpenGroup(\"No such group\")\n", 4);
}

TEST(ScriptFiles, SaveAllSavesTheScriptsImagesByItsFlagsAndLogsThem)
{
    const fs::path work = NewWork("save-all");
    WriteFrame(work / "f0.fit", 0);
    WriteFrame(work / "f1.fit", 1);
    fs::create_directories(work / "copies");
    // A file that the keep-existing flag must leave alone.
    std::ofstream(work / "copies" / "f0.fit") << "kept";
    const std::string strLog = RunScript("save-all", work,
                                         "A = Open(" + Q(work / "f0.fit") +
                                             ")\n"
                                             "B = Open(" +
                                             Q(work / "f1.fit") +
                                             ")\n"
                                             "SetImageGroup(B, A)\n"
                                             "C = Combine(A, B)\n"
                                             "SaveAll(" +
                                             Q(work / "new") +
                                             ")\n"
                                             "SaveAll[1, 0, 0, 0, 1](" +
                                             Q(work / "copies") + ")\n");
    // Without the copy flag only the image that has no file yet is saved,
    // into a folder the command makes.
    const std::vector<std::string> made = Names(work / "new");
    ASSERT_EQ(made.size(), 2u) << strLog;
    EXPECT_EQ(fs::path(made[0]).extension(), ".fit");
    EXPECT_EQ(made[1], made[0] + ".qmx");
    // With it every image of the script is copied, an existing file kept.
    EXPECT_EQ(ReadAll(work / "copies" / "f0.fit"), "kept");
    EXPECT_EQ(FrameOf(work / "copies" / "f1.fit"), 1);
    EXPECT_TRUE(fs::exists(work / "copies" / made[0])) << strLog;
    for (const fs::path& f : {work / "copies" / "f1.fit", work / "new" / made[0]}) {
        if (!HaveTool("fitsverify"))
            break;
        std::string strOut;
        EXPECT_EQ(RunTool("fitsverify -q -e " + f.string(), strOut), 0) << strOut;
    }
    // The log names each image saved, by the file it now has.
    EXPECT_TRUE(Has(strLog, "Image " + (work / "copies" / "f1.fit").string() + " saved")) << strLog;
    EXPECT_TRUE(Has(strLog, "Image " + (work / "new" / made[0]).string() + " saved")) << strLog;
    EXPECT_FALSE(Has(strLog, "f0.fit saved")) << strLog;
}

TEST(ScriptCapture, CaptureDisplayNotesAnUnchangedDisplayAndCapturesARawImageInColour)
{
    const fs::path work = NewWork("capture");
    WriteFrame(work / "plain.fit", 1);
    WriteFrame(work / "mosaic.fit", 2);
    // The plain image is shown as its samples: nothing to capture, a note
    // (not a warning) and the script goes on. The mosaic, opened as raw
    // Bayer data with the settings' raw parameters, is shown demosaiced in
    // colour: its capture is an 8-bit colour image.
    // FITS images open without scaling, gamma or reverse video, whatever
    // the display defaults are.
    const std::string strLog = RunScript("capture", work,
                                         "SetPreference[4, 4, 1](0)\n"
                                         "SetPreference[4, 4, 2](0)\n"
                                         "SetPreference[5, 6](0)\n"
                                         "A = Open(" +
                                             Q(work / "plain.fit") +
                                             ")\n"
                                             "B = CaptureDisplay(A)\n"
                                             "M = Open[0, 0, 2](" +
                                             Q(work / "mosaic.fit") +
                                             ")\n"
                                             "C = CaptureDisplay(M)\n"
                                             "SaveAs(C, " +
                                             Q(work / "capture.fit") + ")\n");
    EXPECT_TRUE(Has(strLog, "NOTE: No display control in effect -- skipping command")) << strLog;
    EXPECT_FALSE(Has(strLog, "WARNING")) << strLog;
    const std::string strFile = ReadAll(work / "capture.fit");
    ASSERT_GE(strFile.size(), 2880u) << strLog;
    const std::string strHeader = strFile.substr(0, 2880);
    EXPECT_TRUE(Has(strHeader, "BITPIX  =                    8")) << strHeader;
    EXPECT_TRUE(Has(strHeader, "NAXIS3  =                    3") || Has(strHeader, "NAXIS1  =                    3"))
        << strHeader;
    if (HaveTool("fitsverify")) {
        std::string strOut;
        EXPECT_EQ(RunTool("fitsverify -q -e " + (work / "capture.fit").string(), strOut), 0) << strOut;
    }
}
