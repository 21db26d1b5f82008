// Checks that the program's includes run only downward through its layers.
//
// Every source folder of the program sits on a layer; a file may include
// files of its own layer or of lower ones, never of a higher one. The
// headless core must not depend on the application, the documents must not
// depend on the workers, and nothing outside a ui/ folder may include a ui/
// file. Tests, benchmarks, tools and fuzz targets may include anything.
//
// Usage: check_layers SOURCE_ROOT
// Prints every offending include and exits 1 when there is one.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct tLayer {
    const char* szPrefix;  // a path relative to the source root, ending in '/' for a folder
    int nLayer;
};

// The longest matching prefix decides a file's layer.
constexpr tLayer kLayers[] = {
    {"platform/", 0},
    // Worker control (the worker block, its typed job data and the runner
    // that owns a worker's thread) is what every worker needs of the
    // application; it depends on the platform alone.
    {"app/OpnThreadParms.", 1},
    {"app/OpnData.", 1},
    {"app/OpnRunner.", 1},
    {"imagedata/", 1},
    {"imagefiles/", 2},
    {"imagefiles/dialogs/", 2},
    {"registration/stars/", 3},
    {"registration/transform/", 3},
    {"registration/displacement/", 4},
    {"registration/matching/", 5},
    {"documents/", 6},
    {"documents/dialogs/", 6},
    {"registration/workers/", 7},
    {"operations/", 7},
    {"operations/launch/", 10},
    {"view/", 8},
    {"scripts/", 8},
    {"app/", 9},
    // The script control thread is the application's side of scripts: it
    // hands the script's requests over to the GUI thread.
    {"scripts/ScriptThread.", 9},
    // The registration dialog's rules read the application's groups and history.
    {"registration/dialogs/", 9},
    // The group and directory workers build script sequences and are
    // started by the operation queue.
    {"scripts/bulk/", 10},
    // The embedded dialogs and menus, which only windows load.
    {"resources/", 10},
    {"documents/ui/", 10},
    {"registration/ui/", 10},
    {"imagefiles/ui/", 10},
    {"view/ui/", 11},
    {"operations/ui/", 12},
    {"scripts/ui/", 12},
    {"app/ui/", 13},
};

std::optional<int> LayerOf(const std::string& strPath)
{
    std::optional<int> layer;
    size_t nBest = 0;
    for (const tLayer& l : kLayers) {
        const std::string strPrefix = l.szPrefix;
        if (strPath.compare(0, strPrefix.size(), strPrefix) == 0 && strPrefix.size() > nBest) {
            nBest = strPrefix.size();
            layer = l.nLayer;
        }
    }
    return layer;
}

bool IsSource(const fs::path& path)
{
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".inl";
}

// The quoted includes of a file, with their line numbers.
std::vector<std::pair<int, std::string>> QuotedIncludes(const fs::path& path)
{
    std::vector<std::pair<int, std::string>> includes;
    std::ifstream in(path);
    std::string strLine;
    int nLine = 0;
    while (std::getline(in, strLine)) {
        ++nLine;
        size_t i = strLine.find_first_not_of(" \t");
        if (i == std::string::npos || strLine[i] != '#')
            continue;
        i = strLine.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || strLine.compare(i, 7, "include") != 0)
            continue;
        const size_t nOpen = strLine.find('"', i + 7);
        if (nOpen == std::string::npos)
            continue;
        const size_t nClose = strLine.find('"', nOpen + 1);
        if (nClose == std::string::npos)
            continue;
        includes.emplace_back(nLine, strLine.substr(nOpen + 1, nClose - nOpen - 1));
    }
    return includes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: check_layers SOURCE_ROOT\n";
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<std::string> files;
    for (const tLayer& l : kLayers) {
        const std::string strPrefix = l.szPrefix;
        if (strPrefix.back() != '/')
            continue;
        const fs::path dir = root / strPrefix;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file() && IsSource(entry.path()))
                files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    int nFaults = 0;
    for (const std::string& strFile : files) {
        const std::optional<int> from = LayerOf(strFile);
        if (!from)
            continue;
        for (const auto& [nLine, strInclude] : QuotedIncludes(root / strFile)) {
            const std::optional<int> to = LayerOf(strInclude);
            if (!to) {
                // Only the program's own folders are layered; anything else
                // that a layered file includes is a fault too (tests/ say).
                if (strInclude.find('/') != std::string::npos) {
                    std::cout << strFile << ":" << nLine << ": includes \"" << strInclude
                              << "\", which is outside the program's layers\n";
                    ++nFaults;
                }
                continue;
            }
            if (*to > *from) {
                std::cout << strFile << ":" << nLine << ": includes \"" << strInclude
                          << "\" from a higher layer (" << *to << " above " << *from << ")\n";
                ++nFaults;
            }
        }
    }
    if (nFaults != 0) {
        std::cout << nFaults << " include(s) run upward through the layers\n";
        return 1;
    }
    std::cout << files.size() << " files checked; every include runs downward\n";
    return 0;
}
