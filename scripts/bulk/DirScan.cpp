#include "scripts/bulk/DirScan.h"

#include "imagedata/FileTypes.h"
#include "imagedata/Paths.h"
#include "platform/AppSeam.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

unsigned char LowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The canonical form of a path, or the path made absolute and normal when
// part of it does not exist.
fs::path CanonicalOf(const fs::path& path)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    if (ec)
        return fs::absolute(path, ec).lexically_normal();
    return canonical;
}

struct tScanState {
    IOpnInterrupt* pInterrupt;
    bool bRecurse;
    fs::path excluded;          // canonical; empty when nothing is excluded
    bool bHasExcluded = false;  // the excluded file exists
    std::pair<dev_t, ino_t> excludedId{};
    std::string_view strRawSuffixes;
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string>* pResult;
    tScanReport report;

    bool Interrupted()
    {
        if (!report.bCancelled && pInterrupt && pInterrupt->CheckOpnInterrupt() != 0)
            report.bCancelled = true;
        return report.bCancelled;
    }

    void Scan(const fs::path& dir)
    {
        // A directory is entered once, whatever link leads to it.
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            ++report.nUnreadable;
            return;
        }
        if (!visited.emplace(st.st_dev, st.st_ino).second)
            return;

        std::vector<std::string> files;
        std::vector<std::string> subdirs;
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            ++report.nUnreadable;
            return;
        }
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) {
                ++report.nUnreadable;
                break;
            }
            if (Interrupted())
                return;
            const std::string strName = it->path().filename().string();
            if (strName.empty() || strName[0] == '.')
                continue;
            if (!bRecurse && !IsImageFile(strName, false, true, strRawSuffixes))
                continue;
            const fs::path full = dir / strName;
            struct stat stEntry {};
            if (::stat(full.c_str(), &stEntry) != 0)
                continue;  // a dangling link or an entry that went away
            if (S_ISDIR(stEntry.st_mode)) {
                if (bRecurse)
                    subdirs.push_back(full.string());
                continue;
            }
            if (!S_ISREG(stEntry.st_mode) || !IsImageFile(strName, false, true, strRawSuffixes))
                continue;
            // Only a file that is the excluded one's inode can have its
            // canonical path; the paths are compared for that one alone.
            if (bHasExcluded && stEntry.st_dev == excludedId.first && stEntry.st_ino == excludedId.second &&
                CanonicalOf(full) == excluded)
                continue;
            files.push_back(full.string());
        }
        std::sort(files.begin(), files.end(), NameLess);
        pResult->insert(pResult->end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));

        std::sort(subdirs.begin(), subdirs.end(), NameLess);
        for (const std::string& strSub : subdirs) {
            if (Interrupted())
                return;
            // A directory reached through a link is listed under its own
            // path, so that every listed path is canonical.
            std::error_code ecSub;
            const fs::path sub = fs::canonical(strSub, ecSub);
            if (ecSub)
                ++report.nUnreadable;
            else
                Scan(sub);
        }
    }
};

}  // namespace

bool NameLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = LowerAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = LowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

tScanReport ScanImageDir(IOpnInterrupt* pInterrupt, const std::string& strDirectory, bool bRecurse,
                         const std::string& strExcluded, std::string_view strRawSuffixes,
                         std::vector<std::string>& result)
{
    tScanState state{pInterrupt, bRecurse, {}, false, {}, strRawSuffixes, {}, &result, {}};
    if (!strExcluded.empty()) {
        state.excluded = CanonicalOf(ToForwardSlashes(strExcluded));
        struct stat st {};
        if (::stat(state.excluded.c_str(), &st) == 0) {
            state.bHasExcluded = true;
            state.excludedId = {st.st_dev, st.st_ino};
        }
    }
    // Absolute and canonical, so that the listed paths name the files
    // whatever the current directory is later.
    std::error_code ec;
    const fs::path dir = fs::canonical(fs::path(ToForwardSlashes(strDirectory)), ec);
    if (ec) {
        ++state.report.nUnreadable;
        return state.report;
    }
    if (!state.Interrupted())
        state.Scan(dir);
    return state.report;
}
