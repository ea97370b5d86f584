/*
 * Utf8SequenceAt decodes and validates one sequence, and the counting and cutting functions walk a
 * text through Utf8Step. Since a step is at least 1 byte, their loops end even on broken input.
 */
#include "platform/utf8.h"

namespace tarnvik {

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned cp;
  unsigned min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Subtracting from the size cannot wrap, because at is already known to be below it.
  if (n > text.size() - at) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(text[at + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The minimum rejects overlong forms: C1 81 decodes to 0x41, below 0x80, so it yields 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::size_t Utf8Step(std::string_view text, std::size_t at) {
  const std::size_t n = Utf8SequenceAt(text, at);
  return n == 0 ? 1 : n;
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += Utf8Step(text, i)) ++count;
  return count;
}

std::string FirstCharacters(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) at += Utf8Step(text, at);
  return std::string(text.substr(0, at));
}

std::string_view Utf8CutBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t at = 0;
  // at never exceeds maxBytes, so the subtraction cannot wrap. With sizes 1, 3, 3 and maxBytes 5,
  // it stops at 4.
  for (std::size_t step; at < text.size() && (step = Utf8Step(text, at)) <= maxBytes - at;) at += step;
  return text.substr(0, at);
}

}  // namespace tarnvik
