// The document manager: kinds by extension without regard to case, the
// template order, a file already open brought forward instead of read
// again, several files at once, the 16-entry recent-file list, and the
// registry of its documents.

#include "documents/ui/DocKinds.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/documents/DocModelFakes.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/docmdi.h>
#include <wx/panel.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The empty first entry is deliberate: the list is split at semicolons and empty parts must not
// match a file without an extension.
constexpr char kRaw[] = ";.nef;.cr2";

// Gives each test a document manager with a real parent frame and a temporary folder. Message
// boxes go to the fakes in m_World, which record their text and supply queued answers, so no test
// waits for a user.
class DocManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The raw suffixes are handed over as a function and not as a string; here it returns the
        // same list on every call.
        m_pManager = std::make_unique<CQuenMarkDocManager>(m_World.Services(), [] { return std::string(kRaw); });
        // The frame needs the manager when it is built, and the manager is told of the frame
        // afterwards, so the two steps cannot be swapped.
        m_pFrame = new wxDocMDIParentFrame(m_pManager.get(), nullptr, wxID_ANY, "QuenMark");
        m_pManager->SetParentFrame(m_pFrame);
        m_pFrame->Show();
    }
    void TearDown() override
    {
        // The order matters. Documents are closed first, by force so that changed ones ask
        // nothing, and the event loop then runs to let delayed window deletions happen. The frame
        // follows, and the manager goes last because the frame refers to it.
        m_pManager->Clear(true);
        PumpFor(20ms);
        m_pFrame->Destroy();
        PumpFor(20ms);
        m_pManager.reset();
    }

    // Writes a small FITS file whatever the suffix, so callers can choose the name to suit the
    // test.
    fs::path Image(const std::string& strName)
    {
        const fs::path path = m_Dir / strName;
        WriteSmallFits(path);
        return path;
    }

    // Declared before the manager, so it is destroyed after it; the manager works with services
    // taken from this object.
    docfakes::tDocWorld m_World;
    CTempDir m_Dir;
    std::unique_ptr<CQuenMarkDocManager> m_pManager;
    // Not owned by a smart pointer: wxWidgets top-level windows are removed with Destroy, which
    // TearDown calls.
    wxDocMDIParentFrame* m_pFrame = nullptr;
};

}  // namespace

TEST(DocKinds, ExtensionsAndRawSuffixesMatchWithoutCase)
{
    // The kind depends on the text of the path alone; none of these files exists. Raw suffixes
    // come entirely from the list passed in, so ".nef" is unknown with an empty list. List entries
    // may lack the dot, carry a space or be empty, and a dot in a folder name does not count.
    const struct {
        const char* pszPath;
        const char* pszRaw;
        std::optional<tDocKind> kind;
    } cases[] = {
        {"/data/m31.tif", kRaw, tDocKind::TIFF},
        {"/data/M31.TIFF", kRaw, tDocKind::TIFF},
        {"shot.JPG", kRaw, tDocKind::JPEG},
        {"shot.jpeg", kRaw, tDocKind::JPEG},
        {"shot.JEG", kRaw, tDocKind::JPEG},
        {"light.Fits", kRaw, tDocKind::FITS},
        {"light.fts", kRaw, tDocKind::FITS},
        {"raw.NEF", kRaw, tDocKind::Raw},
        {"raw.Cr2", kRaw, tDocKind::Raw},
        {"raw.arw", kRaw, std::nullopt},
        {"raw.arw", "arw; .dng;;", tDocKind::Raw},
        {"raw.DNG", "arw; .dng;;", tDocKind::Raw},
        {"raw.nef", "", std::nullopt},
        {"picture.png", kRaw, std::nullopt},
        {"noextension", kRaw, std::nullopt},
        {"/data/dir.fit/readme", kRaw, std::nullopt},
        {"trailingdot.", kRaw, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocKindForPath(c.pszPath, c.pszRaw), c.kind) << c.pszPath << " with " << c.pszRaw;
    // Each suffix appears in lower and upper case, and the empty first entry adds no pattern.
    EXPECT_EQ(DocKindWildcard(tDocKind::Raw, kRaw), "*.nef;*.NEF;*.cr2;*.CR2");
}

TEST_F(DocManager, TemplatesInTheirOrderAndPathsGoToTheirKind)
{
    // The position in this list is checked as well as the content, so adding or moving a template
    // means changing these lines.
    const auto templates = m_pManager->GetTemplatesVector();
    ASSERT_EQ(templates.size(), 4u);
    EXPECT_EQ(templates[0]->GetDescription(), "TIFF Files");
    EXPECT_EQ(templates[1]->GetDescription(), "JPEG Files");
    EXPECT_EQ(templates[2]->GetDescription(), "FITS Files");
    EXPECT_EQ(templates[3]->GetDescription(), "Camera Raw Files");
    EXPECT_EQ(m_pManager->FindTemplateForPath("/x/frame.NEF"), m_pManager->Template(tDocKind::Raw));
    EXPECT_EQ(m_pManager->FindTemplateForPath("/x/frame.FiT"), m_pManager->Template(tDocKind::FITS));
    EXPECT_EQ(m_pManager->FindTemplateForPath("/x/frame.png"), nullptr);
}

TEST_F(DocManager, AFileAlreadyOpenIsBroughtForwardNotReadAgain)
{
    const fs::path a = Image("a.fit");
    const fs::path b = Image("b.FIT");
    // The result has one document for each path that could be opened, in the order of the paths.
    const auto docs = m_pManager->OpenFiles({a.string(), b.string()});
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 2u);
    auto* pA = static_cast<CQuenMarkDoc*>(docs[0]);
    EXPECT_TRUE(pA->Model().m_bImageLoaded);
    EXPECT_EQ(pA->GetFilename(), a.string());

    // The same file again, also by another spelling of its path.
    const fs::path again = m_Dir / "." / "a.fit";
    const auto reopened = m_pManager->OpenFiles({a.string(), again.string()});
    // Both entries are the same document: asking for an open file still yields a result, so the
    // list may hold duplicates.
    ASSERT_EQ(reopened.size(), 2u);
    EXPECT_EQ(reopened[0], pA);
    EXPECT_EQ(reopened[1], pA);
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 2u);
    // The second file was opened last and was therefore in front, so this shows that the first one
    // really was activated.
    EXPECT_EQ(m_pManager->GetCurrentDocument(), pA);
    EXPECT_EQ(m_World.images.CountOf(pA->Model()), 1) << "registered once in the images array";

    // Closing releases it from the images array and the manager.
    ASSERT_TRUE(m_pManager->CloseDocument(pA, true));
    // Lets the window deletions put off by the close run before the test goes on.
    PumpFor(20ms);
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 1u);
}

// The open document is found by every spelling of its file's path, under
// the name a save gives it afterwards and no longer under the old one, and
// not at all once it has closed (another file at the same place then opens).
TEST_F(DocManager, AnOpenFileIsFoundByEverySpellingOfItsCurrentName)
{
    const fs::path a = Image("a.fit");
    fs::create_directories(m_Dir / "sub");
    fs::create_symlink(a, m_Dir / "link.fit");
    // This link leads from sub back to the top folder, so sub/up/a.fit is the same file as a.fit
    // and the path can loop on as sub/up/sub.
    fs::create_directory_symlink(m_Dir.Path(), m_Dir / "sub" / "up");
    // Opens one path and returns its document, or null when nothing could be opened.
    const auto open = [this](const fs::path& path) {
        const auto docs = m_pManager->OpenFiles({path.string()});
        return docs.empty() ? nullptr : static_cast<CQuenMarkDoc*>(docs.front());
    };
    CQuenMarkDoc* pA = open(a);
    ASSERT_NE(pA, nullptr);
    CQuenMarkDoc* pB = open(Image("b.fit"));
    ASSERT_NE(pB, nullptr);

    const fs::path spellings[] = {a, m_Dir / "." / "a.fit", m_Dir / "sub" / ".." / "a.fit", m_Dir / "link.fit",
                                  m_Dir / "sub" / "up" / "a.fit"};
    for (const fs::path& spelling : spellings) {
        // Looking up and opening are checked separately, since opening must go through the same
        // comparison and not add a document.
        EXPECT_EQ(m_pManager->FindOpenDocument(spelling.string()), pA) << spelling;
        EXPECT_EQ(open(spelling), pA) << spelling;
    }
    // No such file exists in sub. A match on the bare file name would wrongly find the open
    // document here.
    EXPECT_EQ(m_pManager->FindOpenDocument((m_Dir / "sub" / "a.fit").string()), nullptr);
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 2u);

    // Saved under another name: found by that name, and its old file is
    // free to open as a document of its own.
    const fs::path renamed = m_Dir / "sub" / "renamed.fit";
    // The model is saved directly, without the manager taking part, so the lookup has to follow
    // the document's current path and not one noted when it was opened.
    ASSERT_TRUE(pA->Model().SaveAsForScript(renamed));
    EXPECT_EQ(m_pManager->FindOpenDocument((m_Dir / "sub" / "." / "renamed.fit").string()), pA);
    EXPECT_EQ(m_pManager->FindOpenDocument((m_Dir / "sub" / "up" / "sub" / "renamed.fit").string()), pA);
    EXPECT_EQ(m_pManager->FindOpenDocument(a.string()), nullptr);
    EXPECT_EQ(m_pManager->FindOpenDocument((m_Dir / "link.fit").string()), nullptr);
    // Opened through the link, yet found below under the plain name as well, because both lead to
    // the same file.
    CQuenMarkDoc* pOld = open((m_Dir / "link.fit"));
    ASSERT_NE(pOld, nullptr);
    EXPECT_NE(pOld, pA);
    EXPECT_EQ(m_pManager->FindOpenDocument(a.string()), pOld);
    // The renamed document, the second file and the old file opened anew.
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 3u);

    // Closed: its name finds nothing, and opening the file reads it anew.
    ASSERT_TRUE(m_pManager->CloseDocument(pB, true));
    PumpFor(20ms);
    EXPECT_EQ(m_pManager->FindOpenDocument((m_Dir / "b.fit").string()), nullptr);
    CQuenMarkDoc* pB2 = open((m_Dir / "b.fit"));
    ASSERT_NE(pB2, nullptr);
    // The new document may get the address of the closed one, so the test looks at the loaded
    // image instead of comparing pointers.
    EXPECT_TRUE(pB2->Model().m_bImageLoaded);
    EXPECT_EQ(m_pManager->FindOpenDocument((m_Dir / "sub" / "up" / "b.fit").string()), pB2);
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 3u);
}

// Every document is found from any of its names (its data, its framework
// document, its message target, the queue's view of it), and no name finds
// it once it has closed; a file that failed to open leaves nothing behind.
TEST_F(DocManager, TheRegistryFindsADocumentByEachOfItsNamesWhileItIsOpen)
{
    const auto docs = m_pManager->OpenFiles({Image("r1.fit").string(), Image("r2.fit").string()});
    ASSERT_EQ(docs.size(), 2u);
    // A reference, not a copy, so the lookups after the close see the registry as it is then.
    const CDocRegistry& registry = m_pManager->Registry();
    ASSERT_EQ(registry.Entries().size(), 2u);
    for (wxDocument* pWx : docs) {
        auto* pDoc = static_cast<CQuenMarkDoc*>(pWx);
        // The same document is held through pointers of several types. Their addresses can differ,
        // so each type needs a lookup of its own.
        const CQuenMarkDocData* pData = &pDoc->Model();
        const IOpnDoc* pOpn = pDoc;
        EXPECT_EQ(registry.DocOf(pData), pDoc);
        EXPECT_EQ(registry.ModelOf(pData), &pDoc->Model());
        EXPECT_EQ(registry.DocOf(pOpn), pDoc);
        ASSERT_NE(registry.Find(pWx), nullptr);
        EXPECT_EQ(registry.Find(pWx)->pDoc, pDoc);
        ASSERT_NE(registry.FindTarget(pDoc->FirstViewId()), nullptr);
        EXPECT_EQ(registry.FindTarget(pDoc->FirstViewId())->pDoc, pDoc);
        EXPECT_EQ(registry.StillOpen(pDoc), pDoc);
    }
    EXPECT_NE(docs[0], docs[1]);
    EXPECT_EQ(registry.FindTarget(kNoTarget), nullptr);
    // The cast picks the overload; a bare nullptr would fit more than one.
    EXPECT_EQ(registry.DocOf(static_cast<const CQuenMarkDocData*>(nullptr)), nullptr);

    auto* pGone = static_cast<CQuenMarkDoc*>(docs[0]);
    // Both are taken while the document is alive. After the close the test uses them only as keys
    // for lookups and does not read through them.
    const CQuenMarkDocData* pGoneData = &pGone->Model();
    const tTargetId nGoneTarget = pGone->FirstViewId();
    ASSERT_TRUE(m_pManager->CloseDocument(pGone, true));
    PumpFor(20ms);
    EXPECT_EQ(registry.DocOf(pGoneData), nullptr);
    EXPECT_EQ(registry.FindTarget(nGoneTarget), nullptr);
    EXPECT_EQ(registry.StillOpen(pGone), nullptr);
    EXPECT_EQ(registry.Entries().size(), 1u);

    // A failed open must leave the count at one, the document still open from before.
    EXPECT_TRUE(m_pManager->OpenFiles({(m_Dir / "missing.fit").string()}).empty());
    EXPECT_EQ(registry.Entries().size(), 1u);
}

TEST_F(DocManager, UnknownKindsAndMissingFilesOpenNothing)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next line.
    std::ofstream(m_Dir / "notes.txt") << "text";
    // One file exists but has an unknown suffix, the other has a known suffix but does not exist.
    // They fail for different reasons, and the first failure must not stop the second from being
    // tried.
    EXPECT_TRUE(m_pManager->OpenFiles({(m_Dir / "notes.txt").string(), (m_Dir / "missing.fit").string()}).empty());
    EXPECT_TRUE(m_pManager->GetDocumentsVector().empty());
    EXPECT_GE(m_World.app.Messages().size(), 2u) << "each failure is reported";
}

// Files that a reader refuses: one box each with the reader's own reason,
// and no document, window or tab left behind.
TEST_F(DocManager, RefusedFilesSayWhyAndLeaveNoWindow)
{
    const fs::path truncated = Image("truncated.fit");
    // FITS files are laid out in blocks of 2880 bytes. This keeps the header block and 20 bytes of
    // data, so the header can be read and the failure comes from the data.
    fs::resize_file(truncated, 2880 + 20);
    const fs::path text = m_Dir / "text.fit";
    std::ofstream(text) << "Plain text, whatever the name says.\n";
    const struct {
        fs::path path;
        const char* pszReason;
    } cases[] = {
        {truncated, "Unable to read FITS file: The data unit is shorter than the header says."},
        {text, "Unable to read FITS file: The header ends before its END card."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Drops the messages of the previous case, so the count of one below belongs to this file
        // alone.
        m_World.app.Clear();
        EXPECT_TRUE(m_pManager->OpenFiles({c.path.string()}).empty());
        PumpFor(50ms);
        EXPECT_TRUE(m_pManager->GetDocumentsVector().empty());
        EXPECT_EQ(m_pFrame->GetActiveChild(), nullptr);
        std::size_t nChildFrames = 0;
        // Frames already marked for deletion are skipped, as they may stay in the list until the
        // event loop removes them.
        for (wxWindow* pWindow : wxTopLevelWindows)
            if (wxDynamicCast(pWindow, wxMDIChildFrame) != nullptr && !pWindow->IsBeingDeleted())
                ++nChildFrames;
        EXPECT_EQ(nChildFrames, 0u) << "a window of the refused file is left";
        const auto messages = m_World.app.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].strText.find(c.pszReason), std::string::npos) << messages[0].strText;
    }
}

TEST_F(DocManager, RecentFilesHoldSixteenNewestFirst)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i)
        paths.push_back(Image("frame" + std::to_string(i) + ".fit").string());
    for (const std::string& strPath : paths) {
        const auto docs = m_pManager->OpenFiles({strPath});
        ASSERT_EQ(docs.size(), 1u);
        // Each file is closed at once, which shows that the history does not depend on the
        // documents being open.
        m_pManager->CloseDocument(docs[0], true);
    }
    wxFileHistory* pHistory = m_pManager->GetFileHistory();
    ASSERT_NE(pHistory, nullptr);
    EXPECT_EQ(pHistory->GetCount(), 16u);
    EXPECT_EQ(pHistory->GetHistoryFile(0), paths.back());
    // Twenty files went through sixteen places, so the last entry is number 19 - 15 = 4, and the
    // first four files have dropped out.
    EXPECT_EQ(pHistory->GetHistoryFile(15), paths[4]);
}

TEST_F(DocManager, ClosingAnImageWindowDestroysItLaterNotInItsOwnHandler)
{
    const auto docs = m_pManager->OpenFiles({Image("c.fit").string()});
    ASSERT_EQ(docs.size(), 1u);
    wxWindow* pFrame = docs[0]->GetFirstView()->GetFrame();
    ASSERT_NE(pFrame, nullptr);
    bool bDestroyed = false;
    // Destroy events of child windows travel up to the frame as well, so the handler checks which
    // window the event is about. Skip lets the normal handling go on.
    pFrame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() == pFrame)
            bDestroyed = true;
    });
    // Passing false lets the close be refused; true as the result means it was accepted.
    EXPECT_TRUE(pFrame->Close(false));
    EXPECT_FALSE(bDestroyed) << "destroyed inside its own close handler";
    EXPECT_TRUE(m_pManager->GetDocumentsVector().empty()) << "the document closed with its only view";
    // The window is still alive up to here and goes only when the event loop runs. The wait ends
    // as soon as the flag is set, after two seconds at the latest.
    EXPECT_TRUE(PumpUntil([&] { return bDestroyed; }, 2s));
}

TEST_F(DocManager, TheModelsCloseStepTakesTheWindowsAlong)
{
    // The second document is there to show that closing the first leaves others alone.
    const auto docs = m_pManager->OpenFiles({Image("d.fit").string(), Image("e.fit").string()});
    ASSERT_EQ(docs.size(), 2u);
    auto* pDoc = static_cast<CQuenMarkDoc*>(docs[0]);
    const CQuenMarkDocModel* pModel = &pDoc->Model();
    // The close starts at the document itself and not at the manager, which must notice it all the
    // same.
    EXPECT_TRUE(pDoc->DoFileClose());
    PumpFor(20ms);
    ASSERT_EQ(m_pManager->GetDocumentsVector().size(), 1u);
    EXPECT_EQ(m_World.images.CountOf(*pModel), 0) << "the images array forgot it";
}

// Closing a changed image through the framework (its window, File > Close)
// while a script runs asks whether to drop the changes: Cancel keeps it
// open, Ok closes it unsaved.
TEST_F(DocManager, ClosingAChangedImageWhileAScriptRunsAsksBeforeDroppingTheChanges)
{
    const fs::path path = Image("s.fit");
    const auto docs = m_pManager->OpenFiles({path.string()});
    ASSERT_EQ(docs.size(), 1u);
    auto* pDoc = static_cast<CQuenMarkDoc*>(docs[0]);
    // The model and the framework each keep a flag for changes, and both are set to look like a
    // real edit.
    pDoc->Model().m_bImageModified = true;
    pDoc->Modify(true);
    m_World.app.m_bScriptRunning = true;
    const std::string strQuestion =
        "Press Ok to close the image without saving the changes, or Cancel to leave the image open.";
    // The answer must be queued before the close, since the box is answered inside that call.
    m_World.app.QueueAnswer(MbIdCancel);
    // Called without the force argument, unlike in the other tests, so that the question is asked
    // and a refusal can come back as false.
    EXPECT_FALSE(m_pManager->CloseDocument(pDoc));
    ASSERT_EQ(m_World.app.Messages().size(), 1u);
    EXPECT_NE(m_World.app.Messages()[0].strText.find(strQuestion), std::string::npos);
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 1u);
    m_World.app.QueueAnswer(MbIdOk);
    EXPECT_TRUE(m_pManager->CloseDocument(pDoc));
    PumpFor(20ms);
    EXPECT_TRUE(m_pManager->GetDocumentsVector().empty());
    m_World.app.m_bScriptRunning = false;
}

TEST_F(DocManager, ANewDocumentIsTheResultOfThePendingRequestOrNothing)
{
    // Without a request nothing is made, and no window is left behind.
    EXPECT_EQ(m_pManager->NewResultDocument(), nullptr);
    PumpFor(20ms);
    EXPECT_TRUE(m_pManager->GetDocumentsVector().empty());
    // Checks the client window's children directly, because a window left over would not show up
    // in the list of documents.
    EXPECT_EQ(m_pFrame->GetClientWindow()->GetChildren().size(), 0u);

    const auto docs = m_pManager->OpenFiles({Image("src.fit").string()});
    ASSERT_EQ(docs.size(), 1u);
    CQuenMarkDocModel& source = static_cast<CQuenMarkDoc*>(docs[0])->Model();
    ASSERT_TRUE(source.m_pImageData);
    // Describes the operation whose result the new document will hold. It is placed with the
    // application first, and NewResultDocument takes no arguments but picks it up from there.
    auto pRequest = std::make_unique<tResultRequest>();
    pRequest->nOpnType = OpnRotateFlip;
    // A plain pointer, so the source document has to stay open until the result has been made.
    pRequest->pSourceDoc = &source;
    // The description is copied, so the result does not share it with the source image.
    pRequest->pImageDesc = std::make_unique<CImageDesc>(source.m_pImageData->m_Desc);
    pRequest->pOpnParms = std::make_unique<COpnParms>();
    pRequest->templateType = ImageFileFITS;
    m_World.docApp.m_pRequest = std::move(pRequest);
    CQuenMarkDoc* pResult = m_pManager->NewResultDocument();
    ASSERT_NE(pResult, nullptr);
    EXPECT_TRUE(pResult->Model().m_bImageLoaded);
    EXPECT_EQ(pResult->GetTitle(), "Result#1");
    EXPECT_NE(pResult->GetFirstView(), nullptr);
    EXPECT_EQ(m_pManager->GetDocumentsVector().size(), 2u);
    // The template follows the type named in the request, which here gives the FITS one.
    EXPECT_EQ(pResult->GetDocumentTemplate(), m_pManager->Template(tDocKind::FITS));
}

TEST_F(DocManager, TheProgramsCanvasShowsTheImageOnceLoadedAndHidesWhenItCloses)
{
    // Both callbacks write to these locals by reference, so the document is closed before the test
    // ends.
    std::vector<std::pair<wxWindow*, bool>> updates;
    wxWindow* pMade = nullptr;
    m_pManager->SetCanvasFactory(
        [&](wxWindow* pFrame, CQuenMarkDoc&) -> wxWindow* {
            // The panel is a child of the frame and is deleted with it, so nothing here frees it.
            pMade = new wxPanel(pFrame);
            return pMade;
        },
        [&](wxWindow* pCanvas, CQuenMarkDoc&, bool bFirst) { updates.emplace_back(pCanvas, bFirst); });
    const auto docs = m_pManager->OpenFiles({Image("view.fit").string()});
    ASSERT_EQ(docs.size(), 1u);
    ASSERT_NE(pMade, nullptr);
    EXPECT_EQ(static_cast<CImageDocView*>(docs[0]->GetFirstView())->Canvas(), pMade);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.front(), std::make_pair(pMade, true)) << "the first update after the image was read";
    docs[0]->UpdateAllViews();
    EXPECT_EQ(updates.back(), std::make_pair(pMade, false));
    // Exactly one update is marked as the first; the flag must not come back on later ones.
    EXPECT_EQ(std::count_if(updates.begin(), updates.end(), [](const auto& u) { return u.second; }), 1);

    ASSERT_TRUE(m_pManager->CloseDocument(docs[0], true));
    // The panel can still be examined here because its frame is deleted only once events are
    // processed, so this check has to come before the pump.
    EXPECT_FALSE(pMade->IsShown()) << "no paint of a closed document before its frame goes";
    PumpFor(30ms);
}
