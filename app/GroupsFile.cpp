/*
 * Translates between the text of the groups file and lists of groups and images, and works out
 * where that file lives. Parsing walks the text line by line and ties each image to the latest
 * group by index; formatting takes the paths as one list per group and writes them under its line.
 * Neither opens the file: the caller moves the bytes.
 */
#include "app/GroupsFile.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the same characters, so callers copy it into a string before the text
// goes away.
std::string_view Trim(std::string_view str)
{
    while (!str.empty() && IsSpace(str.front()))
        str.remove_prefix(1);
    while (!str.empty() && IsSpace(str.back()))
        str.remove_suffix(1);
    return str;
}

}  // namespace

tGroupsFileContents ParseGroupsFile(std::string_view bytes)
{
    tGroupsFileContents contents;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    int nLine = 0;
    while (!bytes.empty()) {
        const size_t nEnd = bytes.find('\n');
        std::string_view line = bytes.substr(0, nEnd);
        // A last line without a line end is still read, and a final line end does not produce an
        // extra empty line, which would count as corrupt.
        bytes.remove_prefix(nEnd == std::string_view::npos ? bytes.size() : nEnd + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (line.substr(0, 6) == "Group:") {
            // The state is the one character at position 7 ("Group: 1 Name");
            // anything but 1 or 2 there reads as archived.
            const int nDigit = line.size() > 7 && line[7] >= '0' && line[7] <= '9' ? line[7] - '0' : 0;
            tGroupsFileGroup group;
            group.nState = nDigit == 1 || nDigit == 2 ? nDigit : GroupArchived;
            // "Group: 1 Birds" has its state at position 7, so the name is taken from 8 on and
            // trimmed to "Birds". A bare "Group:" passes the length checks as an archived group
            // with an empty name.
            group.strName = std::string(Trim(line.size() > 8 ? line.substr(8) : std::string_view()));
            contents.groups.push_back(std::move(group));
        } else if (line.substr(0, 6) == "Image:") {
            // The cast comes before the subtraction, so with no group read yet the index is -1 and
            // not a huge unsigned number.
            contents.images.push_back(
                {static_cast<int>(contents.groups.size()) - 1, std::string(Trim(line.substr(6)))});
        } else if (!line.empty() && line.front() == '#') {
            // a comment
        } else {
            contents.nCorruptLine = nLine;
            break;
        }
        ++nLine;
    }
    return contents;
}

std::string GroupsFileCorruptMessage(int nLine)
{
    // Lines are counted from 1 for the reader, as editors count them.
    return "QuenMark.ini file corrupted at line " + std::to_string(nLine + 1);
}

bool FitsOnOneLine(std::string_view str)
{
    return str.find_first_of("\r\n") == std::string_view::npos;
}

std::string FormatGroupsFile(const std::vector<tGroupsFileGroup>& groups,
                             const std::vector<std::vector<std::string>>& groupPaths)
{
    std::string bytes;
    for (size_t i = 0; i < groups.size(); ++i) {
        const tGroupsFileGroup& group = groups[i];
        // Skips the paths together with the name; written alone, they would be read back as images
        // of the preceding group.
        if (!FitsOnOneLine(group.strName))
            continue;
        const int nState = group.nState < GroupActive ? GroupActive : group.nState;
        bytes += "Group: " + std::to_string(nState) + " " + group.strName + "\n";
        // groupPaths runs parallel to groups and may be shorter; a group beyond its end is written
        // without images.
        if (i < groupPaths.size()) {
            for (const std::string& strPath : groupPaths[i]) {
                if (FitsOnOneLine(strPath))
                    bytes += "Image: " + strPath + "\n";
            }
        }
    }
    return bytes;
}

std::string GroupsFilePath()
{
    namespace fs = std::filesystem;
    fs::path folder;
    // Only an absolute path counts. A relative or empty XDG_DATA_HOME falls through to HOME, and
    // if that is not absolute either, there is no path.
    if (const char* pszData = std::getenv("XDG_DATA_HOME"); pszData != nullptr && pszData[0] == '/') {
        folder = pszData;
    } else if (const char* pszHome = std::getenv("HOME"); pszHome != nullptr && pszHome[0] == '/') {
        folder = fs::path(pszHome) / ".local" / "share";
    } else {
        return {};
    }
    folder /= "QuenMark";
    std::error_code ec;
    // The error code keeps this from throwing; its value is not looked at, because the folder test
    // below decides, whether the folder was just made or already there.
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return {};
    return (folder / "QuenMark.ini").string();
}
