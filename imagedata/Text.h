#pragma once

#include <optional>
#include <string>
#include <string_view>

// Texts: trimming, ASCII case, quoting for scripts, and tests of numeric
// texts. Texts are UTF-8.

// The text with blanks (spaces, tabs, line ends) removed at both ends.
std::string_view TrimBlanks(std::string_view strText);

// ASCII lower and upper case of a text; other bytes are kept.
std::string ToLowerAscii(std::string_view strText);
std::string ToUpperAscii(std::string_view strText);

// The text between double quotes, or nothing when the text cannot be
// quoted safely: it holds a '"' (which would end the quoted text early) or
// a line break or NUL (which would split a script line).
std::optional<std::string> QuoteString(std::string_view strText);

// The text without its first and last character (the quotes); empty for a
// text shorter than two characters.
std::string StripQuotes(std::string_view strText);

// Numeric text tests on the trimmed text. An integer has digits with an
// optional leading sign; an unsigned text an optional leading '+'; a real
// text at least one digit, at most one '.' and an optional leading sign (no
// exponent). The empty text counts as integer and unsigned, not as real.
bool IsIntegerText(std::string_view strText);
bool IsUnsignedText(std::string_view strText);
bool IsRealText(std::string_view strText);
