// Converts arbitrary bytes between UTF-8 and the code pages. Whatever comes in, UTF-8 comes
// out valid; text the code page holds makes the round trip unchanged, and one character the
// code page cannot hold costs one '?', never the characters around it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <iconv.h>

#include "platform/codepage.h"
#include "platform/utf8.h"
#include "platform/oem_codepage.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "code page: %s\n", what);
  std::abort();
}

// Well-formed UTF-8 as Unicode defines it: shortest forms, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    std::uint32_t cp = c;
    std::uint32_t min = 0;
    if (c >= 0xF0 && c <= 0xF7) { n = 4; cp = c & 0x07; min = 0x10000; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xC0 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0x80) return false;
    if (i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The converter of the library itself, for the way back of a code page the program only reads.
std::string FromUtf8(const char* codeset, const std::string& text) {
  iconv_t cd = iconv_open(codeset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  std::string out(text.size() + 16, '\0');
  char* src = const_cast<char*>(text.data());
  std::size_t srcLeft = text.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  Check(r != static_cast<std::size_t>(-1), "decoded text does not encode back");
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

// The ANSI code page is chosen once per process, so this run exercises the converting one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TARNVIK_CODEPAGE", "CP1251", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Reading names of archives: CP866 maps every byte, so nothing is lost and it goes back.
  const std::string oem = tarnvik::DecodeToUtf8("CP866", bytes);
  Check(ValidUtf8(oem), "an OEM name decodes to invalid UTF-8");
  Check(tarnvik::Utf8Length(oem) == bytes.size(), "an OEM byte is not one character");
  Check(FromUtf8("CP866", oem) == bytes, "an OEM name does not go back to its bytes");
  Check(ValidUtf8(tarnvik::DecodeToUtf8("UTF-8", bytes)), "a UTF-8 name decodes to invalid UTF-8");

  // The ANSI code page, both ways.
  std::string text;
  if (tarnvik::AnsiToUtf8(bytes, text, true)) {
    Check(ValidUtf8(text), "ANSI text decodes to invalid UTF-8");
    Check(tarnvik::Utf8ToAnsi(text) == bytes, "ANSI text does not go back to its bytes");
  }
  Check(ValidUtf8(tarnvik::AnsiToUtf8(bytes)), "lenient ANSI decoding gives invalid UTF-8");
  if (ValidUtf8(bytes)) {
    const std::string ansi = tarnvik::Utf8ToAnsi(bytes);
    Check(ansi.size() == tarnvik::Utf8Length(bytes), "a character does not become one byte of CP1251");
    const std::string back = tarnvik::AnsiToUtf8(ansi);
    Check(tarnvik::Utf8Length(back) == ansi.size(), "a CP1251 byte does not come back as one character");
  }
  return 0;
}
