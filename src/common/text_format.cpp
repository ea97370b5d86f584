/*
 * Formats printf-style text of varying length and finds or escapes the control characters in UTF-8
 * text. HasControlCharacter and EscapeControls both rely on ControlCharacterAt, so they agree on
 * what counts as one.
 */
#include "common/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tarnvik {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures, and it uses up its argument list, hence the copy. A negative result,
  // a formatting error, gives an empty text.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace tarnvik

namespace tarnvik {

// The caller must keep at below text.size().
std::size_t ControlCharacterAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

bool HasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ControlCharacterAt(text, i) != 0) return true;
  }
  return false;
}

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = ControlCharacterAt(text, i);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    // Both bytes of a C1 character are escaped, so C2 85 becomes \xC2\x85.
    for (const std::size_t end = i + n; i < end; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace tarnvik
