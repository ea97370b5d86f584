#pragma once
#include <string>

namespace tarnvik {

// Reads a decimal integer as the classic C library does: leading blanks, an optional sign,
// then digits; anything else ends the number; no digits give 0. Saturates at the 32-bit range.
long long ParseLeadingInteger(const std::string& text);

// A decimal number with a point, greater than zero, whatever the locale says; false otherwise.
bool ParsePositiveDouble(const std::string& text, double& out);
// Two decimals as the stores have always shown them, unless those would read back as another
// number (0.001 is not 0.00): then the shortest decimal that reads back exactly.
std::string FormatDecimal(double value);

}  // namespace tarnvik
