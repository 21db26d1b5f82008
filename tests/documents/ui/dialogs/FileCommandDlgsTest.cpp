/*
 * Runs the save-all and close-all commands from start to end, with their real modal dialogs but
 * with a fake application and fake documents. A fake document records the paths it was told to
 * write, and the fake application records which documents were closed, so the tests judge a
 * command by those records. A command does not return while its dialog is modal; a test therefore
 * queues its clicks with CallAfter first, and they run inside the dialog's own event loop.
 */
#include "documents/ui/dialogs/FileCommandDlgs.h"

#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

class SavedDoc : public IFileCmdDoc {
public:
    std::string strName;
    std::vector<fs::path> saved;
    explicit SavedDoc(std::string name) : strName(std::move(name)) {}
    std::string Name() const override { return strName; }
    std::string PathName() const override { return {}; }
    tImageFileType FileType() const override { return ImageFileFITS; }
    bool IsCameraRaw() const override { return false; }
    bool IsBayer() const override { return false; }
    bool IsModified() const override { return true; }
    bool HasScriptMark() const override { return false; }
    bool IsDataPresent() const override { return true; }
    bool ReloadImageData() override { return true; }
    void SetSaveOptions(int, int, int) override {}
    void SaveToDirectory(const fs::path& path) override
    {
        // The path is logged whether or not the write worked; the log counts save requests, not
        // files on disk.
        std::ofstream(path) << strName;
        saved.push_back(path);
    }
};

class OneGroupApp : public IFileCmdApp {
public:
    std::vector<SavedDoc*> docs;
    // Keyed by address, so two documents of the same name still count separately.
    std::set<const IFileCmdDoc*> closed;
    std::string strWorkingDir;
    // Closed documents drop out, so a second command on the same application sees just what is
    // left. The argument is ignored: any group yields the same documents.
    std::vector<IFileCmdDoc*> CollectDocuments(int) override
    {
        std::vector<IFileCmdDoc*> out;
        for (SavedDoc* p : docs)
            if (!closed.count(p))
                out.push_back(p);
        return out;
    }
    bool IsOpen(const IFileCmdDoc* p) override { return !closed.count(p); }
    bool CanClose(IFileCmdDoc&) override { return true; }
    void Close(IFileCmdDoc& d) override { closed.insert(&d); }
    void SetClosingSeveral(bool) override {}
    bool OpenFile(const std::string&) override { return true; }
    int MessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
    void SetWorkingDirectory(const std::string& s) override { strWorkingDir = s; }
};

// The modal dialog that is showing.
template <class T>
T* Showing()
{
    // The IsModal test passes over a dialog of the right type that exists but is not running its
    // modal loop.
    for (wxWindow* p : wxTopLevelWindows)
        if (T* pDlg = dynamic_cast<T*>(p); pDlg && pDlg->IsModal())
            return pDlg;
    return nullptr;
}

void Click(wxWindow* pWindow)
{
    // The event goes straight to the handler, which has run by the time this returns. A disabled
    // button would react too, so IsEnabled has to be checked on its own.
    wxCommandEvent event(wxEVT_BUTTON, pWindow->GetId());
    event.SetEventObject(pWindow);
    pWindow->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST(FileCommandDlgs, SaveAllThroughItsDialog)
{
    CTempDir tmp;
    OneGroupApp app;
    SavedDoc a("Result_1"), b("Result_1");  // the same target: written once
    app.docs = {&a, &b};
    CSaveAllModel::tInit init;
    init.strWorkingDir = tmp.Path().generic_string();
    wxTheApp->CallAfter([] {
        CFileSaveAllDlg* pDlg = Showing<CFileSaveAllDlg>();
        ASSERT_NE(pDlg, nullptr);
        EXPECT_TRUE(pDlg->OkButton()->IsEnabled());
        Click(pDlg->OkButton());
    });
    RunSaveAllCommand(
        nullptr, app, init,
        [](int) {
            return CSaveAllModel::tScopeDocs{true, true, false};
        },
        "",
        // The directory exists: nothing is asked or told.
        tDialogAsk{[](const std::string& s) { ADD_FAILURE() << s; },
                   [](const std::string& s) {
                       ADD_FAILURE() << s;
                       return false;
                   }});
    ASSERT_EQ(a.saved.size(), 1u);
    // Both documents lead to Result_1.fit; the first in the list writes it and the second is
    // skipped.
    EXPECT_EQ(a.saved[0], tmp.Path() / "Result_1.fit");
    EXPECT_TRUE(b.saved.empty());
    EXPECT_EQ(app.strWorkingDir, tmp.Path().generic_string() + "/");
}

TEST(FileCommandDlgs, CloseAllThroughItsDialog)
{
    OneGroupApp app;
    SavedDoc a("a"), b("b");
    app.docs = {&a, &b};
    wxTheApp->CallAfter([] {
        CFileCloseAllDlg* pDlg = Showing<CFileCloseAllDlg>();
        ASSERT_NE(pDlg, nullptr);
        Click(pDlg->FindWindow(wxID_CANCEL));
    });
    // Cancel must leave the application untouched, since the second run below reuses it and
    // expects to find both documents still open.
    RunCloseAllCommand(nullptr, app, -1, "");
    EXPECT_TRUE(app.closed.empty());
    wxTheApp->CallAfter([] {
        CFileCloseAllDlg* pDlg = Showing<CFileCloseAllDlg>();
        ASSERT_NE(pDlg, nullptr);
        Click(pDlg->FindWindow(wxID_OK));
    });
    RunCloseAllCommand(nullptr, app, -1, "");
    EXPECT_EQ(app.closed.size(), 2u);
}
