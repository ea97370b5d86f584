#pragma once
// A task location cracked into its parts. The runner picks the executor by the scheme number;
// executors take host, path and credentials from here. A port written in the location is
// kept, but only the HTTP download, the TLS forms of FTP and SFTP use it: plain FTP and SMTP
// use the task's Port. ftps:// and ftpes:// crack as FTP locations with their TLS noted.
#include <string>

#include "platform/url.h"

namespace tarnvik {

// How a location asks for TLS: ftpes:// (AUTH TLS on the control connection), ftps://
// (TLS from the first byte) and https:// (TLS from the first byte).
enum class LocationTls { None, Explicit, Implicit };

struct UrlParts {
  int scheme = INTERNET_SCHEME_UNKNOWN;
  std::string extra;
  std::string host;
  std::string password;
  std::string schemeName;
  std::string path;  // with a query ("?...") appended when there is one
  std::string user;
  int port = 0;  // the port written in the location; 0 when it names none
  LocationTls tls = LocationTls::None;
};

// Longest canonical location text that cracks, in characters.
constexpr std::size_t kMaxLocationLength = 1024;

bool CrackTaskUrl(const std::string& location, UrlParts& parts);

// An e-mail task's SMTPserver: a plain host name (as it is, on the task's port), or
// "smtps://host[:port]" (TLS from the first byte; 465 when the task's port is the default
// 25) or "starttls://host[:port]" (STARTTLS required; the task's port). A port written wins.
struct SmtpServerParts {
  std::string host;
  int port = 25;
  LocationTls tls = LocationTls::None;
};
// False for another scheme, a missing host or a bad port.
bool SplitSmtpServer(const std::string& text, int taskPort, SmtpServerParts& out);

// The FTP port of a location that names none: 990 for ftps://, else 21.
int DefaultFtpPort(const UrlParts& parts);

// Puts "file:" in front of a text that does not begin with "file:", "ftp:", "ftps:",
// "ftpes:", "sftp:", "http:" or "https:" (case-sensitive); an empty text becomes "file:".
std::string NormalizeLocation(const std::string& text);

}  // namespace tarnvik
