/*
 * Turns location and mail server texts into host, port, path and credentials, and notes the TLS
 * they ask for. CrackTaskUrl canonicalizes before cracking, then maps the two TLS spellings of FTP
 * to the plain FTP scheme number, leaving tls to tell them apart. SplitSmtpServer cracks only a
 * text with "://" and takes any other whole as the host.
 */
#include "model/url_parts.h"

#include <algorithm>
#include <cctype>

namespace tarnvik {

bool CrackTaskUrl(const std::string& location, UrlParts& parts) {
  std::string canonical;
  if (!CanonicalizeUrl(location, canonical, kMaxLocationLength)) return false;
  UrlComponents c;
  if (!CrackUrl(canonical, c)) return false;
  // Failures above leave the caller's parts untouched; the host check below can fail with parts
  // already filled.
  parts = UrlParts{};
  parts.scheme = c.scheme;
  parts.extra = c.extra;
  parts.host = c.host;
  parts.password = c.password;
  parts.schemeName = c.schemeName;
  parts.path = c.path;
  parts.user = c.user;
  parts.port = c.port;
  // A path "/f" with extra "?v=2" becomes "/f?v=2"; an extra that begins otherwise stays out of
  // the path.
  if (!parts.extra.empty() && parts.extra[0] == '?') parts.path += parts.extra;
  std::string lower = parts.schemeName;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "ftps" || lower == "ftpes") {
    // Without a host there is nobody to check a certificate against.
    if (canonical.compare(lower.size() + 1, 2, "//") != 0 || parts.host.empty()) return false;
    parts.scheme = INTERNET_SCHEME_FTP;
    parts.tls = lower == "ftps" ? LocationTls::Implicit : LocationTls::Explicit;
  } else if (parts.scheme == INTERNET_SCHEME_HTTPS) {
    parts.tls = LocationTls::Implicit;
  }
  return true;
}

bool SplitSmtpServer(const std::string& text, int taskPort, SmtpServerParts& out) {
  out = SmtpServerParts{};
  out.port = taskPort;
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) {
    out.host = text;
    return true;
  }
  std::string lower = text.substr(0, scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower != "smtps" && lower != "starttls") return false;
  UrlComponents c;
  // Only a server is named here, so a user name or a path beyond "/" is refused.
  if (!CrackUrl(text, c) || c.host.empty() || !c.user.empty() || (!c.path.empty() && c.path != "/")) return false;
  out.host = c.host;
  out.tls = lower == "smtps" ? LocationTls::Implicit : LocationTls::Explicit;
  if (c.port != 0) {
    out.port = c.port;
  } else if (out.tls == LocationTls::Implicit && taskPort == 25) {
    // With smtps and no port written, a task port of 25 gives 465, but 587 stays 587.
    out.port = 465;
  }
  return true;
}

int DefaultFtpPort(const UrlParts& parts) { return parts.tls == LocationTls::Implicit ? 990 : 21; }

std::string NormalizeLocation(const std::string& text) {
  for (const char* scheme : {"file:", "ftp:", "ftps:", "ftpes:", "sftp:", "http:", "https:"}) {
    if (text.compare(0, std::char_traits<char>::length(scheme), scheme) == 0) return text;
  }
  return "file:" + text;
}

}  // namespace tarnvik
