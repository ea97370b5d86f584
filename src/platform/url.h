#pragma once
// URL canonicalising and cracking with the internet library's scheme numbers. Escapes are
// decoded per component after the split, so an escaped '@' or ':' in a password survives.
#include <string>

namespace tarnvik {

constexpr int INTERNET_SCHEME_UNKNOWN = -1;
constexpr int INTERNET_SCHEME_FTP = 1;
constexpr int INTERNET_SCHEME_GOPHER = 2;
constexpr int INTERNET_SCHEME_HTTP = 3;
constexpr int INTERNET_SCHEME_HTTPS = 4;
constexpr int INTERNET_SCHEME_FILE = 5;
constexpr int INTERNET_SCHEME_NEWS = 6;
constexpr int INTERNET_SCHEME_MAILTO = 7;
// SSH file transfer; the internet library has no number for it, so this one is the agent's own.
constexpr int kSchemeSftp = 100;

struct UrlComponents {
  int scheme = INTERNET_SCHEME_UNKNOWN;
  std::string schemeName;
  std::string host;
  int port = 0;  // 0 when the URL names none
  std::string user;
  std::string password;
  std::string path;
  std::string extra;  // query or fragment with its leading '?' or '#'
};

// A literal IPv6 address, as written between a URL's brackets (no zone).
bool IsIpv6Address(const std::string& text);
// A host as a URL writes it: an IPv6 address (any host holding ':') in brackets.
std::string UrlHostText(const std::string& host);

// Trims surrounding blanks; false when the result has more than maxChars characters.
bool CanonicalizeUrl(const std::string& url, std::string& out, std::size_t maxChars);
// False for a text without a scheme, or a network scheme without "//host", or a bad port.
// A literal IPv6 host ("[::1]", "[::1]:2121") is taken without its brackets; brackets around
// anything but an IPv6 address are refused.
bool CrackUrl(const std::string& url, UrlComponents& out);

}  // namespace tarnvik
