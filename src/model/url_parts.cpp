#include "model/url_parts.h"

#include <algorithm>
#include <cctype>

namespace tarnvik {

bool CrackTaskUrl(const std::string& location, UrlParts& parts) {
  std::string canonical;
  if (!CanonicalizeUrl(location, canonical, kMaxLocationLength)) return false;
  UrlComponents c;
  if (!CrackUrl(canonical, c)) return false;
  parts = UrlParts{};
  parts.scheme = c.scheme;
  parts.extra = c.extra;
  parts.host = c.host;
  parts.password = c.password;
  parts.schemeName = c.schemeName;
  parts.path = c.path;
  parts.user = c.user;
  parts.port = c.port;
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

int DefaultFtpPort(const UrlParts& parts) { return parts.tls == LocationTls::Implicit ? 990 : 21; }

std::string NormalizeLocation(const std::string& text) {
  for (const char* scheme : {"file:", "ftp:", "ftps:", "ftpes:", "http:", "https:"}) {
    if (text.compare(0, std::char_traits<char>::length(scheme), scheme) == 0) return text;
  }
  return "file:" + text;
}

}  // namespace tarnvik
