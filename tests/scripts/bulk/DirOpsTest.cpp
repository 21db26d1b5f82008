/*
 * Checks the commands that the workers for masking, registering and preprocessing build, mostly
 * from a folder of files. The files hold just an "x": the posted commands are compared as text and
 * not carried out. The fixture puts the reference image's own file into the scanned folder, so a
 * directory run also has to leave that one out. A test usually adds files, fills a request, calls
 * RunBulk and looks at the commands, the flags and the message boxes. The last test goes through
 * the installed procedure table instead.
 */
#include "scripts/ScriptNumbers.h"
#include "tests/support/MsgRecorders.h"
#include "tests/scripts/bulk/BulkTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Missing parent folders are created first, so a path such as sub/c.jpg works. A file that is
// already there is overwritten.
void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Every image a command opens is closed before the next Open: a directory
// run holds one source image at a time.
void ExpectEachClosedBeforeNextOpen(const std::vector<std::string>& commands)
{
    std::string strOpen;
    for (const std::string& strCmd : commands) {
        // The text before " = Open" is the variable, for example _Img1_, and it counts as open
        // until the exact text "Close( _Img1_ )" comes. A close of several results, such as
        // "Close( _Pre2_, _Pre4_ )", does not match and is passed over.
        const auto nOpen = strCmd.find(" = Open");
        if (nOpen != std::string::npos) {
            EXPECT_TRUE(strOpen.empty()) << strOpen << " still open at " << strCmd;
            strOpen = strCmd.substr(0, nOpen);
        } else if (strCmd == "Close( " + strOpen + " )") {
            strOpen.clear();
        }
    }
    // No Open follows the last image, so its Close is checked here.
    EXPECT_TRUE(strOpen.empty());
}

class DirOpsTest : public ::testing::Test {
protected:
    CTempDir m_Tmp;
    fs::path m_Src;
    CFakeBulkHost m_Host;
    int m_nGroup = 0;
    CQuenMarkDocData* m_pRef = nullptr;

    void SetUp() override
    {
        // canonical() needs a path that exists, so it is applied to the temporary folder and the
        // new subfolder is added afterwards.
        m_Src = fs::canonical(m_Tmp.Path()) / "frames";
        fs::create_directories(m_Src);
        m_nGroup = m_Host.m_Script.FindOrAddGroup("M31");
        m_pRef = &m_Host.AddDoc("ref", m_nGroup);
        m_pRef->m_PathName = m_Src / "ref.fit";
        Touch(m_pRef->m_PathName);
    }
    std::string Q(const std::string& strRel) const { return "\"" + (m_Src / strRel).string() + "\""; }

    std::unique_ptr<tMaskDirParms> MaskReq(int bSubdirs = 0)
    {
        auto p = std::make_unique<tMaskDirParms>();
        p->pMaskedDoc = m_pRef;
        p->bIncludeSubdirs = bSubdirs;
        p->strDirectory = m_Src.string();
        return p;
    }
    // What the options do depends on the worker. For registering, option 1 together with saving
    // releases each result once it is saved, and option 2 puts the raw parameters into Open. For
    // preprocessing, option 1 takes the compatible open documents in place of the directory.
    std::unique_ptr<tBulkOpnParms> BulkReq(int bOpt1, int bOpt2, int bClose, int bSave)
    {
        auto p = std::make_unique<tBulkOpnParms>();
        p->pRefDoc = m_pRef;
        // Points into the reference document, so a change a test makes to its m_OpnParms before
        // the run reaches the request.
        p->pOpnParms = &m_pRef->m_OpnParms;
        p->bOption1 = bOpt1;
        p->bOption2 = bOpt2;
        p->bCloseResults = bClose;
        p->bSaveResults = bSave;
        // The doubled slash at the end must not show in the commands, as the expected paths come
        // from Q and have single slashes. The destination, by contrast, is expected in SaveAs just
        // as given, with its blank and its last slash.
        p->strSourceDir = m_Src.string() + "//";
        p->strDestDir = "/out dir/";
        return p;
    }
    void MakeFiles(int n)
    {
        for (int i = 0; i < n; ++i) {
            char szName[32];
            std::snprintf(szName, sizeof szName, "f%03d.tif", i);
            Touch(m_Src / szName);
        }
    }
};

TEST_F(DirOpsTest, MaskOpensMasksAndClosesEachFileInsideTheBracket)
{
    // The expected commands follow the file names, not the order of creation: A.tif comes before
    // b.fit. The text file yields no command, and the file in the subfolder counts because the
    // request includes subfolders.
    Touch(m_Src / "b.fit");
    Touch(m_Src / "A.tif");
    Touch(m_Src / "notes.txt");
    Touch(m_Src / "sub" / "c.jpg");
    const tBulkRun run = RunBulk(OpnMaskDir, MaskDirProc, m_Host, MaskReq(1), m_pRef);
    EXPECT_EQ(run.result, OpnOk);
    // The masked image's own file is left out.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"StartBulkOpn()", "_Img1_ = Open( " + Q("A.tif") + " )",
                                                      "Mask( _Ref0_, _Img1_ )", "Close( _Img1_ )",
                                                      "_Img2_ = Open( " + Q("b.fit") + " )", "Mask( _Ref0_, _Img2_ )",
                                                      "Close( _Img2_ )", "_Img3_ = Open( " + Q("sub/c.jpg") + " )",
                                                      "Mask( _Ref0_, _Img3_ )", "Close( _Img3_ )", "EndBulkOpn()"}));
    EXPECT_TRUE(m_Host.m_Script.m_Boxes.empty());
    EXPECT_TRUE(m_pRef->m_bRequired);
}

TEST_F(DirOpsTest, QuestionFromFiftyFiles)
{
    struct tCase {
        tOpnType type;
        int nFiles;
        bool bAsks;
        const char* szCaption;
    } const kCases[] = {
        {OpnMaskDir, 49, false, ""},        {OpnMaskDir, 50, true, "Apply Cropping Mask"},
        {OpnRegisterDir, 49, false, ""},    {OpnRegisterDir, 50, true, "Register images"},
        {OpnPreprocessBulk, 49, false, ""}, {OpnPreprocessBulk, 50, true, "Apply Preprocessing"},
    };
    for (const tCase& k : kCases) {
        SCOPED_TRACE(std::to_string(k.type) + " with " + std::to_string(k.nFiles));
        // Each case starts with the reference's file alone. That file is not counted: 49 made
        // files give 50 on disk and still raise no question.
        fs::remove_all(m_Src);
        Touch(m_pRef->m_PathName);
        MakeFiles(k.nFiles);
        for (int nAnswer : {MbIdYes, MbIdNo}) {
            m_Host.m_Script.m_Boxes.clear();
            m_Host.m_Script.m_nAnswer = nAnswer;
            tBulkRun run;
            if (k.type == OpnMaskDir)
                run = RunBulk(OpnMaskDir, MaskDirProc, m_Host, MaskReq(), m_pRef);
            else if (k.type == OpnRegisterDir)
                run = RunBulk(OpnRegisterDir, RegisterDirProc, m_Host, BulkReq(0, 0, 0, 0));
            else
                run = RunBulk(OpnPreprocessBulk, PreprocessBulkProc, m_Host, BulkReq(0, 0, 0, 0));
            if (!k.bAsks) {
                EXPECT_TRUE(m_Host.m_Script.m_Boxes.empty());
                EXPECT_TRUE(run.bHasSequence);
                continue;
            }
            ASSERT_EQ(m_Host.m_Script.m_Boxes.size(), 1u);
            const auto& box = m_Host.m_Script.m_Boxes[0];
            EXPECT_EQ(box.strCaption, k.szCaption);
            EXPECT_EQ(box.nFlags, 0x124u);
            EXPECT_NE(box.strText.find("closing 50 files."), std::string::npos) << box.strText;
            EXPECT_EQ(box.strText.find('\r'), std::string::npos);
            // A refusal posts a message without a sequence and with bCancelled set. The flag tells
            // it from a failure such as a missing directory, which leaves bCancelled false.
            EXPECT_EQ(run.bHasSequence, nAnswer == MbIdYes);
            EXPECT_EQ(run.bCancelled, nAnswer != MbIdYes);
        }
    }
}

TEST_F(DirOpsTest, RegisterSequencesBySaveAndRelease)
{
    Touch(m_Src / "a.tif");
    Touch(m_Src / "grouped.tif");
    // Only a path that is already in the reference's own group is left out: grouped.tif gets no
    // commands, while other.tif is in another group and is kept.
    m_Host.m_PathGroups[(m_Src / "grouped.tif").string()] = m_nGroup;
    m_Host.m_PathGroups[(m_Src / "other.tif").string()] = m_nGroup + 1;
    Touch(m_Src / "other.tif");
    COpnParms& r = m_pRef->m_OpnParms;
    // These values reach the command as Register[1, 2, 2, 0, 3], with the function first and the
    // rectangle mode last.
    r.m_nDisplaceFn = 1;
    r.m_nRegInterpolation = 2;
    r.m_MatchParms.m_nNoiseCompensation = 2;
    r.m_MatchParms.m_bIgnorePrevious = 1;
    r.m_nRegRectMode = 3;

    // Releasing goes with saving. The first case locates the stars, saves and releases each result
    // in turn; the second saves each one and closes them together at the end; the third asks for
    // release without saving and gets no further commands, so its results stay open.
    struct tCase {
        int bRelease, bSave, bClose;
        std::vector<std::string> perFile;  // after Open, Register and Close; R stands for the result
        bool bFinalClose;
    } const kCases[] = {
        {1, 1, 0, {"LocateStars[1]( R )", "SaveAs[0]( R, \"/out dir/\" )", "Release( R )"}, false},
        {0, 1, 1, {"SaveAs[0]( R, \"/out dir/\" )"}, true},
        {1, 0, 0, {}, false},
    };
    for (const tCase& k : kCases) {
        // The reference takes number 0 in each run, so the counter has to start again for the
        // names below to hold.
        m_Host.m_Script.m_nIdCounter = 0;
        const tBulkRun run =
            RunBulk(OpnRegisterDir, RegisterDirProc, m_Host, BulkReq(k.bRelease, 0, k.bClose, k.bSave));
        std::vector<std::string> expected;
        // Each file uses up two numbers, the image's and the result's: _Img1_ with _Reg2_, then
        // _Img3_ with _Reg4_.
        int n = 1;
        for (const char* szFile : {"a.tif", "other.tif"}) {
            const std::string img = "_Img" + std::to_string(n) + "_";
            const std::string reg = "_Reg" + std::to_string(n + 1) + "_";
            expected.push_back(img + " = Open( " + Q(szFile) + " )");
            expected.push_back(reg + " = Register[1, 2, 2, 0, 3]( " + img + ", _Ref0_ )");
            expected.push_back("Close( " + img + " )");
            for (std::string s : k.perFile) {
                // The search starts at index 1 to pass over the first letter of "Release( R )",
                // where the placeholder stands at index 9.
                s.replace(s.find('R', 1), 1, reg);
                expected.push_back(s);
            }
            n += 2;
        }
        if (k.bFinalClose)
            expected.push_back("Close( _Reg2_, _Reg4_ )");
        EXPECT_EQ(run.commands, expected);
        ExpectEachClosedBeforeNextOpen(run.commands);
    }
}

// The Register command takes registration function 0 or 1 only: a
// document's other codes must not make the generated command fail.
TEST_F(DirOpsTest, RegisterPassesAFunctionTheCommandAccepts)
{
    Touch(m_Src / "a.tif");
    // Codes 0 and 1 pass unchanged, while 3 and 5 both become 1. The other four parameters come
    // from a fresh COpnParms and stay the same.
    const struct {
        int nDisplaceFn;
        const char* szParms;
    } kCases[] = {{0, "[0, 1, 0, 0, 0]"}, {1, "[1, 1, 0, 0, 0]"}, {3, "[1, 1, 0, 0, 0]"}, {5, "[1, 1, 0, 0, 0]"}};
    for (const auto& k : kCases) {
        COpnParms& r = m_pRef->m_OpnParms;
        r = COpnParms{};
        r.m_nDisplaceFn = k.nDisplaceFn;
        m_Host.m_Script.m_nIdCounter = 0;
        const tBulkRun run = RunBulk(OpnRegisterDir, RegisterDirProc, m_Host, BulkReq(0, 0, 0, 0));
        ASSERT_GE(run.commands.size(), 2u) << k.nDisplaceFn;
        EXPECT_EQ(run.commands[1], std::string("_Reg2_ = Register") + k.szParms + "( _Img1_, _Ref0_ )")
            << k.nDisplaceFn;
    }
}

TEST_F(DirOpsTest, RegisterAppliesTheGroupsRawParametersToFitsAndCameraRaw)
{
    CImageDesc small;
    small.m_nWidth = 4;
    small.m_nHeight = 4;
    small.m_nChannels = 1;
    small.m_nBits = 16;
    small.m_nMaxValue = 65535;
    // The raw parameters come from the description of the reference's image, so the document needs
    // image data here, if only 4 by 4 pixels.
    m_pRef->m_pImageData = std::make_unique<CImageData>(0, &small, tCoreSettings{});
    CImageDesc& desc = m_pRef->m_pImageData->m_Desc;
    desc.m_nBayerPattern = 0;  // RG/GB, one column right of the group's origin: GR/BG there
    desc.m_nOriginCol = 1;
    desc.m_dMult[0] = 1.5;
    desc.m_dMult[1] = 1.0;
    desc.m_dMult[2] = 2.25;
    Touch(m_Src / "a.jpg");
    Touch(m_Src / "b.fits");
    Touch(m_Src / "c.nef");
    const tBulkRun run = RunBulk(OpnRegisterDir, RegisterDirProc, m_Host, BulkReq(0, 1, 0, 0));
    // The leading 1 is the colour pattern as seen from the group's origin: pattern 0, shifted by
    // one column, becomes 1. The three multipliers follow, written with the number format of the
    // commands.
    const std::string strRaw =
        ", 1, " + FormatScriptNumber(1.5) + ", " + FormatScriptNumber(1.0) + ", " + FormatScriptNumber(2.25) + " )";
    // Three files with Open, Register and Close each make nine commands, so the Opens stand at 0,
    // 3 and 6. The .jpg gets a plain Open; the .fits and the .nef get the raw values.
    ASSERT_EQ(run.commands.size(), 9u);
    EXPECT_EQ(run.commands[0], "_Img1_ = Open( " + Q("a.jpg") + " )");
    EXPECT_EQ(run.commands[3], "_Img3_ = Open[0, 0, 2]( " + Q("b.fits") + strRaw);
    EXPECT_EQ(run.commands[6], "_Img5_ = Open[0, 0, 3]( " + Q("c.nef") + strRaw);
}

TEST_F(DirOpsTest, PreprocessDirectoryClosesResultsAfterTheBracket)
{
    Touch(m_Src / "b.fit");
    Touch(m_Src / "a.tif");
    // Closing and saving are both on. Each source is closed before its result is saved, while the
    // results stay open until one Close takes them all after EndBulkOpn.
    const tBulkRun run = RunBulk(OpnPreprocessBulk, PreprocessBulkProc, m_Host, BulkReq(0, 0, 1, 1));
    // The frame itself lies in the directory and is left out.
    EXPECT_EQ(run.commands,
              (std::vector<std::string>{
                  "StartBulkOpn()", "_Img1_ = Open( " + Q("a.tif") + " )", "_Pre2_ = Preprocess( _Img1_, _Fld0_ )",
                  "Close( _Img1_ )", "SaveAs[0]( _Pre2_, \"/out dir/\" )", "_Img3_ = Open( " + Q("b.fit") + " )",
                  "_Pre4_ = Preprocess( _Img3_, _Fld0_ )", "Close( _Img3_ )", "SaveAs[0]( _Pre4_, \"/out dir/\" )",
                  "EndBulkOpn()", "Close( _Pre2_, _Pre4_ )"}));
    ExpectEachClosedBeforeNextOpen(run.commands);
}

TEST_F(DirOpsTest, PreprocessOpenImagesNeverAsksOrCloses)
{
    std::vector<CQuenMarkDocData*> docs;
    // Sixty images are past the limit of fifty files, yet no question comes, as these are already
    // open. The request's bCloseResults adds no Close either.
    for (int i = 0; i < 60; ++i)
        m_Host.m_Compatible.push_back(&m_Host.AddDoc("img" + std::to_string(i), m_nGroup));
    const tBulkRun run = RunBulk(OpnPreprocessBulk, PreprocessBulkProc, m_Host, BulkReq(1, 1, 1, 0));
    ASSERT_EQ(run.commands.size(), 60u);
    // Sources and results take numbers in turn after _Fld0_. Counting documents from 0, document i
    // is _Src with 2i+1 and its result _Pre with 2i+2, so i = 59 gives 119 and 120.
    EXPECT_EQ(run.commands[0], "_Pre2_ = Preprocess[1]( _Src1_, _Fld0_ )");
    EXPECT_EQ(run.commands[59], "_Pre120_ = Preprocess[1]( _Src119_, _Fld0_ )");
    EXPECT_TRUE(m_Host.m_Script.m_Boxes.empty());

    m_Host.m_Compatible.clear();
    const tBulkRun none = RunBulk(OpnPreprocessBulk, PreprocessBulkProc, m_Host, BulkReq(1, 0, 0, 0));
    EXPECT_FALSE(none.bHasSequence);
    ASSERT_EQ(m_Host.m_Script.m_Boxes.size(), 1u);
    EXPECT_EQ(m_Host.m_Script.m_Boxes[0].strText, "There are no compatible open images");
}

TEST_F(DirOpsTest, FailuresTellTheUserAndRunNothing)
{
    struct tCase {
        tOpnType type;
        const char* szDir;
        const char* szText;
        const char* szCaption;
    } const kCases[] = {
        {OpnMaskDir, "missing", "The specified source directory does not exist", "Mask"},
        {OpnRegisterDir, "missing", "The specified source directory does not exist", "Register"},
        {OpnPreprocessBulk, "missing", "The specified source directory does not exist", "Preprocess"},
        {OpnMaskDir, "", "The specified source directory contains no TIFF, JPEG, FITS or raw image files", "Mask"},
        {OpnPreprocessBulk, "", "The specified source directory contains no TIFF, JPEG, FITS or raw image files",
         "Preprocess"},
        {OpnRegisterDir, "",
         "The specified source directory contains no TIFF, JPEG, FITS or raw image files that are not already in the "
         "reference group.",
         "Register"},
    };
    for (const tCase& k : kCases) {
        m_Host.m_Script.m_Boxes.clear();
        // An empty szDir names m_Src itself. It exists but holds just the reference's file, and
        // once that is left out there is nothing to work on.
        const std::string strDir = (m_Src / k.szDir).string();
        tBulkRun run;
        if (k.type == OpnMaskDir) {
            auto req = MaskReq();
            req->strDirectory = strDir;
            run = RunBulk(OpnMaskDir, MaskDirProc, m_Host, std::move(req), m_pRef);
        } else {
            auto req = BulkReq(0, 0, 0, 0);
            req->strSourceDir = strDir;
            run = RunBulk(k.type, k.type == OpnRegisterDir ? RegisterDirProc : PreprocessBulkProc, m_Host,
                          std::move(req));
        }
        EXPECT_FALSE(run.bHasSequence);
        EXPECT_FALSE(run.bCancelled);
        ASSERT_EQ(m_Host.m_Script.m_Boxes.size(), 1u) << k.szText;
        EXPECT_EQ(m_Host.m_Script.m_Boxes[0].strText, k.szText);
        EXPECT_EQ(m_Host.m_Script.m_Boxes[0].strCaption, k.szCaption);
        EXPECT_EQ(m_Host.m_Script.m_Boxes[0].nFlags, 0x1030u);
    }
}

TEST_F(DirOpsTest, NameThatCannotBeQuotedIsLeftOutWithANote)
{
    Touch(m_Src / "a.tif");
    // POSIX file systems allow such names, but inside a command the quote would end the quoted
    // path early and the line break would split the line.
    Touch(m_Src / "say \"hi\".tif");
    Touch(m_Src / "line\nbreak.fit");
    const tBulkRun run = RunBulk(OpnMaskDir, MaskDirProc, m_Host, MaskReq(), m_pRef);
    EXPECT_EQ(run.commands, (std::vector<std::string>{"StartBulkOpn()", "_Img1_ = Open( " + Q("a.tif") + " )",
                                                      "Mask( _Ref0_, _Img1_ )", "Close( _Img1_ )", "EndBulkOpn()"}));
    ASSERT_EQ(m_Host.m_Script.m_Boxes.size(), 1u);
    EXPECT_EQ(m_Host.m_Script.m_Boxes[0].strCaption, "Mask");
    // Searching back from position 0 can match only at the start, so this tests how the text
    // begins. The two names left out use up no number: a.tif is still _Img1_.
    EXPECT_EQ(m_Host.m_Script.m_Boxes[0].strText.rfind("2 image file(s) were left out", 0), 0u);
}

TEST_F(DirOpsTest, StopDuringTheScanRunsNothing)
{
    MakeFiles(3);
    // The last argument sets the stop before the worker begins, so nothing is built although three
    // usable files are there. A stop is silent: the result is OpnCancelled and no box comes up.
    const tBulkRun mask = RunBulk(OpnMaskDir, MaskDirProc, m_Host, MaskReq(), m_pRef, true);
    EXPECT_FALSE(mask.bHasSequence);
    EXPECT_EQ(mask.result, OpnCancelled);
    const tBulkRun reg = RunBulk(OpnRegisterDir, RegisterDirProc, m_Host, BulkReq(0, 0, 0, 0), nullptr, true);
    EXPECT_FALSE(reg.bHasSequence);
    EXPECT_EQ(reg.result, OpnCancelled);
    EXPECT_TRUE(m_Host.m_Script.m_Boxes.empty());
}

}  // namespace

namespace {

// Each entry of the procedure table runs its own operation's worker: the
// directory workers name their operation in the missing-directory message.
TEST_F(DirOpsTest, InstalledTableRunsEachOperationsWorker)
{
    tOpnThreadProcTable table{};
    InstallBulkWorkers(table, m_Host);
    // All five entries are checked before the first one is called, so an empty entry ends the test
    // here and shows its operation.
    for (tOpnType type : {OpnRegisterDir, OpnCropPadGroup, OpnCalibrateGroup, OpnPreprocessBulk, OpnMaskDir})
        ASSERT_NE(table[type], nullptr) << type;

    const std::map<tOpnType, const char*> kCaptions = {
        {OpnRegisterDir, "Register"}, {OpnPreprocessBulk, "Preprocess"}, {OpnMaskDir, "Mask"}};
    for (const auto& [type, szCaption] : kCaptions) {
        m_Host.m_Script.m_Boxes.clear();
        CRecordingMsgSink sink;
        // The parameters are built by hand because a table entry takes nothing else;
        // InstallBulkWorkers was given the host beforehand.
        tOpnThreadParms parms;
        parms.m_pTarget = &sink;
        parms.ResetForStart(false);
        if (type == OpnMaskDir) {
            auto req = MaskReq();
            req->strDirectory = "/no/such/folder";
            parms.m_Data = COpnData::Own(std::move(req));
            parms.m_pDocument = m_pRef;
        } else {
            auto req = BulkReq(0, 0, 0, 0);
            req->strSourceDir = "/no/such/folder";
            parms.m_Data = COpnData::Own(std::move(req));
        }
        RunOpnWorker(parms, type, table[type]);
        ASSERT_EQ(m_Host.m_Script.m_Boxes.size(), 1u) << szCaption;
        EXPECT_EQ(m_Host.m_Script.m_Boxes[0].strCaption, szCaption);
    }

    // The two group workers have no directory to miss, so they are told apart by the first command
    // they post. This document joins the reference in its group, which gives them a second image
    // to work on.
    m_Host.AddDoc("B", m_nGroup);
    struct tGroupCase {
        tOpnType type;
        const char* szCommand;
    } const kGroupCases[] = {{OpnCalibrateGroup, "Calibrate"}, {OpnCropPadGroup, "CropPad"}};
    for (const tGroupCase& k : kGroupCases) {
        m_Host.m_Rects[m_pRef] = {0, 0, 10, 10};
        m_Host.m_Rects[m_Host.m_Script.m_OpenDocs.back()] = {0, 0, 10, 10};
        CRecordingMsgSink sink;
        tOpnThreadParms parms;
        parms.m_pTarget = &sink;
        parms.ResetForStart(false);
        if (k.type == OpnCalibrateGroup) {
            auto req = std::make_unique<tCalibrateGroupParms>();
            req->pRefDoc = m_pRef;
            parms.m_Data = COpnData::Own(std::move(req));
        } else {
            auto req = std::make_unique<tCropPadGroupParms>();
            req->pRefDoc = m_pRef;
            parms.m_Data = COpnData::Own(std::move(req));
        }
        RunOpnWorker(parms, k.type, table[k.type]);
        const auto msgs = sink.Messages();
        ASSERT_EQ(msgs.size(), 1u);
        const auto& msg = std::get<tRunCommandsMsg>(msgs[0].payload);
        ASSERT_TRUE(msg.pCommands);
        // The operation's own command comes first here, with no StartBulkOpn before it as in the
        // mask and preprocess directory runs.
        EXPECT_EQ(msg.pCommands->m_CmdSeq.front()->m_strName, k.szCommand);
    }
}

}  // namespace
