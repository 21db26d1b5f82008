/*
 * Trims, recases, quotes and tests texts byte by byte with fixed ASCII sets, so the result does
 * not depend on the locale and the bytes of multi-byte UTF-8 characters pass through unchanged.
 * The numeric tests trim first and judge only the form of a text, not its range, so a text that
 * passes can still overflow when it is converted.
 */
#include "imagedata/Text.h"

#include <algorithm>

// The result is a view into the caller's characters and must not outlive them.
std::string_view TrimBlanks(std::string_view strText)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = strText.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // A non-blank exists here, so last is at least first: " ab " gives 1 and 2, a length of 2.
    const std::size_t last = strText.find_last_not_of(blanks);
    return strText.substr(first, last - first + 1);
}

std::string ToLowerAscii(std::string_view strText)
{
    std::string result(strText);
    for (char& ch : result)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return result;
}

std::string ToUpperAscii(std::string_view strText)
{
    std::string result(strText);
    for (char& ch : result)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return result;
}

std::optional<std::string> QuoteString(std::string_view strText)
{
    // The explicit length 4 keeps the NUL in the search set; without it the view would stop before
    // it.
    if (strText.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos)
        return std::nullopt;
    std::string result;
    result.reserve(strText.size() + 2);
    result += '"';
    result += strText;
    result += '"';
    return result;
}

std::string StripQuotes(std::string_view strText)
{
    if (strText.size() < 2)
        return {};
    return std::string(strText.substr(1, strText.size() - 2));
}

namespace {

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Digits with an optional leading sign from the allowed signs.
bool IsSignedDigits(std::string_view strText, std::string_view signs)
{
    const std::string_view text = TrimBlanks(strText);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (IsDigit(ch))
            continue;
        if (i == 0 && signs.find(ch) != std::string_view::npos)
            continue;
        return false;
    }
    // An empty or blank text never enters the loop and passes.
    return true;
}

}  // namespace

bool IsIntegerText(std::string_view strText)
{
    return IsSignedDigits(strText, "+-");
}

bool IsUnsignedText(std::string_view strText)
{
    return IsSignedDigits(strText, "+");
}

bool IsRealText(std::string_view strText)
{
    const std::string_view text = TrimBlanks(strText);
    int nDots = 0;
    int nDigits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (IsDigit(ch))
            ++nDigits;
        else if (ch == '.')
            ++nDots;
        else if (!(i == 0 && (ch == '+' || ch == '-')))
            return false;
    }
    // The digit count rejects "", "+" and ".", while "5." and ".5" pass.
    return nDots <= 1 && nDigits > 0;
}
