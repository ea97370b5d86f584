#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/utf8.h"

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
    std::size_t skip = fromUtf8 ? Utf8SequenceAt(in, in.size() - srcLeft) : 0;
    if (skip == 0) skip = 1;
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
    const std::size_t n = Utf8SequenceAt(text, i);
    if (n != 0) {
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

}  // namespace tarnvik
