/*
 * Converts the text of the preferences file to sections of key and value pairs, and back.
 * ParseSettingsFile settles the encoding of the whole text first, then takes it line by line and
 * hands what it reads to a CBuilder, which merges repeated sections and keys. FormatSettingsFile
 * writes the lines in the form that the parser accepts. EscapeName and UnescapeName, like
 * EscapeValue and UnescapeValue, are opposites, so a change to one side needs the matching change
 * to the other.
 */
#include "app/SettingsFile.h"

#include <unordered_map>

namespace {

// Line breaks are not blanks here: a '\r' inside a line is ordinary text, and '\n' has already
// ended the line.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Reads the number of continuation bytes from the lead byte, then checks that those bytes have the
// form 10xxxxxx. Empty text passes. The lead bytes 0xC0 and 0xC1 are refused because they could
// only encode values below 0x80 in two bytes.
bool IsUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        // i + n is the index of the sequence's last byte. With 3 bytes in all, a two-byte lead at
        // index 2 gives 2 + 1 >= 3, a cut-off sequence; the loop below relies on this test to stay
        // inside the text.
        if (i + n >= s.size() && n > 0)
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// A Latin-1 byte is its own code point, so those from 0x80 up become two bytes: 0xE9 gives 0xC0 |
// 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string Latin1ToUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A name as written, its '\' escapes removed.
std::string UnescapeName(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Steps over the '\' so that the character after it is copied as it is, even another '\'.
        // A '\' at the very end is dropped.
        if (s[i] == '\\' && ++i == s.size())
            break;
        out.push_back(s[i]);
    }
    return out;
}

// Escaping ']' and '=' is what lets the parser find the true end of a name, and escaping ';', '#'
// and '[' keeps a key from being taken for a comment or a section. Bytes above 127 stay bare so
// that UTF-8 sequences remain whole.
std::string EscapeName(std::string_view s)
{
    static constexpr std::string_view kSafe = "@_/-!.*%()";
    std::string out;
    out.reserve(s.size() + 4);
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        const bool bAlnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!bAlnum && c < 0x80 && kSafe.find(ch) == std::string_view::npos)
            out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

// A '"' matters only when the value begins with one: then the unescaped quotes are all dropped, so
// "a"b gives ab. In a value that begins otherwise, such as a"b, quotes are plain text.
std::string UnescapeValue(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const bool bQuoted = !s.empty() && s[0] == '"';
    if (bQuoted)
        ++i;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            if (++i == s.size())
                break;  // a '\' at the end stands for nothing
            switch (s[i]) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '"':
                out.push_back('"');
                break;
            default:
                out.push_back(s[i]);
                break;  // any other character stands for itself
            }
        } else if (c != '"' || !bQuoted) {
            out.push_back(c);
        }
    }
    return out;
}

// Quotes protect the start of the value: the parser skips blanks after '=' and takes a first '"'
// as an opening quote. A blank followed by a"b is therefore written as " a\"b". Blanks at the end
// need no quotes, since the parser keeps them.
std::string EscapeValue(std::string_view s)
{
    if (s.empty())
        return {};
    const bool bQuote = IsBlank(s[0]) || s[0] == '\n' || s[0] == '\r' || s[0] == '"';
    std::string out;
    out.reserve(s.size() + 2);
    if (bQuote)
        out.push_back('"');
    for (const char c : s) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            if (bQuote)
                out += "\\\"";
            else
                out.push_back(c);
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    if (bQuote)
        out.push_back('"');
    return out;
}

// Where an unescaped character of the set first stands; npos when none,
// and at a '\' that ends the text.
std::size_t FindUnescaped(std::string_view s, std::size_t nFrom, bool (*pStop)(char))
{
    for (std::size_t i = nFrom; i < s.size(); ++i) {
        if (s[i] == '\\') {
            if (++i == s.size())
                return std::string_view::npos;
            // The character after a '\' is passed over without being tested.
            continue;
        }
        if (pStop(s[i]))
            return i;
    }
    return std::string_view::npos;
}

// Keeps sections and entries in the order first seen, with hash maps to find repeats quickly. The
// maps hold indexes, not pointers, because the vectors move their elements as they grow. The
// contents are held by reference and must outlive the builder.
class CBuilder {
public:
    explicit CBuilder(tSettingsFileContents& contents) : m_contents(contents) {}

    // A name seen before makes its first section current again, so later entries join the earlier
    // ones.
    void Section(std::string strName)
    {
        // The name is copied into the map here, which leaves strName whole for the move below.
        auto [it, bNew] = m_sectionIndex.try_emplace(strName, m_contents.sections.size());
        if (bNew) {
            m_contents.sections.push_back({std::move(strName), {}});
            m_keyIndex.emplace_back();
        }
        m_nCurrent = it->second;
    }

    // A repeated key keeps its first place and takes the new value: a=1, b=2, a=3 ends as a=3,
    // b=2.
    void Entry(std::string strKey, std::string strValue)
    {
        // Entries before the first section line go to a section with an empty name.
        if (m_nCurrent == kNone)
            Section({});
        auto& entries = m_contents.sections[m_nCurrent].entries;
        auto [it, bNew] = m_keyIndex[m_nCurrent].try_emplace(strKey, entries.size());
        if (bNew)
            entries.emplace_back(std::move(strKey), std::move(strValue));
        else
            entries[it->second].second = std::move(strValue);
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    tSettingsFileContents& m_contents;
    std::unordered_map<std::string, std::size_t> m_sectionIndex;
    // Runs parallel to m_contents.sections: element n maps the keys of section n to their places
    // in its entries. Both must grow together, as in Section.
    std::vector<std::unordered_map<std::string, std::size_t>> m_keyIndex;
    std::size_t m_nCurrent = kNone;
};

}  // namespace

tSettingsFileContents ParseSettingsFile(std::string_view bytes)
{
    tSettingsFileContents contents;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // Declared outside the if because bytes may view it until the parse ends.
    std::string converted;
    // The choice covers the whole text: one invalid sequence makes all of it Latin-1.
    if (!IsUtf8(bytes)) {
        converted = Latin1ToUtf8(bytes);
        bytes = converted;
    }
    CBuilder builder(contents);
    // Keeps the first bad line; later ones are skipped without being recorded.
    auto bad = [&contents](int nLine, const char* pszWhy) {
        if (!contents.nBadLine) {
            contents.nBadLine = nLine;
            contents.strBadReason = pszWhy;
        }
    };
    int nLine = 0;
    for (std::size_t nAt = 0; nAt < bytes.size();) {
        // Counted before anything is skipped, so blank and comment lines count too and the number
        // matches a text editor's.
        ++nLine;
        std::size_t nEnd = bytes.find('\n', nAt);
        if (nEnd == std::string_view::npos)
            nEnd = bytes.size();
        std::string_view line = bytes.substr(nAt, nEnd - nAt);
        // When the last line has no '\n', this goes one past the size, which ends the loop.
        nAt = nEnd + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t i = 0;
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        line.remove_prefix(i);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        // Comes after the comment test, so a NUL inside a comment is not reported.
        if (line.find('\0') != std::string_view::npos) {
            bad(nLine, "a NUL character");
            continue;
        }
        if (line[0] == '[') {
            // The search starts at 1, past the '['. Text after the closing ']' is ignored.
            const std::size_t nClose = FindUnescaped(line, 1, [](char c) { return c == ']'; });
            if (nClose == std::string_view::npos) {
                bad(nLine, "a section name without its ']'");
                continue;
            }
            std::string strName = UnescapeName(line.substr(1, nClose - 1));
            if (strName.empty()) {
                bad(nLine, "an empty section name");
                continue;
            }
            builder.Section(std::move(strName));
            continue;
        }
        // The key runs to the first '=' that is not escaped; blanks before
        // it are not part of it (blanks inside it may be written as they are).
        const std::size_t nEq = FindUnescaped(line, 0, [](char c) { return c == '='; });
        if (nEq == std::string_view::npos) {
            bad(nLine, "a line without '='");
            continue;
        }
        std::size_t nKeyEnd = nEq;
        while (nKeyEnd > 0 && IsBlank(line[nKeyEnd - 1]) && (nKeyEnd < 2 || line[nKeyEnd - 2] != '\\'))
            --nKeyEnd;
        std::string strKey = UnescapeName(line.substr(0, nKeyEnd));
        if (strKey.empty()) {
            bad(nLine, "an empty key");
            continue;
        }
        std::size_t nValue = nEq + 1;
        // Blanks before the value go; blanks after it stay part of it.
        while (nValue < line.size() && IsBlank(line[nValue]))
            ++nValue;
        builder.Entry(std::move(strKey), UnescapeValue(line.substr(nValue)));
    }
    return contents;
}

std::string FormatSettingsFile(const std::vector<tSettingsSection>& sections)
{
    std::string out;
    // Entries outside every section come first, where they can be read back.
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (const tSettingsSection& section : sections) {
            // The first pass takes sections without a name, the second the named ones. A named
            // section without entries gets no line, so it does not come back when read.
            if (section.strName.empty() != (nPass == 0) || (nPass == 1 && section.entries.empty()))
                continue;
            if (nPass == 1)
                out += "[" + EscapeName(section.strName) + "]\n";
            // Entries with an empty key are left out, as the parser would report such a line as
            // bad.
            for (const auto& [strKey, strValue] : section.entries)
                if (!strKey.empty())
                    out += EscapeName(strKey) + "=" + EscapeValue(strValue) + "\n";
        }
    }
    // A first name that begins like a byte-order mark would lose it when read
    // back: a mark of its own goes first then.
    if (out.compare(0, 3, "\xEF\xBB\xBF") == 0)
        out.insert(0, "\xEF\xBB\xBF");
    return out;
}
