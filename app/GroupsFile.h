#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The groups file: which saved images belong to which group, kept between
// runs. Text lines "Group: %d %s" (state 1 active or 2 archived, then the
// name), each followed by the group's lines "Image: " and a path; '#' starts
// a comment line; any other line, an empty one included, is corrupt.

enum tGroupState : int {
    GroupSession = 0,
    GroupActive = 1,
    GroupArchived = 2,
};

struct tGroupsFileGroup {
    int nState = GroupActive;
    std::string strName;
};

struct tGroupsFileImage {
    // Index into the file's groups; -1 for images listed before the first
    // group line (they join the flat-field group).
    int nGroup = -1;
    std::string strPath;
};

struct tGroupsFileContents {
    std::vector<tGroupsFileGroup> groups;
    std::vector<tGroupsFileImage> images;
    // The line (counted from 0) where reading stopped at a corrupt line;
    // what came before it stands.
    std::optional<int> nCorruptLine;
};

// Reads the file's bytes. A UTF-8 byte-order mark and carriage returns
// before line ends are accepted.
tGroupsFileContents ParseGroupsFile(std::string_view bytes);

// The text of the message shown for a corrupt line (nLine counted from 0;
// the message counts from 1).
std::string GroupsFileCorruptMessage(int nLine);

// The bytes of a groups file. Groups are written in order, with their state
// raised to at least 1; names and paths holding a line break cannot be
// written and are left out (a group without a name line cannot stand, so it
// is left out whole).
std::string FormatGroupsFile(const std::vector<tGroupsFileGroup>& groups,
                             const std::vector<std::vector<std::string>>& groupPaths);

// True when a text can stand on one line of the file.
bool FitsOnOneLine(std::string_view str);

// Where the groups file lives: the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share) under "QuenMark", created when missing. Empty when there
// is no such folder; the program then keeps its groups for the run only.
std::string GroupsFilePath();
