#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text of the preferences file: "[Section]" lines, each followed by its
// "key=value" lines; lines beginning with ';' or '#' are comments. Names
// escape every character other than letters, digits and "@_/-!.*%()" (and
// bytes above 127) with a '\'; values escape line breaks, tabs and '\' as
// "\n", "\r", "\t" and "\\", and a value beginning with a blank or a '"' is
// written between quotes with its quotes escaped.

struct tSettingsSection {
    std::string strName;
    std::vector<std::pair<std::string, std::string>> entries;  // in file order, each key once
};

struct tSettingsFileContents {
    std::vector<tSettingsSection> sections;  // in file order, each name once
    // The first line (counted from 1) that could not be read, and why;
    // the lines that could be read stand.
    std::optional<int> nBadLine;
    std::string strBadReason;
};

// The file's bytes. A UTF-8 byte-order mark and carriage returns before
// line ends are accepted; text that is not UTF-8 is read as Latin-1. A key
// given twice in a section keeps its last value.
tSettingsFileContents ParseSettingsFile(std::string_view bytes);

// The bytes of a file holding the sections.
std::string FormatSettingsFile(const std::vector<tSettingsSection>& sections);

// The most of the preferences file that is read: more is not a file this
// program wrote.
inline constexpr std::size_t kSettingsFileMaxBytes = std::size_t{1} << 20;
