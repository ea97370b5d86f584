#pragma once
// Conversion between the UTF-8 text the program keeps in memory and the "ANSI code page"
// of files and protocols: the locale's codeset, or the one named by TARNVIK_CODEPAGE
// (for example CP1251). A C/POSIX locale counts as UTF-8, since its ASCII cannot hold
// the program's own Russian texts.
#include <string>

namespace tarnvik {

// The codeset name handed to iconv.
std::string AnsiCodePage();
bool AnsiIsUtf8();

// UTF-8 to the ANSI code page. Characters the code page cannot hold become '?'.
std::string Utf8ToAnsi(const std::string& text);

// ANSI code page to UTF-8. With strict set, invalid bytes make the call fail (false, out
// empty); otherwise each invalid byte becomes '?'.
bool AnsiToUtf8(const std::string& bytes, std::string& out, bool strict);
std::string AnsiToUtf8(const std::string& bytes);

// The text with each byte that is not part of well-formed UTF-8 (shortest form, no
// surrogates, nothing past U+10FFFF) replaced by '?'.
std::string SanitizedUtf8(const std::string& text);

}  // namespace tarnvik
