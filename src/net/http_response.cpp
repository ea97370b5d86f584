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

const char* const kNoVersionId = "Ошибка при анализе ответа сервера, не найден идентификатор версии протокола";
const char* const kNoVersion = "Ошибка при анализе ответа сервера, не найдена версия протокола";
const char* const kNoCode = "Ошибка при анализе ответа сервера, не найден код ответа";
const char* const kNoLength = "Ошибка при анализе ответа сервера, не найден размер сообщения";
const char* const kNoLocation = "Ошибка при анализе ответа сервера, не найден URL перенаправления";

}  // namespace

bool SplitHttpUrl(std::string_view url, HttpUrl& out, std::string& error) {
  const std::string_view text = Trimmed(url);
  const std::string schemePort = "80";
  const std::size_t start = 7;
  if (!StartsWithNoCase(text, "http://")) {
    // "https://" included: this client speaks no TLS, and a request sent in plain text to
    // the TLS port would go out unprotected only to fail there.
    error = "Неверная схема URL";
    return false;
  }
  std::size_t hostStart = start;
  std::size_t hostEnd = start;
  std::size_t after = start;  // where ":port" or the path may begin
  if (start < text.size() && text[start] == '[') {
    // A literal IPv6 address; its colons are not the port's.
    const std::size_t close = text.find(']', start);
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
  parts.defaultPort = port.empty() || port == schemePort;
  parts.port = port.empty() ? schemePort : std::string(port);
  out = std::move(parts);
  return true;
}

std::string EscapeRequestPath(std::string_view path, bool escapePercent) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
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
    if (value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    const long long each = std::stoll(value);
    if (length >= 0 && each != length) return -1;
    length = each;
    header.remove_prefix(end);
  }
  return length;
}

// The three digits after the version, or 0.
int StatusOf(std::string_view header) {
  const std::size_t blank = header.find(' ');
  if (header.substr(0, 5) != "HTTP/" || blank == std::string_view::npos || header.size() < blank + 5) return 0;
  const std::string_view code = header.substr(blank + 1, 3);
  const char after = header[blank + 4];
  if (code.find_first_not_of("0123456789") != std::string_view::npos || !(IsBlank(after) || after == '\r' || after == '\n')) {
    return 0;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

}  // namespace

bool IsInterimResponse(std::string_view header) {
  const int status = StatusOf(header);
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
  if (i == header.size() || i == 5) {
    head.result = -2;
    head.error = kNoVersion;
    return head;
  }
  while (i < header.size() && IsBlank(header[i])) ++i;
  std::size_t end = i;
  while (end < header.size() && !IsBlank(header[end])) ++end;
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
    if (head.declaredLength < 0) head.error = kNoLength;
    // A body in chunks (which an HTTP/1.0 request must not get) would be stored with its
    // framing as the file; without the length of the whole nothing true can be written.
    if (ScanHeaderValue(header, "Transfer-Encoding", value) == 0 && LowerCase(value) != "identity") {
      head.result = -2;
      head.declaredLength = -1;
      head.error = kNoLength;
    }
  } else if (head.status == 301 || head.status == 302) {
    if (ScanHeaderValue(header, "Location", value) == 0 && value.size() <= kMaxHttpLocationBytes) {
      head.result = 1;
      head.location = std::move(value);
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
