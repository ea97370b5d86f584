#pragma once
// A task location cracked into its parts. The runner picks the executor by the scheme number;
// executors take host, path and credentials from here. A port written in the location is
// kept, but only the HTTP download uses it: FTP and SMTP use the task's Port.
#include <string>

#include "platform/url.h"

namespace tarnvik {

struct UrlParts {
  int scheme = INTERNET_SCHEME_UNKNOWN;
  std::string extra;
  std::string host;
  std::string password;
  std::string schemeName;
  std::string path;  // with a query ("?...") appended when there is one
  std::string user;
  int port = 0;  // the port written in the location; 0 when it names none
};

// Longest canonical location text that cracks, in characters.
constexpr std::size_t kMaxLocationLength = 1024;

bool CrackTaskUrl(const std::string& location, UrlParts& parts);

// Puts "file:" in front of a text that does not begin with "file:", "ftp:" or "http:"
// (case-sensitive); an empty text becomes "file:".
std::string NormalizeLocation(const std::string& text);

}  // namespace tarnvik
