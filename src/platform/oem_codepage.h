#pragma once
// The "OEM code page" in which zip tools without the UTF-8 name flag store item names.
// Devices and tools of the program's users write Cyrillic names in CP866; the environment
// variable TARNVIK_OEMCODEPAGE names another codeset for iconv (for example CP437).
#include <string>

namespace tarnvik {

std::string OemCodePage();

// Text in the codeset (an iconv name) to UTF-8. A byte the codeset cannot map, or any byte
// above 0x7F when the system has no converter for it, becomes '?', so the result is always
// valid UTF-8 (also for "UTF-8" itself, whose invalid sequences are replaced the same way).
std::string DecodeToUtf8(const std::string& codeset, const std::string& bytes);

}  // namespace tarnvik
