#pragma once

#include "imagefiles/FITSKeyword.h"

#include <cstdint>
#include <string>
#include <string_view>

// One 80-column FITS header card: its keyword (a copy of the keyword table's
// entry), the index of an indexed keyword, the value exactly as written in the
// card, the comment and the column at which the comment starts.
//
// Texts are UTF-8 in memory; a card written to a file holds printable ASCII
// only (anything else becomes '?'). Numbers are formatted and parsed without
// the user's locale.
class CFITSCard {
public:
    inline static constexpr int CardLength = 80;
    inline static constexpr int DefaultCommentCol = 31;     // "/" in column 32
    inline static constexpr int CommentaryCommentCol = 10;  // text from column 11

    // An empty card of the "other" keyword, not valid until Set or SetKeyword.
    CFITSCard();
    // Parses a line of up to 80 characters; IsValid tells whether it parsed.
    explicit CFITSCard(std::string_view strCardText);

    // Cards built from a value; valid by the validity rule (index fits the
    // keyword, and the comment leaves room for the value or the card has none).
    static CFITSCard Integer(int nId, int nIndex, std::int64_t nValue, std::string_view strComment = {});
    static CFITSCard Logical(int nId, int nIndex, bool bValue, std::string_view strComment = {});
    static CFITSCard Real(int nId, int nIndex, double dValue, std::string_view strComment = {});
    // The value text is taken as it stands: string values come already quoted
    // (QuoteFITSString); commentary cards pass an empty value.
    static CFITSCard Text(int nId, int nIndex, std::string strValue, std::string_view strComment = {});
    static CFITSCard Commentary(int nId, std::string_view strComment);

    // Takes the table entry of the id, the index and the comment.
    void SetKeyword(int nId, int nIndex, std::string_view strComment);
    // Stores the comment (without a leading "/") and places it: column 10 for
    // commentary cards, otherwise 79 minus its length but at most 31.
    void SetComment(std::string_view strComment);
    // Sets keyword, name (for the "other" entry), value text, index and
    // comment, then applies the validity rule; returns the index.
    int Set(const tFITSKeyword& keyword, std::string_view strName, std::string strValue, int nIndex,
            std::string_view strComment);
    // Checks a keyword text (trailing blanks ignored, no upper-casing) and on
    // success takes its keyword entry and index.
    bool ParseKeyword(std::string_view strKeyword);

    // A value text makes the card's value defined.
    void SetValueText(std::string strValue)
    {
        m_strValue = std::move(strValue);
        m_bUndefined = false;
    }
    // Stores a commentary text as it stands (a leading "/" is kept).
    void SetCommentText(std::string_view strText) { m_strComment = std::string(strText); }
    // Moves the comment to another column (the header editor keeps a card's
    // column when it changes the comment).
    void SetCommentCol(int nCol) { m_nCommentCol = nCol; }

    bool IsValid() const { return m_bValid; }
    // A valued keyword whose value field is blank ("KEY     =" with at most a
    // comment): read and written with the value field left blank.
    bool IsUndefined() const { return m_bUndefined; }
    int Id() const { return m_Keyword.nId; }
    int Kind() const { return m_Keyword.nKind; }
    int Index() const { return m_nIndex; }
    const tFITSKeyword& Keyword() const { return m_Keyword; }
    const std::string& Name() const { return m_strName; }
    const std::string& ValueText() const { return m_strValue; }
    const std::string& Comment() const { return m_strComment; }
    int CommentCol() const { return m_nCommentCol; }

    // The keyword as written: the name, with the index behind an indexed one.
    std::string GetKeywordText() const;
    // The text between the quotes, blanks trimmed at both ends, doubled
    // quotes turned back into one.
    std::string GetStringValue() const;
    // A string card whose text between the quotes is empty or begins with a blank.
    bool IsBlankString() const;
    // The value as a number; false when the text is not one (or not finite).
    bool GetInteger(std::int64_t& nValue) const;
    bool GetReal(double& dValue) const;

    // The card as the 80 characters written to a file.
    std::string Format() const;

private:
    bool Parse(std::string_view strCardText);
    void ApplyValidityRule();

    tFITSKeyword m_Keyword = FITSKeywordTable[FITSOtherRow];
    std::string m_strName;  // the table's name, or the text read for an "other" keyword
    bool m_bValid = false;
    bool m_bUndefined = false;
    int m_nIndex = -1;
    std::string m_strValue;
    std::string m_strComment;
    int m_nCommentCol = DefaultCommentCol;
};

// Quotes a text for a string card: printable ASCII only, quotes doubled,
// padded with blanks to at least 8 characters and cut so that the quoted
// value fits a card (at most 68 characters between the quotes).
std::string QuoteFITSString(std::string_view strText);

// "%d" and "%lf" of the C locale, whatever the user's locale. A real too large
// or too small for six decimals is written in exponent form so that its value
// survives.
std::string FormatFITSInteger(std::int64_t nValue);
std::string FormatFITSReal(double dValue);

// Parses a whole text (blanks around it allowed) as an integer or as a finite
// real; FITS exponents with D are accepted.
bool ParseFITSInteger(std::string_view strText, std::int64_t& nValue);
bool ParseFITSReal(std::string_view strText, double& dValue);

// A UTF-8 text as card characters: every character outside printable ASCII
// becomes one '?'.
std::string ToFITSCardText(std::string_view strUtf8);
