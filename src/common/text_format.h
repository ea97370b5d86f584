#pragma once
#include <string>
#include <string_view>

namespace tarnvik {

// printf-style formatting of the program's "%s"/"%d" texts.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Control characters: C0 (below 0x20), DEL, and C1 (U+0080 to U+009F) of UTF-8 text.
// Length in bytes of the control character at text[at], or 0 when none stands there.
std::size_t ControlCharacterAt(std::string_view text, std::size_t at);
bool HasControlCharacter(std::string_view text);

// The text with every byte of a control character written as \xNN, so text from outside
// (a file name, a server's reply) cannot start a line or steer a terminal where it is shown.
std::string EscapeControls(std::string_view text);

}  // namespace tarnvik
