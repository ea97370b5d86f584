/*
 * Splits a URL into scheme, user, password, host, port, path and extra. CrackUrl cuts at the
 * delimiters first and decodes %XX in each piece afterwards, so an escaped delimiter such as %40
 * or %2F stays data. CanonicalizeUrl only trims and limits the text, and CrackUrl does not call
 * it, so outer blanks must be gone before cracking. UrlHostText puts back the brackets that
 * CrackUrl takes off an IPv6 host.
 */
#include "platform/url.h"

#include <arpa/inet.h>

#include <cctype>

#include "platform/utf8.h"

namespace tarnvik {

namespace {

// Expects lower case, which CrackUrl prepares.
int SchemeNumber(const std::string& lower) {
  if (lower == "ftp") return INTERNET_SCHEME_FTP;
  if (lower == "sftp") return kSchemeSftp;
  if (lower == "gopher") return INTERNET_SCHEME_GOPHER;
  if (lower == "http") return INTERNET_SCHEME_HTTP;
  if (lower == "https") return INTERNET_SCHEME_HTTPS;
  if (lower == "file") return INTERNET_SCHEME_FILE;
  if (lower == "news") return INTERNET_SCHEME_NEWS;
  if (lower == "mailto") return INTERNET_SCHEME_MAILTO;
  return INTERNET_SCHEME_UNKNOWN;
}

// The schemes that CrackUrl refuses without "//". The file scheme is absent because CrackUrl
// handles it before asking.
bool IsHierarchical(int scheme) {
  return scheme == INTERNET_SCHEME_FTP || scheme == kSchemeSftp || scheme == INTERNET_SCHEME_HTTP ||
         scheme == INTERNET_SCHEME_HTTPS || scheme == INTERNET_SCHEME_GOPHER;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes to bytes; a malformed escape stays as written.
std::string DecodeEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so "100%" and "%4" stay as written. Output is not
    // decoded again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The decimal port after a host; false when it is not one.
bool ReadPort(const std::string& text, int& port) {
  // Five digits at most keep value within 99999, so it cannot overflow; 65536 is then refused by
  // the range check. An empty text gives port 0.
  if (text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

bool IsIpv6Address(const std::string& text) {
  in6_addr address{};
  return text.size() < INET6_ADDRSTRLEN && ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::string UrlHostText(const std::string& host) {
  // Without brackets the colons of "::1" would run into a port; it becomes "[::1]".
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

bool CanonicalizeUrl(const std::string& url, std::string& out, std::size_t maxChars) {
  std::size_t begin = 0, end = url.size();
  while (begin < end && (url[begin] == ' ' || url[begin] == '\t')) ++begin;
  while (end > begin && (url[end - 1] == ' ' || url[end - 1] == '\t')) --end;
  out = url.substr(begin, end - begin);
  // Measured after trimming, with Utf8Length rather than the byte count.
  if (Utf8Length(out) > maxChars) {
    out.clear();
    return false;
  }
  return true;
}

bool CrackUrl(const std::string& url, UrlComponents& out) {
  out = UrlComponents{};
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string lower;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    // The first character must be a letter; digits, '+', '-' and '.' may follow.
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    lower += static_cast<char>(std::tolower(c));
  }
  out.schemeName = url.substr(0, colon);
  out.scheme = SchemeNumber(lower);
  std::string rest = url.substr(colon + 1);
  const bool slashes = rest.compare(0, 2, "//") == 0;

  if (out.scheme == INTERNET_SCHEME_FILE) {
    if (slashes) rest.erase(0, 2);
    if (rest.compare(0, 10, "localhost/") == 0) rest.erase(0, 9);
    out.path = DecodeEscapes(rest);
    return true;
  }
  if (!slashes) {
    if (IsHierarchical(out.scheme)) return false;
    // With no authority, all that follows the colon is the path: "mailto:a@b" gives "a@b".
    out.path = DecodeEscapes(rest);
    return true;
  }
  rest.erase(0, 2);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, authorityEnd);
  std::string tail = authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);

  std::string hostPort = authority;
  // The last '@' ends the user part, so "me@corp:pw@host" gives user "me@corp" and host "host".
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    const std::size_t sep = userInfo.find(':');
    out.user = DecodeEscapes(userInfo.substr(0, sep));
    if (sep != std::string::npos) out.password = DecodeEscapes(userInfo.substr(sep + 1));
  }
  // An IPv6 address contains colons itself, so the port is looked for only behind the closing
  // bracket, where nothing but ":port" may stand.
  if (!hostPort.empty() && hostPort[0] == '[') {
    const std::size_t close = hostPort.find(']');
    if (close == std::string::npos) return false;
    const std::string address = hostPort.substr(1, close - 1);
    if (!IsIpv6Address(address)) return false;
    const std::string after = hostPort.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !ReadPort(after.substr(1), out.port))) return false;
    out.host = address;
  } else {
    const std::size_t portSep = hostPort.rfind(':');
    if (portSep != std::string::npos) {
      if (!ReadPort(hostPort.substr(portSep + 1), out.port)) return false;
      hostPort.erase(portSep);
    }
    out.host = DecodeEscapes(hostPort);
  }

  // The first '?' or '#' starts extra, which keeps that character; the path is what stands before
  // it and may be empty.
  const std::size_t extraBegin = tail.find_first_of("?#");
  if (extraBegin != std::string::npos) {
    out.extra = DecodeEscapes(tail.substr(extraBegin));
    tail.erase(extraBegin);
  }
  out.path = DecodeEscapes(tail);
  return true;
}

}  // namespace tarnvik
