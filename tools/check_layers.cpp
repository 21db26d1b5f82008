// Checks that the program's includes and links run only downward through its
// layers.
//
// Every source folder of the program sits on a layer, and the folder alone
// decides the layer of the files in it (a sub-folder not named below takes
// the layer of the nearest folder that is). A file may include files of its
// own layer or of lower ones, never of a higher one; folders of one layer
// may use each other only one way, so that the include graph between
// folders has no circle. The headless core must not depend on the
// application, the documents must not depend on the workers, and nothing
// outside a ui/ folder may include a ui/ file. Tests, benchmarks, tools and
// fuzz targets may include anything, but a program folder that is on no
// layer is a fault: it would escape the check.
//
// With a link graph (the file CMake writes at configure time, see
// cmake/QuenMark.cmake), every link between the program's own targets must
// run downward too: a target links only targets whose files sit on its
// lowest layer or below, never a test, benchmark or tool library, and only
// targets made wholly of ui/ folders link the wx GUI libraries.
//
// Usage: check_layers SOURCE_ROOT [LINK_GRAPH]
// Prints every fault and exits 1 when there is one.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct tLayer {
    const char* szFolder;  // relative to the source root, ending in '/'
    int nLayer;
};

// From the ground up. The longest matching folder decides a file's layer.
constexpr tLayer kLayers[] = {
    {"platform/", 0},
    {"imagedata/", 1},
    // Worker control: the worker block, its typed job data and the runner
    // that owns a worker's thread. It needs the platform alone.
    {"control/", 1},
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
    {"view/", 8},
    {"scripts/", 8},
    {"scripts/bulk/", 8},
    // The application's model, queue, history and the script thread; its
    // dialogs' rules read the groups and the history.
    {"app/", 9},
    {"app/dialogs/", 9},
    // The operations' launching reads the application's state and its
    // dialogs' rules.
    {"operations/launch/", 10},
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

// Top-level folders that are not part of the program.
const std::set<std::string> kOutsideProgram = {"tests", "bench", "tools", "fuzz", "cmake"};

bool IsSource(const fs::path& path)
{
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".inl";
}

std::string FolderOf(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

std::optional<int> LayerOfFolder(const std::string& strFolder)
{
    std::optional<int> layer;
    size_t nBest = 0;
    for (const tLayer& l : kLayers) {
        const std::string strLayer = l.szFolder;
        if (strFolder.compare(0, strLayer.size(), strLayer) == 0 && strLayer.size() > nBest) {
            nBest = strLayer.size();
            layer = l.nLayer;
        }
    }
    return layer;
}

std::optional<int> LayerOf(const std::string& strPath)
{
    return LayerOfFolder(FolderOf(strPath));
}

bool InUiFolder(const std::string& strPath)
{
    const std::string strFolder = "/" + FolderOf(strPath);
    return strFolder.find("/ui/") != std::string::npos;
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

// The source files of the program's folders, relative to the root, and
// every source file of a program folder that is on no layer.
void ListFiles(const fs::path& root, std::vector<std::string>& files, std::vector<std::string>& unlayered)
{
    for (const auto& top : fs::directory_iterator(root)) {
        const std::string strName = top.path().filename().string();
        if (!top.is_directory() || strName.empty() || strName[0] == '.' || kOutsideProgram.count(strName) != 0 ||
            fs::exists(top.path() / "CMakeCache.txt"))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
            if (!entry.is_regular_file() || !IsSource(entry.path()))
                continue;
            const std::string strFile = fs::relative(entry.path(), root).generic_string();
            (LayerOf(strFile) ? files : unlayered).push_back(strFile);
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(unlayered.begin(), unlayered.end());
}

// Circles in a graph of folders: each strongly connected set of two folders
// or more (Tarjan's algorithm).
std::vector<std::vector<std::string>> Circles(const std::map<std::string, std::set<std::string>>& edges)
{
    std::map<std::string, int> index, low;
    std::set<std::string> onStack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> circles;
    int nNext = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = nNext++;
        stack.push_back(v);
        onStack.insert(v);
        if (const auto it = edges.find(v); it != edges.end()) {
            for (const std::string& w : it->second) {
                if (index.count(w) == 0) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (onStack.count(w) != 0) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        }
        if (low[v] == index[v]) {
            std::vector<std::string> component;
            std::string w;
            do {
                w = stack.back();
                stack.pop_back();
                onStack.erase(w);
                component.push_back(w);
            } while (w != v);
            if (component.size() > 1) {
                std::sort(component.begin(), component.end());
                circles.push_back(component);
            }
        }
    };
    for (const auto& [v, to] : edges) {
        if (index.count(v) == 0)
            visit(v);
    }
    return circles;
}

int CheckIncludes(const fs::path& root, size_t& nFiles)
{
    std::vector<std::string> files, unlayered;
    ListFiles(root, files, unlayered);
    nFiles = files.size();
    int nFaults = 0;
    for (const std::string& strFile : unlayered) {
        std::cout << strFile << ": its folder is on no layer\n";
        ++nFaults;
    }

    // Folder -> folder, with the first include that ties them.
    std::map<std::string, std::set<std::string>> folderEdges;
    std::map<std::pair<std::string, std::string>, std::string> firstInclude;
    for (const std::string& strFile : files) {
        const int nFrom = *LayerOf(strFile);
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
            if (*to > nFrom) {
                std::cout << strFile << ":" << nLine << ": includes \"" << strInclude << "\" from a higher layer ("
                          << *to << " above " << nFrom << ")\n";
                ++nFaults;
            }
            const std::string strFrom = FolderOf(strFile);
            const std::string strTo = FolderOf(strInclude);
            if (strFrom != strTo) {
                folderEdges[strFrom].insert(strTo);
                firstInclude.emplace(std::make_pair(strFrom, strTo), strFile + ":" + std::to_string(nLine));
            }
        }
    }

    for (const std::vector<std::string>& circle : Circles(folderEdges)) {
        std::cout << "the folders";
        for (const std::string& strFolder : circle)
            std::cout << " " << strFolder;
        std::cout << " include each other in a circle:\n";
        for (const std::string& strFrom : circle) {
            for (const std::string& strTo : circle) {
                const auto it = firstInclude.find({strFrom, strTo});
                if (it != firstInclude.end())
                    std::cout << "  " << strFrom << " -> " << strTo << " (" << it->second << ")\n";
            }
        }
        ++nFaults;
    }
    return nFaults;
}

struct tTarget {
    std::vector<std::string> files;  // relative to the source root; files outside it are left out
    std::vector<std::string> links;
};

std::vector<std::string> SplitList(const std::string& strList)
{
    std::vector<std::string> items;
    std::stringstream in(strList);
    std::string strItem;
    while (std::getline(in, strItem, ';')) {
        // A static library's private links come wrapped for its dependants.
        const std::string strLinkOnly = "$<LINK_ONLY:";
        if (strItem.compare(0, strLinkOnly.size(), strLinkOnly) == 0 && strItem.back() == '>')
            strItem = strItem.substr(strLinkOnly.size(), strItem.size() - strLinkOnly.size() - 1);
        if (!strItem.empty())
            items.push_back(strItem);
    }
    return items;
}

// The link graph: one target a line, "NAME<TAB>FILE;FILE...<TAB>LINK;LINK...",
// files relative to the source root or absolute.
std::optional<std::map<std::string, tTarget>> ReadLinkGraph(const fs::path& root, const fs::path& graphFile)
{
    std::ifstream in(graphFile);
    if (!in)
        return std::nullopt;
    const fs::path canonicalRoot = fs::weakly_canonical(root);
    std::map<std::string, tTarget> targets;
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        std::stringstream fields(strLine);
        std::string strName, strFiles, strLinks;
        std::getline(fields, strName, '\t');
        std::getline(fields, strFiles, '\t');
        std::getline(fields, strLinks, '\t');
        tTarget& target = targets[strName];
        for (const std::string& strFile : SplitList(strFiles)) {
            fs::path path = strFile;
            if (path.is_relative())
                path = canonicalRoot / path;
            const std::string strRelative =
                fs::weakly_canonical(path).lexically_relative(canonicalRoot).generic_string();
            if (!strRelative.empty() && strRelative.compare(0, 2, "..") != 0)
                target.files.push_back(strRelative);
        }
        target.links = SplitList(strLinks);
    }
    return targets;
}

// The library that brings the wx GUI to a target.
constexpr const char* kWxGui = "qm_wx_gui";

int CheckLinks(const std::map<std::string, tTarget>& targets, size_t& nLinks)
{
    int nFaults = 0;
    nLinks = 0;
    for (const auto& [strName, target] : targets) {
        // Generated files (in the build folder) neither place a target nor
        // make it a window's.
        std::optional<int> lowest;
        bool bAllUi = true;
        for (const std::string& strFile : target.files) {
            if (const std::optional<int> layer = LayerOf(strFile)) {
                lowest = std::min(lowest.value_or(*layer), *layer);
                bAllUi = bAllUi && InUiFolder(strFile);
            }
        }
        if (!lowest)
            continue;  // a test, benchmark or tool: it may link anything
        for (const std::string& strLink : target.links) {
            if (strLink == kWxGui && !bAllUi) {
                std::cout << strName << " links " << kWxGui << ", but not all of its files are in ui/ folders\n";
                ++nFaults;
                continue;
            }
            const auto it = targets.find(strLink);
            if (it == targets.end())
                continue;  // a library from outside the project
            ++nLinks;
            std::optional<int> highest;
            for (const std::string& strFile : it->second.files) {
                if (const std::optional<int> layer = LayerOf(strFile))
                    highest = std::max(highest.value_or(*layer), *layer);
            }
            if (!highest) {
                if (!it->second.files.empty()) {
                    std::cout << strName << " links " << strLink << ", which is outside the program's layers\n";
                    ++nFaults;
                }
                continue;  // build settings only (warnings, wx's flags)
            }
            if (*highest > *lowest) {
                std::cout << strName << " links " << strLink << " from a higher layer (" << *highest << " above "
                          << *lowest << ")\n";
                ++nFaults;
            }
        }
    }
    return nFaults;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: check_layers SOURCE_ROOT [LINK_GRAPH]\n";
        return 2;
    }
    const fs::path root = argv[1];
    size_t nFiles = 0;
    int nFaults = CheckIncludes(root, nFiles);
    size_t nLinks = 0;
    if (argc == 3) {
        const std::optional<std::map<std::string, tTarget>> targets = ReadLinkGraph(root, argv[2]);
        if (!targets) {
            std::cerr << "check_layers: cannot read the link graph " << argv[2] << "\n";
            return 2;
        }
        nFaults += CheckLinks(*targets, nLinks);
    }
    if (nFaults != 0) {
        std::cout << nFaults << " fault(s): the layers are crossed upward\n";
        return 1;
    }
    std::cout << nFiles << " files checked; every include runs downward and no folders include each other";
    if (argc == 3)
        std::cout << "; " << nLinks << " links between the program's targets checked, every one runs downward";
    std::cout << "\n";
    return 0;
}
