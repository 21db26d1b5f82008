#include "imagefiles/FITSCard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr std::string_view KeywordChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
constexpr std::string_view Digits = "0123456789";

bool IsBlank(char ch)
{
    return ch == ' ';
}

std::string_view TrimLeft(std::string_view str)
{
    while (!str.empty() && IsBlank(str.front()))
        str.remove_prefix(1);
    return str;
}

std::string_view TrimRight(std::string_view str)
{
    while (!str.empty() && IsBlank(str.back()))
        str.remove_suffix(1);
    return str;
}

std::string_view Trim(std::string_view str)
{
    return TrimRight(TrimLeft(str));
}

// ASCII only: the card texts never depend on the user's locale.
char ToUpper(char ch)
{
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

std::string ToUpper(std::string_view str)
{
    std::string result(str);
    for (char& ch : result)
        ch = ToUpper(ch);
    return result;
}

bool OnlyOf(std::string_view str, std::string_view allowed)
{
    return str.find_first_not_of(allowed) == std::string_view::npos;
}

// The position of the quote that closes a string value opened at nOpen; two
// quotes in a row stand for one quote. npos when the value is not closed.
size_t FindClosingQuote(std::string_view str, size_t nOpen)
{
    for (size_t nPos = nOpen + 1; nPos < str.size(); ++nPos) {
        if (str[nPos] != '\'')
            continue;
        if (nPos + 1 < str.size() && str[nPos + 1] == '\'') {
            ++nPos;  // a doubled quote
            continue;
        }
        return nPos;
    }
    return std::string_view::npos;
}

// The text between the quotes of a string card's value, up to 68 characters,
// never ending in the first half of a doubled quote.
std::string FitQuoted(std::string_view strInner)
{
    constexpr size_t MaxInner = 68;  // quotes in columns 11 and 80
    if (strInner.size() <= MaxInner)
        return std::string(strInner);
    size_t nLen = 0;
    while (nLen < strInner.size()) {
        const size_t nStep = (strInner[nLen] == '\'') ? 2 : 1;
        if (nLen + nStep > MaxInner)
            break;
        nLen += nStep;
    }
    return std::string(strInner.substr(0, nLen));
}

// The value of a string card as written: a well-formed quoted text as it
// stands (cut to fit the card), anything else quoted afresh.
std::string StringValueForCard(std::string_view strValue)
{
    const std::string strCard = ToFITSCardText(strValue);
    if (strCard.size() >= 2 && strCard.front() == '\'' && FindClosingQuote(strCard, 0) == strCard.size() - 1)
        return "'" + FitQuoted(std::string_view(strCard).substr(1, strCard.size() - 2)) + "'";
    return QuoteFITSString(strCard);
}

// True for a FITS number: a sign, digits with at most one point, and an
// exponent (E or D, a sign, digits).
bool IsFITSNumber(std::string_view str)
{
    size_t i = 0;
    if (i < str.size() && (str[i] == '+' || str[i] == '-'))
        ++i;
    size_t nDigits = 0;
    bool bPoint = false;
    for (; i < str.size(); ++i) {
        if (str[i] >= '0' && str[i] <= '9')
            ++nDigits;
        else if (str[i] == '.' && !bPoint)
            bPoint = true;
        else
            break;
    }
    if (nDigits == 0)
        return false;
    if (i < str.size() && (str[i] == 'E' || str[i] == 'D')) {
        ++i;
        if (i < str.size() && (str[i] == '+' || str[i] == '-'))
            ++i;
        const size_t nExponent = i;
        while (i < str.size() && str[i] >= '0' && str[i] <= '9')
            ++i;
        if (i == nExponent)
            return false;
    }
    return i == str.size();
}

std::string RealValueForCard(std::string_view strValue)
{
    std::string str = strValue.empty() ? std::string("0.0") : ToUpper(strValue);
    // Text that is no number is written back as it was read: adding a point
    // to it would only move whatever follows it on the card.
    if (str.find('.') == std::string::npos && IsFITSNumber(str)) {
        // A real without a decimal point gets one after its first character
        // and the digits that follow it: 123 -> 123., -5 -> -5., 1E5 -> 1.E5.
        size_t nPos = 1;
        while (nPos < str.size() && Digits.find(str[nPos]) != std::string_view::npos)
            ++nPos;
        str.insert(std::min(nPos, str.size()), 1, '.');
    }
    return str;
}

void RightJustify(std::string& strLine, std::string_view strValue)
{
    constexpr size_t ValueEnd = 30;  // a fixed-format value ends in column 30
    if (strLine.size() + strValue.size() < ValueEnd)
        strLine.append(ValueEnd - strLine.size() - strValue.size(), ' ');
    strLine.append(strValue);
}

}  // namespace

std::string ToFITSCardText(std::string_view strUtf8)
{
    std::string result;
    result.reserve(strUtf8.size());
    for (size_t nPos = 0; nPos < strUtf8.size();) {
        const auto ch = static_cast<unsigned char>(strUtf8[nPos]);
        if (ch < 0x80) {
            result.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
            ++nPos;
            continue;
        }
        // One '?' for a whole multi-byte character.
        result.push_back('?');
        ++nPos;
        if (ch >= 0xC0)
            while (nPos < strUtf8.size() && (static_cast<unsigned char>(strUtf8[nPos]) & 0xC0) == 0x80)
                ++nPos;
    }
    return result;
}

std::string QuoteFITSString(std::string_view strText)
{
    std::string strInner;
    for (const char ch : ToFITSCardText(strText)) {
        strInner.push_back(ch);
        if (ch == '\'')
            strInner.push_back('\'');
    }
    if (strInner.size() < 8)
        strInner.append(8 - strInner.size(), ' ');
    return "'" + FitQuoted(strInner) + "'";
}

std::string FormatFITSInteger(std::int64_t nValue)
{
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, nValue);
    return std::string(buf, res.ptr);
}

std::string FormatFITSReal(double dValue)
{
    char buf[400];
    const double dAbs = std::fabs(dValue);
    // Six decimals ("%lf") for every value they show faithfully; exponent
    // form beyond, so that no value turns into 0.000000 or a 300-digit text.
    const bool bFixed = !std::isfinite(dValue) || dAbs == 0.0 || (dAbs >= 1e-3 && dAbs < 1e12);
    const auto res = bFixed ? std::to_chars(buf, buf + sizeof buf, dValue, std::chars_format::fixed, 6)
                            : std::to_chars(buf, buf + sizeof buf, dValue, std::chars_format::scientific);
    return ToUpper(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

bool ParseFITSInteger(std::string_view strText, std::int64_t& nValue)
{
    std::string_view str = Trim(strText);
    if (!str.empty() && str.front() == '+')
        str.remove_prefix(1);
    if (str.empty())
        return false;
    std::int64_t n = 0;
    const auto res = std::from_chars(str.data(), str.data() + str.size(), n);
    if (res.ec != std::errc() || res.ptr != str.data() + str.size())
        return false;
    nValue = n;
    return true;
}

bool ParseFITSReal(std::string_view strText, double& dValue)
{
    std::string_view strTrim = Trim(strText);
    if (!strTrim.empty() && strTrim.front() == '+')
        strTrim.remove_prefix(1);
    if (strTrim.empty())
        return false;
    // Only the characters of a number: from_chars would take "inf" and "nan".
    if (!OnlyOf(strTrim, "0123456789+-.eEdD"))
        return false;
    std::string str(strTrim);
    for (char& ch : str)
        if (ch == 'd' || ch == 'D')
            ch = 'E';
    double d = 0.0;
    const auto res = std::from_chars(str.data(), str.data() + str.size(), d);
    if (res.ec != std::errc() || res.ptr != str.data() + str.size() || !std::isfinite(d))
        return false;
    dValue = d;
    return true;
}

CFITSCard::CFITSCard() = default;

CFITSCard::CFITSCard(std::string_view strCardText)
{
    m_bValid = Parse(strCardText);
    // A valued card's comment comes with its "/" and the blanks after it.
    if (m_Keyword.nKind != FITSKindNone && !m_strComment.empty() && m_strComment.front() == '/')
        m_strComment = std::string(TrimLeft(std::string_view(m_strComment).substr(1)));
}

CFITSCard CFITSCard::Integer(int nId, int nIndex, std::int64_t nValue, std::string_view strComment)
{
    return Text(nId, nIndex, FormatFITSInteger(nValue), strComment);
}

CFITSCard CFITSCard::Logical(int nId, int nIndex, bool bValue, std::string_view strComment)
{
    return Text(nId, nIndex, bValue ? "T" : "F", strComment);
}

CFITSCard CFITSCard::Real(int nId, int nIndex, double dValue, std::string_view strComment)
{
    return Text(nId, nIndex, FormatFITSReal(dValue), strComment);
}

CFITSCard CFITSCard::Text(int nId, int nIndex, std::string strValue, std::string_view strComment)
{
    CFITSCard card;
    card.SetKeyword(nId, nIndex, strComment);
    card.m_strValue = std::move(strValue);
    card.ApplyValidityRule();
    return card;
}

CFITSCard CFITSCard::Commentary(int nId, std::string_view strComment)
{
    return Text(nId, -1, std::string(), strComment);
}

void CFITSCard::SetKeyword(int nId, int nIndex, std::string_view strComment)
{
    m_Keyword = FITSKeywordById(nId);
    m_strName = std::string(m_Keyword.strName);
    m_nIndex = nIndex;
    SetComment(strComment);
}

void CFITSCard::SetComment(std::string_view strComment)
{
    if (!strComment.empty() && strComment.front() == '/')
        strComment.remove_prefix(1);
    m_strComment = std::string(strComment);
    if (m_Keyword.nKind == FITSKindNone)
        m_nCommentCol = CommentaryCommentCol;
    else
        m_nCommentCol = std::min<int>(DefaultCommentCol, 79 - static_cast<int>(m_strComment.size()));
}

int CFITSCard::Set(const tFITSKeyword& keyword, std::string_view strName, std::string strValue, int nIndex,
                   std::string_view strComment)
{
    m_Keyword = keyword;
    m_strName = keyword.nId == KwOther ? std::string(strName) : std::string(keyword.strName);
    m_strValue = std::move(strValue);
    m_nIndex = nIndex;
    SetComment(strComment);
    ApplyValidityRule();
    return m_nIndex;
}

void CFITSCard::ApplyValidityRule()
{
    const bool bIndexFits = m_Keyword.bIndexed ? m_nIndex >= 1 : m_nIndex == -1;
    m_bValid = bIndexFits && GetKeywordText().size() <= 8 && (m_nCommentCol > 30 || m_Keyword.nKind == FITSKindNone);
}

bool CFITSCard::ParseKeyword(std::string_view strKeyword)
{
    const std::string_view strText = TrimRight(strKeyword);
    if (strText.size() > 8)
        return false;  // a keyword never takes more than columns 1 to 8
    size_t nDigits = strText.size();
    while (nDigits > 0 && Digits.find(strText[nDigits - 1]) != std::string_view::npos)
        --nDigits;
    const std::string_view strBase = strText.substr(0, nDigits);
    const std::string_view strIndex = strText.substr(nDigits);
    if (!OnlyOf(strBase, KeywordChars))
        return false;

    int nRow = FITSOtherRow;
    for (int n = 0; n < FITSKnownKeywords; ++n)
        if (FITSKeywordTable[n].strName == strBase) {
            nRow = n;
            break;
        }
    tFITSKeyword keyword = FITSKeywordTable[nRow];
    std::string_view strName = keyword.strName;
    int nIndex = -1;
    if (nRow == FITSOtherRow && !strIndex.empty() && strIndex.front() == '0') {
        // An unknown keyword such as FOO0012 keeps its digits as part of its
        // name: as an index they would be written back as FOO12.
        strName = strText;
    } else if (!strIndex.empty()) {
        if (strBase == "NAXIS")
            keyword = FITSKeywordById(KwNAxisN);
        if (!keyword.bIndexed && keyword.nId != KwOther)
            return false;
        const auto res = std::from_chars(strIndex.data(), strIndex.data() + strIndex.size(), nIndex);
        if (res.ec != std::errc())
            return false;
        keyword.bIndexed = true;
        if (nRow == FITSOtherRow)
            strName = strBase;
    } else {
        if (keyword.bIndexed)
            nIndex = 1;  // CDELT alone reads as CDELT1
        if (nRow == FITSOtherRow)
            strName = strBase;
    }
    m_Keyword = keyword;
    m_strName = std::string(strName);
    m_nIndex = nIndex;
    return true;
}

bool CFITSCard::Parse(std::string_view strCardText)
{
    // Work on exactly 80 printable characters.
    std::string strLine = ToFITSCardText(strCardText.substr(0, std::min<size_t>(strCardText.size(), CardLength)));
    strLine.resize(CardLength, ' ');
    const std::string_view line(strLine);

    if (!ParseKeyword(ToUpper(line.substr(0, 8))))
        return false;

    const bool bHasEquals = line.substr(8, 2) == "= ";
    if (m_Keyword.nId == KwOther && bHasEquals) {
        const std::string_view strField = TrimLeft(line.substr(10));
        if (strField.empty() || strField.front() == '\'') {
            m_Keyword.nKind = FITSKindString;
        } else {
            const std::string_view strValue = strField.substr(0, strField.find_first_of("/ "));
            if (strValue.size() == 1 && std::string_view("TFtf").find(strValue[0]) != std::string_view::npos)
                m_Keyword.nKind = FITSKindLogical;
            else if (OnlyOf(strValue, "0123456789-+"))
                m_Keyword.nKind = FITSKindInteger;
            else if (OnlyOf(strValue, ".0123456789-+eE"))
                m_Keyword.nKind = FITSKindReal;
            else
                m_Keyword.nKind = FITSKindString;
        }
    }

    m_strValue.clear();
    m_strComment.clear();
    m_bUndefined = false;

    // An undefined value: nothing but blanks after "= ", or only a comment.
    // The comment keeps the column of its "/".
    if (bHasEquals && m_Keyword.nKind != FITSKindNone) {
        const size_t nFirst = line.find_first_not_of(' ', 10);
        if (nFirst == std::string_view::npos || line[nFirst] == '/') {
            m_bUndefined = true;
            m_nCommentCol = DefaultCommentCol;
            if (nFirst != std::string_view::npos) {
                m_strComment = std::string(TrimRight(line.substr(nFirst)));
                m_nCommentCol = static_cast<int>(nFirst);
            }
            return true;
        }
    }

    switch (m_Keyword.nKind) {
    case FITSKindNone: {
        const size_t nFrom = (line.substr(8, 2) == "  ") ? 10 : 8;
        const size_t nFirst = line.find_first_not_of(' ', nFrom);
        m_nCommentCol = static_cast<int>(nFirst == std::string_view::npos ? nFrom : nFirst);
        if (nFirst != std::string_view::npos)
            m_strComment = std::string(TrimRight(line.substr(nFirst)));
        return true;
    }
    case FITSKindInteger:
    case FITSKindReal:
    case FITSKindLogical: {
        if (!bHasEquals)
            return false;
        const size_t nStart = line.find_first_not_of(' ', 10);
        size_t nEnd = line.find_first_of("/ ", nStart);
        if (nEnd == std::string_view::npos)
            nEnd = line.size();  // the value fills the card to column 80
        m_strValue = ToUpper(TrimRight(line.substr(nStart, nEnd - nStart)));
        m_strComment = std::string(Trim(line.substr(nEnd)));
        // The comment keeps the column where it stands, which need not be
        // right after the value: values are written right-justified, so a
        // column counted from the value's end would move at every save.
        const size_t nComment = line.find_first_not_of(' ', nEnd);
        m_nCommentCol = static_cast<int>(nComment == std::string_view::npos ? nEnd + 1 : nComment);
        if (m_strComment.empty() && m_nCommentCol < DefaultCommentCol)
            m_nCommentCol = DefaultCommentCol;
        return true;
    }
    case FITSKindString: {
        if (!bHasEquals)
            return false;
        const size_t nOpen = line.find_first_not_of(' ', 10);
        if (nOpen == std::string_view::npos || line[nOpen] != '\'')
            return false;
        const size_t nClose = FindClosingQuote(line, nOpen);
        if (nClose == std::string_view::npos)
            return false;
        m_strValue = std::string(line.substr(nOpen, nClose - nOpen + 1));
        m_strComment = std::string(Trim(line.substr(nClose + 1)));
        const size_t nNext = line.find_first_not_of(' ', nClose + 1);
        m_nCommentCol = static_cast<int>(nNext == std::string_view::npos ? line.size() : nNext);
        if (m_strComment.empty())
            m_nCommentCol = DefaultCommentCol;
        return true;
    }
    default:
        return false;  // an unknown keyword without "= "
    }
}

std::string CFITSCard::GetKeywordText() const
{
    if (m_Keyword.bIndexed)
        return m_strName + FormatFITSInteger(m_nIndex);
    return m_strName;
}

std::string CFITSCard::GetStringValue() const
{
    if (m_strValue.size() < 2)
        return {};
    const std::string_view strInner = Trim(std::string_view(m_strValue).substr(1, m_strValue.size() - 2));
    std::string result;
    for (size_t nPos = 0; nPos < strInner.size(); ++nPos) {
        result.push_back(strInner[nPos]);
        if (strInner[nPos] == '\'' && nPos + 1 < strInner.size() && strInner[nPos + 1] == '\'')
            ++nPos;
    }
    return result;
}

bool CFITSCard::IsBlankString() const
{
    if (m_Keyword.nKind != FITSKindString)
        return false;
    return m_strValue.size() <= 2 || m_strValue[1] == ' ';
}

bool CFITSCard::GetInteger(std::int64_t& nValue) const
{
    return ParseFITSInteger(m_strValue, nValue);
}

bool CFITSCard::GetReal(double& dValue) const
{
    return ParseFITSReal(m_strValue, dValue);
}

std::string CFITSCard::Format() const
{
    std::string strLine = ToFITSCardText(GetKeywordText());
    if (strLine.size() < 8)
        strLine.append(8 - strLine.size(), ' ');

    const bool bCommentary = m_Keyword.nKind == FITSKindNone;
    if (bCommentary) {
        strLine += "  ";
    } else if (m_bUndefined) {
        strLine += "= ";  // the value field stays blank
    } else {
        strLine += "= ";
        switch (m_Keyword.nKind) {
        case FITSKindString:
            strLine += StringValueForCard(m_strValue);
            break;
        case FITSKindReal:
            RightJustify(strLine, ToFITSCardText(RealValueForCard(m_strValue)));
            break;
        default:
            RightJustify(strLine, ToFITSCardText(m_strValue));
            break;
        }
    }

    if (!m_strComment.empty() && strLine.size() < CardLength) {
        // A "/" needs a character of comment after it on the card, or the
        // comment would be lost when the card is read again.
        const size_t nCol = std::min<size_t>(static_cast<size_t>(std::max(0, m_nCommentCol)),
                                             bCommentary ? CardLength - 1 : CardLength - 2);
        std::string strComment;
        if (strLine.size() < nCol)
            strComment.append(nCol - strLine.size(), ' ');
        else if (!bCommentary && strLine.size() > nCol)
            strComment += ' ';  // the value ran past the comment's column: keep them apart
        if (!bCommentary)
            strComment += '/';
        // A comment that a long value leaves no room for is not written: a
        // "/" alone would read back as no comment.
        if (strLine.size() + strComment.size() < CardLength)
            strLine += strComment + ToFITSCardText(m_strComment);
    }
    strLine.resize(CardLength, ' ');
    return strLine;
}
