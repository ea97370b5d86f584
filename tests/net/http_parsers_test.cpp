// Tables for the pure parts of the HTTP client: URL splitting, the end of the header, the
// status line and the header values.
#include <gtest/gtest.h>

#include "net/http_response.h"

namespace tarnvik {
namespace {

// Checks the text handling of the HTTP client without a connection, through tables of inputs and
// exact results. The tests follow the order in which a request uses these functions: split the
// URL, escape the path, find the end of the header, read its values and judge the answer. The rows
// do not depend on one another, and a failing check prints its input. Error texts are compared in
// full, so a changed wording in the parsers must be changed here too.
TEST(HttpUrl, SplitsLikeTheTableAndKeepsThePathCase) {
  const struct {
    const char* url;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"HTTP://Example/Dir/File.TXT", "example", "80", "/Dir/File.TXT"},
      {"http://host", "host", "80", "/"},
      {"http://host:8080", "host", "8080", "/"},
      {"http://host:/x", "host", "80", "/x"},
      {"http://host/a:b", "host", "80", "/a:b"},
      {" \thttp://h:81/p?q=1\t ", "h", "81", "/p?q=1"},
      {"http://[::1]/x", "::1", "80", "/x"},
      {"http://[FE80::A]:8080", "fe80::a", "8080", "/"},
      {"HTTPS://Host/x", "host", "443", "/x"},
      {"https://h:8443", "h", "8443", "/"},
      {"https://[::1]/x", "::1", "443", "/x"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so nothing left by the previous URL can satisfy a check.
    HttpUrl u;
    std::string error;
    ASSERT_TRUE(SplitHttpUrl(c.url, u, error)) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
    // The table has no column for secure; it is derived from the port. This holds only while no
    // plain http row uses 443 or 8443, so a new row must keep to that or the check needs a column.
    EXPECT_EQ(u.secure, std::string(c.port) == "443" || std::string(c.port) == "8443") << c.url;
  }
}

TEST(HttpUrl, RefusesWhatTheClientCannotSpeak) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"host:80a/x", "Неверная схема URL"},
      {"http://host:80a/x", "Неверный номер порта URL"},
      {"ftp://host/x", "Неверная схема URL"},
      {"httpsx://host/x", "Неверная схема URL"},
      {"/relative/path", "Неверная схема URL"},
      {"", "Неверная схема URL"},
      {"http://[::1/x", "Неверный адрес сервера URL"},
      {"http://[evil.host]/x", "Неверный адрес сервера URL"},
      {"http://[::1]x/", "Неверный адрес сервера URL"},
      {"http://[::1]:8a/", "Неверный номер порта URL"},
  };
  for (const auto& c : cases) {
    HttpUrl u;
    std::string error;
    EXPECT_FALSE(SplitHttpUrl(c.url, u, error)) << c.url;
    EXPECT_EQ(error, c.error) << c.url;
  }
}

TEST(HttpUrl, RequestPathEscapesWhatCannotStandInTheRequestLine) {
  // Escaping works on bytes, so the two bytes of one Cyrillic letter become %D1%84. The slash, the
  // dot and the query marks stay as they are.
  EXPECT_EQ(EscapeRequestPath("/a b/\xd1\x84.txt?x=1", false), "/a%20b/%D1%84.txt?x=1");
  // With false a percent sign is kept, so a path that is already escaped is not escaped twice. CR
  // and LF are escaped in any case, since raw ones would end the request line early.
  EXPECT_EQ(EscapeRequestPath("/100%\r\n", false), "/100%%0D%0A");
  // With true the percent sign is taken literally and becomes %25.
  EXPECT_EQ(EscapeRequestPath("/100%", true), "/100%25");
}

// The length counts the blank line itself: the 15 bytes of the status line plus CRLF CRLF give 19,
// and with bare LF LF 17. The body therefore starts at that index. Zero means that the header is
// not complete yet, as when the last LF is still to come.
TEST(HttpHeader, EndsAtTheFirstBlankLine) {
  const struct {
    const char* bytes;
    std::size_t length;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nbody", 19}, {"HTTP/1.0 200 OK\n\nbody", 17}, {"HTTP/1.0 200 OK\r\n", 0},
      {"HTTP/1.0 200 OK\r\n\r", 0},        {"\n\n", 2},                     {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpHeaderLength(c.bytes), c.length) << c.bytes;
}

// Result 0 is a value found, -3 no such field, -1 a name without a colon, and -2 an empty value or
// a line cut off before its end. Names match in either case and may have a space before the colon,
// but must match whole: Locations is passed over and the Location after it is found.
TEST(HttpHeader, ValuesAreFoundAtLineStartsOnly) {
  const struct {
    const char* header;
    const char* name;
    int result;
    const char* value;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 42\r\n\r\n", "Content-Length", 0, "42"},
      {"HTTP/1.0 200 OK\r\ncontent-length:\t7 \r\n\r\n", "Content-Length", 0, "7"},
      {"HTTP/1.0 302 F\r\nContent-Location: /a\r\nLocation: /b\r\n\r\n", "Location", 0, "/b"},
      {"HTTP/1.0 302 F\r\nX: Location: /a\r\n\r\n", "Location", -3, ""},
      {"HTTP/1.0 302 F\r\nLocations: /a\r\nLocation : /b\r\n\r\n", "Location", 0, "/b"},
      {"HTTP/1.0 302 F\r\nLocation /a\r\n\r\n", "Location", -1, ""},
      {"HTTP/1.0 302 F\r\nLocation: \r\n\r\n", "Location", -2, ""},
      {"HTTP/1.0 302 F\r\nLocation: /cut", "Location", -2, ""},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(ScanHeaderValue(c.header, c.name, value), c.result) << c.header;
    // The value has a meaning only on success, so the other rows do not check it.
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.header;
    }
  }
}

TEST(HttpHeader, StatusLineDecidesTheResult) {
  const char* kNoCode = "Ошибка при анализе ответа сервера, не найден код ответа";
  const char* kNoLength = "Ошибка при анализе ответа сервера, не найден размер сообщения";
  // Result 0 lets the body be read, 1 is a redirect to follow, and negative values are failures. A
  // length of -1 means unknown; with result 0 it is no failure, although the error text is still
  // filled in. The length of twenty nines does not fit a long long and so counts as unknown
  // instead of wrapping round.
  const struct {
    const char* header;
    int result;
    long long length;
    const char* location;
    const char* error;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", 0, 5, "", ""},
      {"HTTP/1.1 200 OK\r\n\r\n", 0, -1, "", "Ошибка при анализе ответа сервера, не найден размер сообщения"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\n", 0, -1, "", "Ошибка при анализе ответа сервера, не найден размер сообщения"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 0, -1, "", "Ошибка при анализе ответа сервера, не найден размер сообщения"},
      {"HTTP/1.0 302 Found\r\nLocation: http://h/x\r\n\r\n", 1, -1, "http://h/x", ""},
      {"HTTP/1.0 301 Moved\r\n\r\n", -4, -1, "", "Ошибка при анализе ответа сервера, не найден URL перенаправления"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", -3, -1, "", "Ошибка 404 получена от сервера"},
      {"HTTP/1.0 200\r\n\r\n", -2, -1, "", kNoCode},
      {"HTTP/1.0 200\r\nServer: x\r\n\r\n", 0, -1, "", "Ошибка при анализе ответа сервера, не найден размер сообщения"},
      {"HTTP/1.0  \r\n\r\n", -2, -1, "", kNoCode},
      {"HTTP/ 200 OK\r\n\r\n", -2, -1, "", "Ошибка при анализе ответа сервера, не найдена версия протокола"},
      {"HTTP/1.0\r\n\r\n", -2, -1, "", "Ошибка при анализе ответа сервера, не найдена версия протокола"},
      {"http/1.0 200 OK\r\n\r\n", -2, -1, "", "Ошибка при анализе ответа сервера, не найден идентификатор версии протокола"},
      // Lengths that disagree leave the end of the body unknown; the same one twice does not.
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\ncontent-length: 5\r\n\r\n", 0, -1, "", kNoLength},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 5, "", ""},
      {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", 0, -1, "", kNoLength},
      // A body in chunks is refused rather than stored with its framing.
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", -2, -1, "", kNoLength},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", -2, -1, "", kNoLength},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n", 0, 5, "", ""},
      // A second field or a folded one must not hide a coding behind an identity.
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\ntransfer-encoding : chunked\r\nContent-Length: 5\r\n\r\n",
       -2, -1, "", kNoLength},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: identity\r\n chunked\r\nContent-Length: 5\r\n\r\n", -2, -1, "",
       kNoLength},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding:\r\n\tchunked\r\nContent-Length: 5\r\n\r\n", -2, -1, "", kNoLength},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: identity, chunked\r\nContent-Length: 5\r\n\r\n", -2, -1, "",
       kNoLength},
      {"HTTP/1.0 200 OK\r\nTransfer-Encodings: x\r\nContent-Length: 5\r\n\r\n", 0, 5, "", ""},
      // Never to a port of another protocol (other schemes are refused by the connect).
      {"HTTP/1.0 302 Found\r\nLocation: http://h:8080/x\r\n\r\n", 1, -1, "http://h:8080/x", ""},
      {"HTTP/1.0 302 Found\r\nLocation: http://h:21/x\r\n\r\n", -4, -1, "",
       "Перенаправление на запрещённый порт http://h:21/x"},
      {"HTTP/1.0 301 Moved\r\nLocation: http://[::1]:25\r\n\r\n", -4, -1, "",
       "Перенаправление на запрещённый порт http://[::1]:25"},
      {"HTTP/1.0 302 Found\r\nLocation: http://h:99999/x\r\n\r\n", -4, -1, "",
       "Перенаправление на запрещённый порт http://h:99999/x"},
  };
  const std::string longLocation = "HTTP/1.0 302 F\r\nLocation: http://h/" + std::string(kMaxHttpLocationBytes, 'a') +
                                   "\r\n\r\n";
  EXPECT_EQ(ParseResponseHead(longLocation).result, -4) << "a Location past its bound is not followed";
  for (const auto& c : cases) {
    const HttpHead head = ParseResponseHead(c.header);
    EXPECT_EQ(head.result, c.result) << c.header;
    // Checked for failures and redirects as well: they must leave the length at -1, not at a value
    // a caller could take for a real size.
    EXPECT_EQ(head.declaredLength, c.length) << c.header;
    EXPECT_EQ(head.location, c.location) << c.header;
    EXPECT_EQ(head.error, c.error) << c.header;
  }
}

TEST(HttpHeader, BadPortsAreTheFetchList) {
  // A sample of the list, including port 0 and its highest entry, 10080.
  for (const long port : {0L, 1L, 21L, 22L, 25L, 110L, 143L, 587L, 6667L, 10080L}) EXPECT_TRUE(IsBadPort(port)) << port;
  // 2121 and 65535 show that an unusual port is not refused merely for being unusual; only listed
  // ones are.
  for (const long port : {80L, 443L, 8080L, 2121L, 65535L}) EXPECT_FALSE(IsBadPort(port)) << port;
}

// An interim answer is followed by another one on the same connection, so the client must read on
// after it. 101 is not counted, because the connection changes protocol after it. 1000 begins with
// a 1 but is not a three-digit code, and a line without the protocol version is no status line at
// all.
TEST(HttpHeader, InterimAnswersAreTold) {
  const struct {
    const char* header;
    bool interim;
  } cases[] = {
      {"HTTP/1.1 100 Continue\r\n\r\n", true}, {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", true},
      {"HTTP/1.1 101 Switching\r\n\r\n", false}, {"HTTP/1.0 200 OK\r\n\r\n", false},
      {"HTTP/1.0 1000 x\r\n\r\n", false},       {"100 Continue\r\n\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInterimResponse(c.header), c.interim) << c.header;
}

}  // namespace
}  // namespace tarnvik
