#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarnvik {

namespace {

bool IsUtf8Name(const std::string& name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper == "UTF-8" || upper == "UTF8";
}

bool IsAsciiName(const std::string& name) {
  return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" || name.empty();
}

bool ValidUtf8At(const std::string& s, std::size_t i, std::size_t& length) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { length = 1; return true; }
  std::size_t n;
  unsigned min;
  unsigned cp;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return false;
  if (i + n > s.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  length = n;
  return true;
}

// Runs iconv over the whole input; an unconvertible or invalid sequence of the input is
// replaced by '?' unless strict.
bool Convert(const std::string& from, const std::string& to, const std::string& in, std::string& out,
             bool strict) {
  out.clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  const bool fromUtf8 = IsUtf8Name(from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    out = in;  // an unknown code page: pass the bytes through rather than lose the text
    return true;
  }
  std::string buffer(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = buffer.data();
    std::size_t dstLeft = buffer.size();
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer.data(), buffer.size() - dstLeft);
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (strict) { ok = false; break; }
    // EILSEQ, or EINVAL for a sequence cut at the end: replace it and go on. A well-formed
    // character the target cannot hold goes whole, so it costs one '?' and not one a byte.
    std::size_t skip = 1;
    if (!fromUtf8 || !ValidUtf8At(in, in.size() - srcLeft, skip)) skip = 1;
    out += '?';
    src += skip;
    srcLeft -= skip;
  }
  if (ok) {
    char* dst = buffer.data();
    std::size_t dstLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer.data(), buffer.size() - dstLeft);
  } else {
    out.clear();
  }
  iconv_close(cd);
  return ok;
}

std::string SanitizeUtf8(const std::string& text, bool& valid) {
  valid = true;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    if (ValidUtf8At(text, i, n)) {
      out.append(text, i, n);
      i += n;
    } else {
      valid = false;
      out += '?';
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string AnsiCodePage() {
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] {
    const char* env = std::getenv("TARNVIK_CODEPAGE");
    if (env != nullptr && *env != '\0') {
      name = env;
      return;
    }
    const char* codeset = nl_langinfo(CODESET);
    name = codeset != nullptr ? codeset : "";
    if (IsAsciiName(name)) name = "UTF-8";
  });
  return name;
}

bool AnsiIsUtf8() { return IsUtf8Name(AnsiCodePage()); }

std::string Utf8ToAnsi(const std::string& text) {
  bool valid;
  if (AnsiIsUtf8()) return SanitizeUtf8(text, valid);
  std::string out;
  Convert("UTF-8", AnsiCodePage(), text, out, false);
  return out;
}

bool AnsiToUtf8(const std::string& bytes, std::string& out, bool strict) {
  if (AnsiIsUtf8()) {
    bool valid;
    out = SanitizeUtf8(bytes, valid);
    if (!valid && strict) {
      out.clear();
      return false;
    }
    return true;
  }
  return Convert(AnsiCodePage(), "UTF-8", bytes, out, strict);
}

std::string AnsiToUtf8(const std::string& bytes) {
  std::string out;
  AnsiToUtf8(bytes, out, false);
  return out;
}

std::string SanitizedUtf8(const std::string& text) {
  bool valid;
  return SanitizeUtf8(text, valid);
}

std::size_t Utf8Length(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 0;
    i += ValidUtf8At(text, i, n) ? n : 1;
    ++count;
  }
  return count;
}

}  // namespace tarnvik
