/*
 * Takes URLs apart and judges HTTP response headers, working only on the bytes passed in. The
 * client first splits its URL and escapes the path for the request line. It then looks for the
 * header's end, drops interim answers by their status, and hands the rest to ParseResponseHead,
 * which turns it into a result code, a body length or redirect target, and an error text. A
 * redirect target goes through the same URL splitter to have its port checked before it is
 * reported as one to follow.
 */
#include "net/http_response.h"

#include <algorithm>

#include "common/numbers.h"
#include "common/text_format.h"
#include "platform/url.h"

namespace tarnvik {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A character that may continue a field name ("Location" is not "Locations").
bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// Texts for HttpHead::error. kNoLength serves both a 200 without a usable length and one whose
// body is in a transfer coding.
const char* const kNoVersionId = "Ошибка при анализе ответа сервера, не найден идентификатор версии протокола";
const char* const kNoVersion = "Ошибка при анализе ответа сервера, не найдена версия протокола";
const char* const kNoCode = "Ошибка при анализе ответа сервера, не найден код ответа";
const char* const kNoLength = "Ошибка при анализе ответа сервера, не найден размер сообщения";
const char* const kNoLocation = "Ошибка при анализе ответа сервера, не найден URL перенаправления";

}  // namespace

bool SplitHttpUrl(std::string_view url, HttpUrl& out, std::string& error) {
  const std::string_view text = Trimmed(url);
  const bool secure = StartsWithNoCase(text, "https://");
  const std::string schemePort = secure ? "443" : "80";
  const std::size_t start = secure ? 8 : 7;
  if (!secure && !StartsWithNoCase(text, "http://")) {
    error = "Неверная схема URL";
    return false;
  }
  std::size_t hostStart = start;
  std::size_t hostEnd = start;
  std::size_t after = start;  // where ":port" or the path may begin
  if (start < text.size() && text[start] == '[') {
    // A literal IPv6 address; its colons are not the port's.
    const std::size_t close = text.find(']', start);
    // Text right after the bracket must be a port or a path, so "[::1]x" is refused. Nothing after
    // it is fine too.
    if (close == std::string_view::npos || !IsIpv6Address(std::string(text.substr(start + 1, close - start - 1))) ||
        (close + 1 < text.size() && text[close + 1] != ':' && text[close + 1] != '/')) {
      error = "Неверный адрес сервера URL";
      return false;
    }
    hostStart = start + 1;
    hostEnd = close;
    after = close + 1;
  }
  const std::size_t slash = text.find('/', after);
  const std::size_t colon = text.find(':', after);
  if (hostStart == start) hostEnd = std::min(slash, colon);
  HttpUrl parts;
  parts.host = LowerCase(text.substr(hostStart, hostEnd == std::string_view::npos ? text.npos : hostEnd - hostStart));
  std::string_view port;
  if (colon != std::string_view::npos && colon < slash) {
    port = text.substr(colon + 1, slash == std::string_view::npos ? text.npos : slash - colon - 1);
  }
  parts.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  for (char c : port) {
    if (c < '0' || c > '9') {
      error = "Неверный номер порта URL";
      return false;
    }
  }
  parts.secure = secure;
  // A port written out but equal to the scheme's counts as default, so Connect leaves it out of
  // the Host field. The comparison is textual: "080" is not "80".
  parts.defaultPort = port.empty() || port == schemePort;
  parts.port = port.empty() ? schemePort : std::string(port);
  // Assigned only here, so a failed split leaves the caller's out as it was.
  out = std::move(parts);
  return true;
}

std::string EscapeRequestPath(std::string_view path, bool escapePercent) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Unsigned, so that bytes from 0x80 up pass the range test as large values and give valid
    // indexes into kHex. The two bytes C3 A9 become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unsafe = byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' ||
                        c == '^' || c == '`' || c == '{' || c == '|' || c == '}' || c == '#' ||
                        (escapePercent && c == '%');
    if (unsafe) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t HttpHeaderLength(std::string_view bytes) {
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes[i - 1] == '\n') return i + 1;
    // The index guard keeps the look back inside the data. For "A", CR LF, CR LF the last LF is at
    // index 4 and the length returned is 5.
    if (i >= 3 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n' && bytes[i - 3] == '\r') return i + 1;
  }
  return 0;
}

int ScanHeaderValue(std::string_view header, std::string_view name, std::string& value, std::size_t* valueEnd) {
  // The status line is no field; a name is looked for at the start of each later line only,
  // so that "Content-Location" or a value holding the word is not taken for it.
  std::size_t line = header.find('\n');
  while (line != std::string_view::npos) {
    const std::size_t begin = line + 1;
    // When the name runs up to the end of the data, no following character is there to test, and
    // the field is treated as a match that then returns -2.
    const bool otherField = begin + name.size() < header.size() && IsTokenChar(header[begin + name.size()]);
    if (StartsWithNoCase(header.substr(begin), name) && !otherField) {
      std::size_t i = begin + name.size();
      while (i < header.size() && IsBlank(header[i])) ++i;
      if (i >= header.size()) return -2;
      if (header[i] != ':') return -1;
      ++i;
      while (i < header.size() && IsBlank(header[i])) ++i;
      std::size_t end = i;
      while (end < header.size() && !IsBlank(header[end]) && header[end] != '\r' && header[end] != '\n') ++end;
      // A value that touches the end of the data may be cut short, so "Content-Length: 12" without
      // a line end is not taken as 12.
      if (end == i || end == header.size()) return -2;
      value.assign(header.substr(i, end - i));
      if (valueEnd != nullptr) *valueEnd = end;
      return 0;
    }
    line = header.find('\n', begin);
  }
  return -3;
}

namespace {

// The body's length when every Content-Length field agrees on one number; -1 otherwise.
// Two that differ leave nobody sure where the body ends (RFC 9110, 8.6).
long long DeclaredLength(std::string_view header) {
  long long length = -1;
  std::string value;
  std::size_t end = 0;
  while (ScanHeaderValue(header, "Content-Length", value, &end) == 0) {
    // Eighteen digits at most stay below the limit of long long, so stoll cannot throw for range;
    // the digit test rules out signs and text.
    if (value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    const long long each = std::stoll(value);
    // Repeats of the same number are accepted: 5 and 5 give 5, while 5 and 6 give -1.
    if (length >= 0 && each != length) return -1;
    length = each;
    // The scan skips to the first line feed, so the remainder of this field's line now stands
    // where the status line did and the next search begins at the following field.
    header.remove_prefix(end);
  }
  return length;
}

// The three digits after the version, or 0.
int StatusOf(std::string_view header) {
  const std::size_t blank = header.find(' ');
  // The size test makes header[blank + 4] readable. In "HTTP/1.1 100 Continue" the blank is at 8,
  // the digits at 9 to 11 and the character after them at 12.
  if (header.substr(0, 5) != "HTTP/" || blank == std::string_view::npos || header.size() < blank + 5) return 0;
  const std::string_view code = header.substr(blank + 1, 3);
  const char after = header[blank + 4];
  if (code.find_first_not_of("0123456789") != std::string_view::npos || !(IsBlank(after) || after == '\r' || after == '\n')) {
    return 0;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// True when no Transfer-Encoding field names a coding: there is none, or each says
// "identity" alone on its line. A coding this client did not ask for (every one but
// identity: its HTTP/1.0 request asks for none) would be stored with its framing as the
// file; a second field or one folded over lines would hide the coding from a look at the first.
bool NoTransferCoding(std::string_view header) {
  // ScanHeaderValue stops a value at its first blank and would report only the start of a list of
  // codings, so the lines are walked here and compared whole.
  constexpr std::string_view kName = "Transfer-Encoding";
  for (std::size_t line = header.find('\n'); line != std::string_view::npos;) {
    const std::size_t begin = line + 1;
    const std::size_t next = header.find('\n', begin);
    const std::string_view text = header.substr(begin, next == std::string_view::npos ? header.npos : next - begin);
    if (StartsWithNoCase(text, kName)) {
      std::size_t i = kName.size();
      while (i < text.size() && IsBlank(text[i])) ++i;
      if (i < text.size() && text[i] == ':') {
        std::string_view value = text.substr(i + 1);
        while (!value.empty() && (IsBlank(value.front()))) value.remove_prefix(1);
        while (!value.empty() && (IsBlank(value.back()) || value.back() == '\r')) value.remove_suffix(1);
        // A next line that begins with a blank continues this value. It is refused without reading
        // the continuation, even when the first part says "identity".
        const bool folded = next != std::string_view::npos && next + 1 < header.size() && IsBlank(header[next + 1]);
        if (folded || LowerCase(value) != "identity") return false;
      }
    }
    line = next;
  }
  return true;
}

}  // namespace

bool IsBadPort(long port) {
  static constexpr long kBad[] = {
      0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,
      53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,
      123,  135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,
      532,  540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049,
      3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  // The search is linear and does not depend on the table being sorted.
  return std::find(std::begin(kBad), std::end(kBad), port) != std::end(kBad);
}

std::string RedirectRefusal(std::string_view location) {
  HttpUrl url;
  std::string error;
  // Empty here does not mean the URL is good, only that there is no port to object to.
  if (!SplitHttpUrl(location, url, error)) return {};
  // The port is never empty after a successful split, and more than five digits become -1, so stol
  // sees neither an empty nor an out-of-range string. A zero-padded "000080" is refused as well.
  const long port = url.port.size() > 5 ? -1 : std::stol(url.port);
  if (port < 0 || port > 65535 || IsBadPort(port)) {
    // The location comes from the server, so it is cut to 256 bytes and its control characters are
    // escaped before it enters a message.
    return Format("Перенаправление на запрещённый порт %s", EscapeRequestPath(location.substr(0, 256), false).c_str());
  }
  return {};
}

bool IsInterimResponse(std::string_view header) {
  const int status = StatusOf(header);
  // A status line that does not parse gives 0, which is not interim, so it stays in the buffer for
  // ParseResponseHead to report.
  return status >= 100 && status <= 199 && status != 101;
}

HttpHead ParseResponseHead(std::string_view header) {
  HttpHead head;
  if (header.substr(0, 5) != "HTTP/") {
    head.result = -2;
    head.error = kNoVersionId;
    return head;
  }
  std::size_t i = 5;
  while (i < header.size() && !IsBlank(header[i])) ++i;
  // i still at 5 means a blank directly after "HTTP/", with no version between.
  if (i == header.size() || i == 5) {
    head.result = -2;
    head.error = kNoVersion;
    return head;
  }
  while (i < header.size() && IsBlank(header[i])) ++i;
  std::size_t end = i;
  while (end < header.size() && !IsBlank(header[end])) ++end;
  // The code must be followed by a blank; digits that run to the end of the data could be the
  // start of a longer code.
  if (end == header.size() || end == i) {
    head.result = -2;
    head.error = kNoCode;
    return head;
  }
  head.status = static_cast<int>(ParseLeadingInteger(std::string(header.substr(i, end - i))));
  std::string value;
  if (head.status == 200) {
    head.result = 0;
    head.declaredLength = DeclaredLength(header);
    // The result stays 0: a missing length only leaves a text, and the client then reads the body
    // until the server closes.
    if (head.declaredLength < 0) head.error = kNoLength;
    // A body in chunks (which an HTTP/1.0 request must not get) would be stored with its
    // framing as the file; without the length of the whole nothing true can be written.
    if (!NoTransferCoding(header)) {
      // Overrides the success set above, and drops the length so that no caller can size a body by
      // it.
      head.result = -2;
      head.declaredLength = -1;
      head.error = kNoLength;
    }
  } else if (head.status == 301 || head.status == 302) {
    if (ScanHeaderValue(header, "Location", value) == 0 && value.size() <= kMaxHttpLocationBytes) {
      // The agent's request must never reach another protocol's port.
      head.error = RedirectRefusal(value);
      // An empty refusal text means the port is acceptable. Only then is location filled, so a
      // refused target reaches the caller in the error text alone.
      head.result = head.error.empty() ? 1 : -4;
      if (head.error.empty()) head.location = std::move(value);
    } else {
      head.result = -4;
      head.error = kNoLocation;
    }
  } else {
    head.result = -3;
    head.error = Format("Ошибка %d получена от сервера", head.status);
  }
  return head;
}

}  // namespace tarnvik
