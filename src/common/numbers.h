#pragma once
#include <string>

namespace tarnvik {

// Reads a decimal integer as the classic C library does: leading blanks, an optional sign,
// then digits; anything else ends the number; no digits give 0. Saturates at the 32-bit range.
long long ParseLeadingInteger(const std::string& text);

}  // namespace tarnvik
