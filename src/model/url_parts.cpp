#include "model/url_parts.h"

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
  return true;
}

std::string NormalizeLocation(const std::string& text) {
  if (text.compare(0, 5, "file:") == 0 || text.compare(0, 4, "ftp:") == 0 || text.compare(0, 5, "http:") == 0) {
    return text;
  }
  return "file:" + text;
}

}  // namespace tarnvik
