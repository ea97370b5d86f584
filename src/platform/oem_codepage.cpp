#include "platform/oem_codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>

#include "platform/codepage.h"

namespace tarnvik {

namespace {

std::string AsciiOnly(const std::string& bytes) {
  std::string out = bytes;
  for (auto& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

}  // namespace

std::string OemCodePage() {
  const char* env = std::getenv("TARNVIK_OEMCODEPAGE");
  return env != nullptr && *env != '\0' ? env : "CP866";
}

std::string DecodeToUtf8(const std::string& codeset, const std::string& bytes) {
  if (bytes.empty()) return {};
  iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(bytes);
  std::string out;
  // A single-byte code page yields at most 3 UTF-8 bytes a character; 4 leaves room for
  // any multi-byte one, so E2BIG only means another round with the same buffer.
  std::string buffer(bytes.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(bytes.data());
  std::size_t srcLeft = bytes.size();
  while (srcLeft > 0) {
    char* dst = buffer.data();
    std::size_t dstLeft = buffer.size();
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer.data(), buffer.size() - dstLeft);
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out += '?';
    ++src;
    --srcLeft;
  }
  iconv_close(cd);
  // iconv's UTF-8 takes code points past U+10FFFF through as they are; a name never does.
  return SanitizedUtf8(out);
}

}  // namespace tarnvik
