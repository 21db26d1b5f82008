#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers as scripts write them: an optional '+' or '-', then digits with at
// most one '.', which may stand first or last; no exponent. Reading and
// writing never depend on the locale.

// True when the text has that form (at least one digit).
bool IsScriptNumberText(std::string_view strText);

// The value of a number text, or nothing when the text is not one.
std::optional<double> ParseScriptNumber(std::string_view strText);

// The shortest fixed-notation text that reads back as exactly the value
// ("0.00001", never "1e-05"). Infinities and NaN have no script form and
// give an empty text.
std::string FormatScriptNumber(double dValue);

// The value with exactly nDecimals digits after the '.', as C's "%.*f" would
// write it in the "C" locale.
std::string FormatFixed(double dValue, int nDecimals);

// The value as C's "%g" would write it in the "C" locale.
std::string FormatGeneral(double dValue);
