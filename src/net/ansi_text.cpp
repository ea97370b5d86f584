/*
 * Passes text through the platform's code page converters; a failed decode discards whatever
 * output it left.
 */
#include "net/ansi_text.h"

#include "platform/codepage.h"

namespace tarnvik {

std::string ToAnsi(std::string_view text) { return Utf8ToAnsi(std::string(text)); }

std::string FromAnsi(std::string_view bytes) {
  std::string out;
  if (!AnsiToUtf8(std::string(bytes), out, true)) out.clear();
  return out;
}

}  // namespace tarnvik
