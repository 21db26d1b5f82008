#pragma once

#include <string>
#include <string_view>
#include <vector>

// The rules of the camera-raw suffixes editor. The list is kept in the
// settings' form (";.nef;.cr2") and shown as ".nef, .cr2"; one entry is typed
// at a time and the button adds it when it is not in the list and removes it
// when it is.
class CRawSuffixesModel {
public:
    static constexpr const char* LabelAddRemove = "&Add/Remove";
    static constexpr const char* LabelAdd = "&Add suffix";
    static constexpr const char* LabelRemove = "&Remove suffix";

    // An empty entry is valid; otherwise the entry with a '.' put in front
    // when it has none, whose part after that '.' holds none of
    // \ / ; , . : * ? " < > | ' and blank.
    static bool IsValidSuffix(std::string_view strEntry);

    explicit CRawSuffixesModel(std::string strSuffixes);

    const std::string& Suffixes() const { return m_strSuffixes; }
    const std::string& Display() const { return m_strDisplay; }
    const std::string& Entry() const { return m_strEntry; }
    const std::string& ButtonLabel() const { return m_strButton; }
    bool ButtonEnabled() const { return !m_strEntry.empty(); }
    // OK stays disabled until a suffix has been added or removed.
    bool OkEnabled() const { return m_bChanged; }

    // The entry's new text: false (and the entry unchanged) when it is not
    // a valid suffix, so the window puts the old text back.
    bool SetEntry(const std::string& strText);
    // Adds or removes the entry's suffix and empties the entry.
    void AddRemove();

private:
    static std::string Dotted(std::string_view strEntry);
    void Rebuild();

    std::vector<std::string> m_suffixes;
    std::string m_strSuffixes;
    std::string m_strDisplay;
    std::string m_strEntry;
    std::string m_strButton = LabelAddRemove;
    bool m_bChanged = false;
};
