#pragma once
// Protocol text travels in the device's ANSI code page; in memory it is UTF-8. Both
// conversions keep the real byte length, so a multi-byte name is never cut short.
#include <string>
#include <string_view>

namespace tarnvik {

// UTF-8 to the ANSI code page; a character the code page cannot hold becomes '?'.
std::string ToAnsi(std::string_view text);

// The ANSI code page to UTF-8; bytes invalid in the code page give an empty text.
std::string FromAnsi(std::string_view bytes);

}  // namespace tarnvik
