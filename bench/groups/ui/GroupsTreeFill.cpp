// Fills the Groups Manager's tree control with 10,000 images in 100 groups
// and prints the time. Needs a display: xvfb-run -a groups_tree_fill

#include "app/ui/GroupsMgrFrame.h"

#include "tests/support/TempDir.h"

#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Times the building of the real groups frame and then a switch of its path display, over a stub
// host that reports idle, finds no files and opens nothing. main starts wxWidgets by hand and
// loads a generated groups file before the clock starts, so parsing is not counted. No event loop
// runs, so work left to later events is not counted either.
class CNoHost : public IGroupsTreeHost {
public:
    bool IsOperationIdle() const override { return true; }
    bool IsUsedByScript(const IGroupedDocument&) const override { return false; }
    bool PathExists(const std::string&) const override { return false; }
    bool OpenImageFile(const std::string&) override { return false; }
    void BringToFront(IGroupedDocument&) override {}
    std::optional<std::string> FindFile(const std::string&) override { return std::nullopt; }
    void ShowMessage(const std::string&) override {}
    void AppMessageBox(const std::string&, const std::string&, unsigned) override {}
    void RenameDocument(IGroupedDocument&, const std::string&) override {}
    void ShowMultiple(IGroupedDocument&, IGroupedDocument*) override {}
    IGroupedDocument* OtherOpenDocOfGroup(const IGroupedDocument&, int) override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv)
{
    // Set before wxEntryStart, which otherwise falls back to a console-only application that can't
    // show windows. The library owns the object, so nothing here deletes it.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    CTempDir dir;
    const std::string path = (dir / "QuenMark.ini").string();
    {
        // The inner scope closes the stream, so the whole text is flushed before ReadGroupsFile
        // opens the path.
        std::ofstream out(path, std::ios::binary);
        for (int g = 0; g < 100; ++g) {
            out << "Group: 1 Target " << g << "\n";
            for (int i = 0; i < 100; ++i)
                out << "Image: /data/night" << g << "/light_" << i << ".fit\n";
        }
    }
    CImagesAry images;
    images.ReadGroupsFile(path);
    CNoHost host;
    CSettableScriptState noScript;
    const auto start = std::chrono::steady_clock::now();
    auto* pFrame = new CGroupsMgrFrame(nullptr, images, host, noScript);
    const auto filled = std::chrono::steady_clock::now();
    pFrame->Model().ToggleFullPathNames();
    const auto refilled = std::chrono::steady_clock::now();
    std::printf("tree of %d images: filled in %.0f ms, refilled with full paths in %.0f ms\n", images.ImageCount(),
                std::chrono::duration<double, std::milli>(filled - start).count(),
                std::chrono::duration<double, std::milli>(refilled - filled).count());
    // Destroy only queues a top-level window. With no event loop, the deletion happens in
    // wxEntryCleanup, while images, host and noScript still exist.
    pFrame->Destroy();
    wxEntryCleanup();
    return 0;
}
