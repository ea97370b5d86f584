#pragma once
// The pure parts of the HTTP client: splitting a URL into host, port and path, finding the
// end of a response header, and judging its status line and the two header values the
// client needs. All work on bytes in hand and never read past them.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// A response header that has not ended within this many bytes is not read any further.
constexpr std::size_t kMaxHttpHeaderBytes = 64 * 1024;
// A Location longer than this is not followed.
constexpr std::size_t kMaxHttpLocationBytes = 8 * 1024;

struct HttpUrl {
  std::string host;  // an IPv6 address without its brackets
  std::string port;  // decimal digits
  std::string path;  // begins with '/'
  bool defaultPort = true;
  bool secure = false;  // https: TLS from the first byte
};

// Splits an "http://" or "https://" URL; scheme and host are taken case-insensitively and
// lower-cased, the path keeps its case. False with the reason in error ("Неверная схема URL",
// "Неверный номер порта URL", "Неверный адрес сервера URL" for brackets around no IPv6 address).
bool SplitHttpUrl(std::string_view url, HttpUrl& out, std::string& error);

// Bytes that cannot stand in a request line (controls, blanks, non-ASCII) as %XX escapes;
// with escapePercent a '%' too, for a path whose escapes were already decoded.
std::string EscapeRequestPath(std::string_view path, bool escapePercent);

// The length of the header at the start of bytes, through its blank line (CR LF CR LF, or
// LF LF); 0 while it has not ended.
std::size_t HttpHeaderLength(std::string_view bytes);

// The value of a header field: 0 found; -1 the name is followed by something other than a
// colon; -2 an empty value or one the data ends inside; -3 no such field. Names are matched
// at line starts, ignoring case, within header only. valueEnd, when given, receives the
// offset just past the value found, where a search for a repeated field goes on.
int ScanHeaderValue(std::string_view header, std::string_view name, std::string& value,
                    std::size_t* valueEnd = nullptr);

// An interim answer (1xx but 101) that a server may send before the real one; the client
// reads past it.
bool IsInterimResponse(std::string_view header);

// The ports a browser refuses to fetch from (the Fetch standard's "bad port" list): the
// well-known ports of other protocols, where a request line would be read as commands.
bool IsBadPort(long port);

// Empty when a redirect may be followed to location as far as its port goes; else the
// last-error text that refuses it. A location that is no http URL is refused by the connect
// to it (SplitHttpUrl), before anything is sent.
std::string RedirectRefusal(std::string_view location);

// What a response header says, as CHttpClient::ReceiveResponse reports it.
struct HttpHead {
  int result = 0;               // 0: 200; 1: 301/302; -2 status line or a body in transfer coding;
                                // -3 other status; -4 no Location, or one not to be followed
  int status = 0;
  long long declaredLength = -1;  // Content-Length of a 200, -1 when absent or unreadable
  std::string location;         // raw bytes of the Location of a redirect
  std::string error;            // the last-error text the response leaves
};

HttpHead ParseResponseHead(std::string_view header);

}  // namespace tarnvik
