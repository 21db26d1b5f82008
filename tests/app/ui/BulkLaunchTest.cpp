// The group and folder operations as the program launches them from its
// dialogs: the launch's answer becomes the worker's request, the worker
// (installed with the program's host, which asks the GUI thread) builds the
// sequence, and the sequence comes back to the program to be run.

#include "app/GuiHandOver.h"
#include "app/GuiMsgSink.h"
#include "app/ImagesAry.h"
#include "app/MessageBoxModel.h"
#include "app/OpnQueue.h"
#include "app/ui/AppBulkHost.h"
#include "app/ui/AppLaunch.h"
#include "app/ui/ScriptRequests.h"
#include "documents/MetricsFile.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "scripts/ScriptProcessor.h"
#include "app/ScriptThread.h"
#include "scripts/bulk/BulkWorkers.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/documents/DocModelFakes.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/docmdi.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program's script host on the GUI thread, over the test's documents:
// every loaded image is in group 0.
class CGuiScriptHost : public IScriptHost {
public:
    // The manager is kept by reference, so each answer reads the documents open at that moment,
    // not those open when the host was made.
    explicit CGuiScriptHost(CQuenMarkDocManager& docs) : m_Docs(docs) {}

    // Requests are swallowed here because the sequences this host stands behind are kept and not
    // run. CSequenceRunner overrides SendRequest for those that do run.
    void PostRequest(tScriptRequest, CQuenMarkDocData*, int, const std::string&) override {}
    int SendRequest(tScriptRequest, CQuenMarkDocData*, int, const std::string&) override { return 0; }
    int MessageBox(const std::string& strText, const std::string&, unsigned nFlags) override
    {
        EXPECT_TRUE(wxIsMainThread()) << "boxes are shown by the GUI thread";
        m_Boxes.push_back(strText);
        // The button bits alone decide, so icon flags passed along with them make no difference:
        // MbYesNo | MbIconQuestion is answered MbIdYes, and a box without the Yes/No pair gets
        // MbIdOk.
        return (nFlags & MbButtonsMask) == MbYesNo ? MbIdYes : MbIdOk;
    }
    // The group number is ignored, since GetGroupId puts each image in group 0. A null pExclude
    // leaves nothing out, and documents without a loaded image are skipped.
    std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData* pExclude, int) override
    {
        EXPECT_TRUE(wxIsMainThread()) << "the documents are read on the GUI thread";
        std::vector<CQuenMarkDocData*> docs;
        for (CQuenMarkDoc* pDoc : m_Docs.Documents())
            if (&pDoc->Model() != pExclude && pDoc->Model().m_bImageLoaded)
                docs.push_back(&pDoc->Model());
        return docs;
    }
    int GetGroupId(const CQuenMarkDocData&) override { return 0; }
    int FindGroup(const std::string&) override { return -1; }
    int FindOrAddGroup(const std::string&) override { return 0; }
    std::string GetGroupName(int) override { return "Lights"; }
    void SetImageGroup(CQuenMarkDocData&, int) override {}
    // The dark and flat groups are 1 and 2, while GetGroupId answers 0, so no test image counts as
    // a dark frame or a flat field.
    int DarkFramesGroup() override { return 1; }
    int FlatFieldsGroup() override { return 2; }
    std::string DocFileExt(const CQuenMarkDocData&) override { return "fit"; }
    bool EnsureImageData(CQuenMarkDocData&) override { return true; }
    bool IsDisplayAdjusted(const CQuenMarkDocData&) override { return false; }
    const tCoreSettings& Settings() override { return m_Settings; }
    void ChangeSettings(const tCoreSettings& settings) override { m_Settings = settings; }
    void RestoreDefaultSettings(unsigned) override {}
    // As the program's host: the queue's own flag, which its Stop and Pause
    // read.
    void SetBulkNoInterrupt(bool bOn) override
    {
        EXPECT_TRUE(wxIsMainThread());
        // Without a queue the call leaves no trace. RunSequences gives the queue to the runner
        // alone, so m_pGui and m_pSequenceHost keep a null pointer and an empty m_BulkFlags.
        if (m_pQueue != nullptr) {
            m_pQueue->m_bBulkNoInterrupt = bOn;
            m_BulkFlags.push_back(bOn);
        }
    }
    void SetBoxPolicy(unsigned) override {}
    int NextScriptIdNumber() override
    {
        EXPECT_TRUE(wxIsMainThread()) << "the identifier counter lives on the GUI thread";
        // The number is handed out before the counter moves, so m_nNextId is the next one to be
        // given. Tests read it before a launch to predict the identifiers.
        return m_nNextId++;
    }

    std::vector<std::string> m_Boxes;
    tCoreSettings m_Settings;
    int m_nNextId = 0;
    COpnQueue* m_pQueue = nullptr;
    // The values the flag was given, in order.
    std::vector<bool> m_BulkFlags;

private:
    CQuenMarkDocManager& m_Docs;
};

// Shows the manager's documents to the queue through the queue's own document interface. Unlike
// CollectDocuments above, it does not check whether an image is loaded.
class CQueueDocs : public IOpnDocManager {
public:
    explicit CQueueDocs(CQuenMarkDocManager& docs) : m_Docs(docs) {}
    std::vector<IOpnDoc*> LoadedDocs() override
    {
        std::vector<IOpnDoc*> docs;
        for (CQuenMarkDoc* pDoc : m_Docs.Documents())
            docs.push_back(pDoc);
        return docs;
    }
    void NewDocument() override {}

private:
    CQuenMarkDocManager& m_Docs;
};

// The queue is given this object in the runner tests too, so it does not see the runner's script
// thread. Launch therefore asks the runner itself whether that thread is still alive.
class CNoScript : public IOpnScript {
public:
    bool IsScriptRunning() const override { return false; }
    bool IsScriptThreadAlive() const override { return false; }
    bool IsCmdSequence() const override { return false; }
    void SetLastGuiResult(int) override {}
    void SetLastRequestResult(int) override {}
    void AddScriptDoc(IOpnDoc&) override {}
    void RemoveDocIDs(IOpnDoc&) override {}
    void ContinueScript() override {}
    void RequestScriptStop() override {}
    void JoinScriptThread() override {}
};

class CQuietShell : public IOpnShell {
public:
    void ShowBusyCursor() override {}
    void EndProgress() override {}
    void StopDisplayCachePass() override {}
    bool AskYesNo(const std::string&) override { return true; }
    void ShowError(const std::string&) override {}
    int AppMessageBox(const std::string&, const std::string&, unsigned) override { return MbIdOk; }
    void ClearToolCursors() override {}
};

// The dialogs answer as the test says.
class CAnsweringDialogs : public ILaunchDialogs {
public:
    tMaskDirAnswer m_MaskDir;
    tCropPadAnswer m_CropPad;
    std::vector<ILaunchDoc*> m_Shown;  // the images the Crop/Pad dialog was shown for

    // The operations these tests do not launch answer false and leave the answer structure as it
    // came. CropPad and MaskDir copy in the answer the test prepared and return true.
    bool Calibrate(ILaunchDoc&, tCalibrateAnswer&) override { return false; }
    bool Combine(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tCombineAnswer&) override { return false; }
    bool Merge(ILaunchDoc&, const std::vector<ILaunchDoc*>&, tMergeAnswer&) override { return false; }
    bool CropPad(ILaunchDoc& doc, tCropPadAnswer& a) override
    {
        // The pointer is kept as well as counted: the Crop/Pad test passes it back as the chosen
        // image of its second launch.
        m_Shown.push_back(&doc);
        a = m_CropPad;
        return true;
    }
    bool Preprocess(ILaunchDoc&, tPreprocessAnswer&) override { return false; }
    bool RotateFlip(tRotateFlipAnswer&) override { return false; }
    bool MaskDir(const std::string&, int, tMaskDirAnswer& a) override
    {
        a = m_MaskDir;
        return true;
    }
    bool Register(ILaunchDoc&, tRegisterAnswer&) override { return false; }
};

// The program's side of the script thread for the sequences that do run:
// Open and Close are the program's own request handlers over the test's
// documents; the rest is answered as the GUI script host does.
class CSequenceRunner : public CGuiScriptHost, public IScriptGuiEvents, public IScriptRequestSink {
public:
    // One object plays three parts: the host and the event receiver for m_Control, and the sink
    // for m_Requests. The finished callback is how the end of a run reaches the queue, which this
    // class otherwise knows only for its flag.
    CSequenceRunner(CQuenMarkDocManager& docs, CGuiHandOver& handOver, std::function<void()> finished)
        : CGuiScriptHost(docs),
          m_Docs(docs),
          m_Requests(docs, m_Model, *this),
          m_Finished(std::move(finished)),
          m_Control(*this, *this, handOver, tScriptBoxPolicy{true, &m_Err})
    {}
    // The script control is shut down while this object is still whole, because it calls back into
    // the overrides below, and these use m_Requests, m_Finished and the documents.
    ~CSequenceRunner() override { m_Control.ShutDown(); }

    CScriptControl& Control() { return m_Control; }

    // IScriptHost: the sent requests.
    int SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pData, int, const std::string&) override
    {
        for (CQuenMarkDoc* pDoc : m_Docs.Documents())
            if (&pDoc->Model() == pData && eRequest == tScriptRequest::Close) {
                m_Requests.Close(*pDoc);
                // Returning straight after the close also ends the loop, so it does not go on over
                // a document list that has just lost an entry.
                return GuiResultOk;
            }
        return GuiResultNoImage;
    }
    // IScriptGuiEvents
    bool StartRequest(const tScriptPostedRequest& request) override
    {
        // Only Open is started here; false tells the caller that the request was not taken on. The
        // outcome of an Open comes back through the IScriptRequestSink methods below.
        if (request.eRequest != tScriptRequest::Open)
            return false;
        m_Requests.Open(request.nArg, request.strText);
        return true;
    }
    void ScriptRunEnded(int nExitCode, bool) override
    {
        m_nExitCode = nExitCode;
        // The run is over, so the images it needed are released. Without a runner no script does
        // this, and TearDown clears the flags instead.
        for (CQuenMarkDoc* pDoc : m_Docs.Documents())
            pDoc->Model().m_bRequired = false;
    }
    void ShowStartError(const std::string& strText) override { ADD_FAILURE() << strText; }
    void OperationFinished() override { m_Finished(); }
    // IScriptRequestSink
    int RequestResult() const override { return m_nResult; }
    void SetRequestResult(int nResult) override
    {
        // The result is stored for RequestResult and also passed to the script control, so both
        // sides see the same value.
        m_nResult = nResult;
        m_Control.SetLastGuiResult(nResult);
    }
    void AddScriptDoc(CQuenMarkDoc& doc) override { m_Control.AddScriptDoc(&doc.Model()); }
    void ContinueScript() override { m_Control.ContinueScript(); }

    // Stays at -1 until ScriptRunEnded is called, so a run that did not end can be told from one
    // that ended with ScriptExitDone.
    int m_nExitCode = -1;
    // Collects what the script control writes through the box policy. It is declared before
    // m_Control, which receives its address, so it is built earlier and destroyed later. The tests
    // print it when a run fails.
    std::ostringstream m_Err;

private:
    // The base class keeps its own reference private, so the runner needs a second one to the same
    // manager.
    CQuenMarkDocManager& m_Docs;
    CAppModel m_Model;
    CScriptRequests m_Requests;
    std::function<void()> m_Finished;
    int m_nResult = 0;
    // Declared last because it is built from the object's other parts: members are constructed in
    // this order and destroyed in reverse, so the control goes first.
    CScriptControl m_Control;
};

// The program's launches over a real queue and the real bulk workers; the
// sequences handed back to be run are kept.
class BulkLaunch : public ::testing::Test {
protected:
    // Builds the chain from the bottom up: documents and frame, hosts, worker table, message sink,
    // queue, and at last the launch that uses them. Each step takes pointers or references to
    // earlier ones, so the order matters, and TearDown takes it apart from the other end.
    void SetUp() override
    {
        m_pManager = std::make_unique<CQuenMarkDocManager>(m_World.Services(), [] { return std::string(";.nef"); });
        // A plain pointer, because wxWidgets windows are ended with Destroy() and not with delete.
        m_pFrame = new wxDocMDIParentFrame(m_pManager.get(), nullptr, wxID_ANY, "QuenMark");
        m_pManager->SetParentFrame(m_pFrame);
        m_pGui = std::make_unique<CGuiScriptHost>(*m_pManager);
        // A second host, apart from m_pGui, so that what a processor does with its own host does
        // not disturb the identifier counter and the boxes the tests read from m_pGui.
        m_pSequenceHost = std::make_unique<CGuiScriptHost>(*m_pManager);
        m_pDocs = std::make_unique<CQueueDocs>(*m_pManager);
        m_pBulkHost = std::make_unique<CAppBulkHost>(*m_pGui, m_HandOver, m_Images, tAppBulkServices{});
        tOpnThreadProcTable procs{};
        // The table has to be filled before the queue is constructed from it below.
        InstallBulkWorkers(procs, *m_pBulkHost);
        m_pSink = std::make_unique<CGuiMsgSink>(m_HandOver, m_Router, std::chrono::microseconds(1000));
        m_pQueue = std::make_unique<COpnQueue>(procs, tOpnQueueSeams{m_pDocs.get(), &m_Script, &m_Shell, &m_App},
                                               m_HandOver, *m_pSink, 4);
        tAppLaunchServices services;
        // Both endings of a launch pass through here, also the one with nothing to run, where
        // pCommands is null. m_bHandedBack therefore records that an answer came, not that there
        // is a sequence.
        services.runCommandSequence = [this](std::unique_ptr<CScriptProcessor> pCommands) {
            m_bHandedBack = true;
            if (m_pRunner) {
                // With a runner the sequence is moved on to the script thread and m_pCommands
                // stays as it was. The queue hears of the end later, through the runner's
                // OperationFinished.
                m_pRunner->Control().RunCommandSequence(std::move(pCommands), true);
                return;
            }
            m_pCommands = std::move(pCommands);
            // Nothing will run the kept sequence, so the operation is ended here at once;
            // otherwise the queue would not become idle and Launch would time out.
            m_pQueue->OperationFinished();
        };
        // The choice is made at each call, since the runner does not exist yet in SetUp and
        // appears only if the test calls RunSequences.
        services.scriptThreadHost = [this]() -> IScriptHost* {
            return m_pRunner ? &m_pRunner->Control().ThreadHost() : m_pSequenceHost.get();
        };
        // The return type is spelled out because a lambda would otherwise return a copy of
        // m_Defaults, not a reference to the member.
        services.defaultParms = [this]() -> const COpnParms& { return m_Defaults; };
        services.pDocs = m_pManager.get();
        m_pLaunch = std::make_unique<CAppLaunch>(*m_pQueue, m_Router, std::move(services));
        m_pLaunch->SetDialogs(&m_Dialogs);
    }
    void TearDown() override
    {
        // The script that would have run the sequences releases the images.
        for (CQuenMarkDoc* pDoc : m_pManager->Documents())
            pDoc->Model().m_bRequired = false;
        // Users go before what they use: the launch holds the queue, the runner's callback calls
        // the queue, and the queue holds the sink. Resetting the queue before the runner would
        // leave that callback with a null pointer.
        m_pLaunch.reset();
        m_pRunner.reset();
        m_pQueue.reset();
        m_pSink.reset();
        // Closes the documents by force, so no question about unsaved changes can stop the
        // tear-down. The pumping lets deferred window deletions happen while the manager still
        // exists; the frame points to it, so it goes last.
        m_pManager->Clear(true);
        PumpFor(20ms);
        m_pFrame->Destroy();
        PumpFor(20ms);
        m_pManager.reset();
    }

    // Opens the file as the program does and then looks the document up by its path, which must
    // compare equal to the one stored in the model. A file that did not open is reported as a test
    // failure.
    CQuenMarkDoc& Open(const fs::path& path)
    {
        m_pManager->OpenFiles({path.string()});
        for (CQuenMarkDoc* pDoc : m_pManager->Documents())
            if (pDoc->Model().m_PathName == path)
                return *pDoc;
        ADD_FAILURE() << "not opened: " << path;
        return *m_pManager->Documents().front();
    }

    // Runs the command and serves the worker until its sequence is back
    // (and, with a runner, has run).
    bool Launch(CQuenMarkDoc& doc, tOpnCommand cmd)
    {
        // Cleared first, so that the answer to an earlier launch in the same test cannot end the
        // wait below.
        m_bHandedBack = false;
        m_pLaunch->RunCommand(doc, cmd);
        return PumpUntil(
            [this] {
                // The worker's host calls wait for the GUI thread, which is the thread running
                // this loop. Serve answers them and Tick handles the worker's messages; without
                // both the worker could not get to its end.
                m_HandOver.Serve();
                m_pSink->Tick();
                // Being handed back is not enough: the queue must have finished the operation, and
                // with a runner the script thread must be gone too, before a test looks at
                // documents or files.
                return m_bHandedBack && m_pQueue->IsIdle() &&
                       (!m_pRunner || !m_pRunner->Control().IsScriptThreadAlive());
            },
            20s);
    }
    // Sequences handed back are run by a script thread from now on.
    void RunSequences()
    {
        // Call this before Launch. The callback reads m_pQueue when the run ends, and from here on
        // runCommandSequence and scriptThreadHost choose the runner.
        m_pRunner =
            std::make_unique<CSequenceRunner>(*m_pManager, m_HandOver, [this] { m_pQueue->OperationFinished(); });
        // This makes the runner's SetBulkNoInterrupt act on the real queue and record the values
        // it was given.
        m_pRunner->m_pQueue = m_pQueue.get();
    }

    // Gives the kept sequence as script text, one string per command. The list is empty if no
    // sequence was handed back.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> cmds;
        if (m_pCommands)
            for (const auto& pCmd : m_pCommands->m_CmdSeq)
                cmds.push_back(pCmd->CanonicalForm());
        return cmds;
    }

    docfakes::tDocWorld m_World;
    CTempDir m_Dir;
    CGuiHandOver m_HandOver;
    CImagesAry m_Images;
    CWorkerMsgRouter m_Router;
    CFakeAppServices m_App;
    CNoScript m_Script;
    CQuietShell m_Shell;
    CAnsweringDialogs m_Dialogs;
    COpnParms m_Defaults;
    std::unique_ptr<CQuenMarkDocManager> m_pManager;
    wxDocMDIParentFrame* m_pFrame = nullptr;
    std::unique_ptr<CGuiScriptHost> m_pGui;
    std::unique_ptr<CGuiScriptHost> m_pSequenceHost;
    std::unique_ptr<CQueueDocs> m_pDocs;
    std::unique_ptr<CAppBulkHost> m_pBulkHost;
    std::unique_ptr<CGuiMsgSink> m_pSink;
    std::unique_ptr<COpnQueue> m_pQueue;
    std::unique_ptr<CSequenceRunner> m_pRunner;
    std::unique_ptr<CAppLaunch> m_pLaunch;
    // Set by runCommandSequence and cleared by Launch at its start.
    bool m_bHandedBack = false;
    std::unique_ptr<CScriptProcessor> m_pCommands;
};

}  // namespace

// Checks the whole text of the sequence for a folder, first without and then with its sub-folders.
// The sequence is only built here, not run, so the files stay unmasked and the second case starts
// from the same folder.
TEST_F(BulkLaunch, ApplyMaskToAFolderMasksEveryOtherFileOneAtATime)
{
    const fs::path frames = m_Dir / "frames";
    fs::create_directories(frames / "sub");
    // The files are written with b before A but expected as A, b, so the test also fixes the order
    // in which the worker lists them.
    for (const char* pszName : {"masked.fit", "b.fit", "A.fit", "sub/c.fit"})
        WriteSmallFits(frames / pszName);
    CQuenMarkDoc& masked = Open(frames / "masked.fit");

    struct tCase {
        bool bSubdirs;
        std::vector<std::string> files;
    };
    const tCase cases[] = {
        {false, {"A.fit", "b.fit"}},
        {true, {"A.fit", "b.fit", "sub/c.fit"}},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.bSubdirs ? "with sub-folders" : "the folder alone");
        m_Dialogs.m_MaskDir = {frames.string(), c.bSubdirs, false};
        // The counter is not reset between the cases, so the expected names start from its present
        // value. In the first case it is 0: the masked image becomes _Ref0_, A.fit _Img1_ and
        // b.fit _Img2_.
        const int nFirst = m_pGui->m_nNextId;
        ASSERT_TRUE(Launch(masked, CmdApplyMaskToDirectory));
        ASSERT_TRUE(m_pCommands);
        // The masked image's own file is left out; each file is opened,
        // given the mask and closed before the next opens, in one bracket.
        const std::string strRef = "_Ref" + std::to_string(nFirst) + "_";
        std::vector<std::string> expected{"StartBulkOpn()"};
        int nId = nFirst + 1;
        for (const std::string& strFile : c.files) {
            const std::string strImg = "_Img" + std::to_string(nId++) + "_";
            expected.push_back(strImg + " = Open( \"" + (frames / strFile).string() + "\" )");
            expected.push_back("Mask( " + strRef + ", " + strImg + " )");
            expected.push_back("Close( " + strImg + " )");
        }
        expected.push_back("EndBulkOpn()");
        EXPECT_EQ(Commands(), expected);
        // The sequence carries the masked image bound to its identifier.
        const CScriptIDRec* pRec = m_pCommands->m_IDRecs.FindByDoc(&masked.Model());
        // Asserted, because the next line reads through the pointer.
        ASSERT_NE(pRec, nullptr);
        EXPECT_EQ(pRec->m_IDs.back(), strRef);
        EXPECT_TRUE(m_pQueue->IsIdle()) << "the operation is finished";
    }
}

// The masked image lies outside the empty folder, so there is no file at all to find. Launch still
// succeeds, since the worker's answer comes back with a null sequence.
TEST_F(BulkLaunch, AFolderWithNothingToMaskSaysSoAndHandsBackNothing)
{
    const fs::path frames = m_Dir / "empty";
    fs::create_directories(frames);
    WriteSmallFits(m_Dir / "masked.fit");
    CQuenMarkDoc& masked = Open(m_Dir / "masked.fit");
    m_Dialogs.m_MaskDir = {frames.string(), false, false};
    ASSERT_TRUE(Launch(masked, CmdApplyMaskToDirectory));
    EXPECT_EQ(m_pCommands, nullptr);
    // Asserted before back() is used, which must not be called on an empty vector.
    ASSERT_FALSE(m_pGui->m_Boxes.empty());
    EXPECT_EQ(m_pGui->m_Boxes.back(), "The specified source directory contains no TIFF, JPEG, FITS or raw image files");
    EXPECT_TRUE(m_pQueue->IsIdle());
    // No sequence will run to release the masked image: it can be closed.
    EXPECT_FALSE(masked.Model().m_bRequired);
}

// Launches the group Crop/Pad twice, with the two ways of giving the result's size: a target
// rectangle carried by each command, or a reference image named in it.
TEST_F(BulkLaunch, GroupCropPadCarriesTheTargetOrTheChosenImage)
{
    WriteSmallFits(m_Dir / "a.fit", 16, 12);
    WriteSmallFits(m_Dir / "b.fit", 16, 12);
    CQuenMarkDoc& a = Open(m_Dir / "a.fit");
    CQuenMarkDoc& b = Open(m_Dir / "b.fit");

    // Union of all: every image gets the target geometry the dialog chose.
    m_Dialogs.m_CropPad = {};
    m_Dialogs.m_CropPad.nMode = 4;
    m_Dialogs.m_CropPad.bGroup = true;
    // The order is origin row, origin column, height, width, as the checks below show. The images
    // have 12 rows and 16 columns; the target spans rows -2 to 17 and columns -3 to 20, so it
    // covers them with a margin on each side.
    m_Dialogs.m_CropPad.target = {-2, -3, 20, 24};
    ASSERT_TRUE(Launch(a, CmdCropPad));
    ASSERT_TRUE(m_pCommands);
    ASSERT_EQ(m_pCommands->m_CmdSeq.size(), 2u);
    for (const auto& pCmd : m_pCommands->m_CmdSeq) {
        ASSERT_NE(pCmd->m_pImageDesc, nullptr) << pCmd->CanonicalForm();
        EXPECT_EQ(pCmd->m_pImageDesc->m_nOriginRow, -2);
        EXPECT_EQ(pCmd->m_pImageDesc->m_nOriginCol, -3);
        EXPECT_EQ(pCmd->m_pImageDesc->m_nHeight, 20);
        EXPECT_EQ(pCmd->m_pImageDesc->m_nWidth, 24);
        // Only the mode is passed, as bClose is off. In the second launch, with bClose on, the
        // parameters become [2, 1].
        EXPECT_EQ(pCmd->m_Parms, (std::vector<std::int32_t>{4}));
    }

    // Union with the image chosen in the dialog: it is named in every
    // command and gets none of its own; the originals are to be closed.
    ASSERT_EQ(m_Dialogs.m_Shown.size(), 1u);
    m_Dialogs.m_CropPad = {};
    m_Dialogs.m_CropPad.nMode = 2;
    m_Dialogs.m_CropPad.bGroup = true;
    m_Dialogs.m_CropPad.bClose = true;
    m_Dialogs.m_CropPad.pChosen = m_Dialogs.m_Shown[0];  // a
    // Launched from b while a is the chosen image, so the reference differs from the image the
    // command started on.
    ASSERT_TRUE(Launch(b, CmdCropPad));
    ASSERT_TRUE(m_pCommands);
    const CScriptIDRec* pRef = m_pCommands->m_IDRecs.FindByDoc(&a.Model());
    const CScriptIDRec* pSrc = m_pCommands->m_IDRecs.FindByDoc(&b.Model());
    ASSERT_TRUE(pRef != nullptr && pSrc != nullptr);
    const std::vector<std::string> cmds = Commands();
    // Two images are open and a is the reference, which leaves a single command, for b.
    ASSERT_EQ(cmds.size(), 1u) << ::testing::PrintToString(cmds);
    // The text is compared from two characters after the equals sign, so the name given to the
    // result is not part of the check.
    EXPECT_EQ(cmds[0].substr(cmds[0].find('=') + 2),
              "CropPad[2, 1]( " + pSrc->m_IDs.back() + ", " + pRef->m_IDs.back() + " )");
    // The size comes from the reference image, so the command carries no target geometry.
    EXPECT_EQ(m_pCommands->m_CmdSeq.front()->m_pImageDesc, nullptr);
}

// Here the sequence really runs: the script thread opens, masks and closes the frames, and the
// result is read back from the metrics files beside them.
TEST_F(BulkLaunch, ApplyMaskToAFolderWritesTheMaskBesideEveryFrame)
{
    const fs::path frames = m_Dir / "frames";
    fs::create_directories(frames);
    for (const char* pszName : {"masked.fit", "a.fit", "b.fit"})
        WriteSmallFits(frames / pszName, 16, 12);
    // Ten columns where the others have sixteen, so the crop, whose columns reach 13, does not fit
    // this frame.
    WriteSmallFits(frames / "other-size.fit", 10, 12);
    CQuenMarkDoc& masked = Open(frames / "masked.fit");
    // A rectangular crop: rows 2 to 9, columns 3 to 13.
    CMask& crop = masked.Model().m_pImageData->m_pMx->m_CropMask;
    crop.InitWhole(12, 16);
    // The order is top, left, bottom, right, and the end values are exclusive: 10 and 14 stand for
    // a last row of 9 and a last column of 13.
    crop.m_rcBounds = {2, 3, 10, 14};
    // Counted after the masked image was opened, so an equal count at the end means that the
    // frames opened by the run are closed and the masked image is still there.
    const std::size_t nOpenBefore = m_pManager->Documents().size();

    RunSequences();
    m_Dialogs.m_MaskDir = {frames.string(), false, false};
    ASSERT_TRUE(Launch(masked, CmdApplyMaskToDirectory)) << m_pRunner->m_Err.str();
    EXPECT_EQ(m_pRunner->m_nExitCode, ScriptExitDone) << m_pRunner->m_Err.str();
    EXPECT_EQ(m_pManager->Documents().size(), nOpenBefore) << "every frame was closed again";
    // The bracket set the queue's flag and cleared it again (at its end,
    // and once more when the run ended).
    ASSERT_GE(m_pRunner->m_BulkFlags.size(), 2u);
    EXPECT_TRUE(m_pRunner->m_BulkFlags.front());
    EXPECT_FALSE(m_pRunner->m_BulkFlags.back());
    EXPECT_FALSE(m_pQueue->m_bBulkNoInterrupt);

    // Each frame of the same size has the crop in its metrics file; the one
    // of another size was left as it was, and the masked image's own file
    // was not touched.
    const struct {
        const char* pszName;
        int nCols;
        // For a frame left alone this is the whole image, {0, 0, rows, columns}: other-size.fit
        // has 12 rows and 10 columns, which gives {0, 0, 12, 10}.
        tMetricsRect expected;
    } cases[] = {
        {"a.fit", 16, {2, 3, 10, 14}},
        {"b.fit", 16, {2, 3, 10, 14}},
        {"other-size.fit", 10, {0, 0, 12, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeAppServices app;
        CMetricsFile metrics(frames / (std::string(c.pszName) + ".qmx"), app, false);
        tMetricsRecord rec;
        bool bOlder = false;
        // The reader is given the frame's own size, 12 rows by nCols columns. The file must exist
        // for the skipped frame as well.
        ASSERT_EQ(metrics.ReadFile(12, c.nCols, rec, bOlder), tMetricsReadResult::Read);
        EXPECT_EQ(rec.rcCrop, c.expected);
    }
    EXPECT_FALSE(fs::exists(frames / "masked.fit.qmx"));
}

// A plain thread plays the worker and calls the bulk host directly, first while the GUI thread
// serves it and then after the hand-over has been shut down.
TEST_F(BulkLaunch, TheWorkersCallsAreAnsweredOnTheGuiThreadAndNeverWaitAfterShutDown)
{
    WriteSmallFits(m_Dir / "a.fit");
    Open(m_Dir / "a.fit");
    IScriptHost& host = m_pBulkHost->ScriptHost();
    // Keeps the two threads in step: 1 means the served answers are stored, 2 that the hand-over
    // is shut down, 3 that the late answers are stored. The plain variables are written before the
    // stage that announces them and read after it.
    std::atomic<int> nStage{0};
    int nId = -1;
    std::size_t nDocs = 0;
    int nAnswer = -1;
    // Starts at 1, so the 0 expected at the end can only come from the late call.
    std::size_t nDocsAfter = 1;
    std::thread worker([&] {
        nId = host.NextScriptIdNumber();
        nDocs = host.CollectDocuments(nullptr, -1).size();
        nStage = 1;
        while (nStage.load() != 2)
            std::this_thread::yield();
        // The program is shutting down: nothing is served any more.
        nAnswer = host.MessageBox("Go on?", "Register images", MbYesNo | MbIconQuestion);
        nDocsAfter = host.CollectDocuments(nullptr, -1).size();
        nStage = 3;
    });
    ASSERT_TRUE(PumpUntil(
        [&] {
            m_HandOver.Serve();
            return nStage.load() == 1;
        },
        10s));
    EXPECT_EQ(nId, 0);
    EXPECT_EQ(nDocs, 1u);
    // Must come before stage 2 is set; otherwise the worker's next calls could still find the
    // hand-over open and wait to be served.
    m_HandOver.ShutDown();
    nStage = 2;
    // Not served: the answers come from the worker's side at once.
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Serve is deliberately not called in this loop, so reaching stage 3 shows that the late calls
    // returned without the GUI thread.
    while (nStage.load() != 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    worker.join();
    // The answer is worked out from the box's flags alone. The empty m_Boxes checked below
    // confirms that the GUI host was not asked.
    EXPECT_EQ(nAnswer, BoxDefaultAnswer(MbYesNo | MbIconQuestion));
    EXPECT_EQ(nDocsAfter, 0u);
    EXPECT_TRUE(m_pGui->m_Boxes.empty()) << "no box is shown after shut-down";
}
