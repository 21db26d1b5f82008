/*
 * Converts between script number texts and doubles with std::from_chars and std::to_chars, which
 * ignore the locale. Parsing first checks the whole text against the script form, then converts
 * the part without its sign. The formatting functions write to a local buffer and give an empty
 * text if it does not fit.
 */
#include "scripts/ScriptNumbers.h"

#include <charconv>
#include <cmath>

bool IsScriptNumberText(std::string_view strText)
{
    bool bDigit = false;
    bool bDot = false;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const char c = strText[i];
        if (c >= '0' && c <= '9')
            bDigit = true;
        else if (c == '.' && !bDot)
            bDot = true;
        else if ((c == '+' || c == '-') && i == 0)
            continue;
        else
            return false;
    }
    // A text such as "+." passes the loop but holds no digit.
    return bDigit;
}

std::optional<double> ParseScriptNumber(std::string_view strText)
{
    if (!IsScriptNumberText(strText))
        return std::nullopt;
    bool bNegative = false;
    // from_chars does not accept a '+', so the sign is taken off here and applied at the end.
    if (strText.front() == '+' || strText.front() == '-') {
        bNegative = strText.front() == '-';
        strText.remove_prefix(1);
    }
    double dValue = 0.0;
    const auto res = std::from_chars(strText.data(), strText.data() + strText.size(), dValue, std::chars_format::fixed);
    // A value beyond the range of a double is still a number: one whose
    // whole part overflows is infinite, one that underflows is 0.
    if (res.ec == std::errc::result_out_of_range) {
        // Leading zeros do not count: "00.0…01" underflows to 0, while a 1 with 400 zeros is
        // infinite.
        const bool bWhole = strText.substr(0, strText.find('.')).find_first_not_of('0') != std::string_view::npos;
        dValue = bWhole ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc() || res.ptr != strText.data() + strText.size()) {
        return std::nullopt;
    }
    return bNegative ? -dValue : dValue;
}

std::string FormatScriptNumber(double dValue)
{
    if (!std::isfinite(dValue))
        return {};
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, dValue, std::chars_format::fixed);
    if (res.ec != std::errc())
        return {};
    return std::string(buf, res.ptr);
}

std::string FormatFixed(double dValue, int nDecimals)
{
    // Many decimals on a huge value can exceed this.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, dValue, std::chars_format::fixed, nDecimals);
    if (res.ec != std::errc())
        return {};
    return std::string(buf, res.ptr);
}

std::string FormatGeneral(double dValue)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, dValue, std::chars_format::general, 6);
    if (res.ec != std::errc())
        return {};
    return std::string(buf, res.ptr);
}
