#pragma once
#include <string>
#include <string_view>

namespace tarnvik {

// Reads a decimal integer as the classic C library does: leading blanks, an optional sign,
// then digits; anything else ends the number; no digits give 0. Saturates at the 32-bit range.
long long ParseLeadingInteger(const std::string& text);

// A decimal integer that is the whole text, within [min, max]: an optional sign and digits,
// nothing before, between or after them; false otherwise (out untouched).
bool ParseWholeInteger(std::string_view text, long long min, long long max, long long& out);

// The largest decimal ParsePositiveDouble takes: no store holds a greater one.
constexpr double kMaxStoredDecimal = 1e9;
// A decimal number with a point that is the whole text (no exponent, no inf or nan), greater
// than zero and at most kMaxStoredDecimal, whatever the locale says; false otherwise.
bool ParsePositiveDouble(const std::string& text, double& out);
// Two decimals as the stores have always shown them, unless those would read back as another
// number (0.001 is not 0.00): then the shortest decimal that reads back exactly.
std::string FormatDecimal(double value);

}  // namespace tarnvik
