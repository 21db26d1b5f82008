/*
 * Keeps the suffixes as a vector and derives the settings text and the display text from it.
 * SetEntry checks the typed text and picks the button label; AddRemove then toggles that suffix in
 * the vector, calls Rebuild and empties the entry. Entries are compared in their dotted form, so
 * "nef" and ".nef" are the same suffix.
 */
#include "imagefiles/dialogs/RawSuffixesModel.h"

#include "imagedata/FileTypes.h"

#include <algorithm>

bool CRawSuffixesModel::IsValidSuffix(std::string_view strEntry)
{
    if (strEntry.empty())
        return true;
    const std::string strDotted = Dotted(strEntry);
    // The search starts after the leading '.', so "nef" passes as ".nef" while "tar.gz" fails on
    // its second dot.
    return strDotted.find_first_of("\\/;,.:*?\"<>|' ", 1) == std::string::npos;
}

std::string CRawSuffixesModel::Dotted(std::string_view strEntry)
{
    if (!strEntry.empty() && strEntry.front() == '.')
        return std::string(strEntry);
    return "." + std::string(strEntry);
}

CRawSuffixesModel::CRawSuffixesModel(std::string strSuffixes) : m_suffixes(SplitSuffixList(strSuffixes))
{
    Rebuild();
}

void CRawSuffixesModel::Rebuild()
{
    m_strSuffixes.clear();
    m_strDisplay.clear();
    for (const std::string& strSuffix : m_suffixes) {
        // Each suffix brings its own ';', so the settings text starts with one, while the display
        // text has ", " only between items.
        m_strSuffixes += ";" + strSuffix;
        if (!m_strDisplay.empty())
            m_strDisplay += ", ";
        m_strDisplay += strSuffix;
    }
}

bool CRawSuffixesModel::SetEntry(const std::string& strText)
{
    if (!IsValidSuffix(strText))
        return false;
    m_strEntry = strText;
    if (m_strEntry.empty()) {
        m_strButton = LabelAddRemove;
        return true;
    }
    const std::string strDotted = Dotted(m_strEntry);
    const bool bListed = std::find(m_suffixes.begin(), m_suffixes.end(), strDotted) != m_suffixes.end();
    m_strButton = bListed ? LabelRemove : LabelAdd;
    return true;
}

void CRawSuffixesModel::AddRemove()
{
    if (m_strEntry.empty() || !IsValidSuffix(m_strEntry))
        return;
    const std::string strDotted = Dotted(m_strEntry);
    const auto it = std::find(m_suffixes.begin(), m_suffixes.end(), strDotted);
    if (it == m_suffixes.end())
        m_suffixes.push_back(strDotted);
    else
        m_suffixes.erase(it);
    Rebuild();
    // Stays set even if a later step undoes the change, such as adding a suffix and removing it
    // again.
    m_bChanged = true;
    m_strEntry.clear();
    m_strButton = LabelAddRemove;
}
