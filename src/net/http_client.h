#pragma once
// The program's own HTTP/1.0 client: one GET per connection, the response header judged, and
// the body read block by block by its caller. One object serves one HTTP task run, on one
// thread; a redirect is followed by the caller with another Connect on the same object.
// Every operation returns 0 or one of the codes below and leaves a Russian text in LastError().
//
//   Connect(url) -> ReceiveResponse(...) -> ReceiveBody per block (after a 200) -> Disconnect.
#include <cstddef>
#include <memory>
#include <string>

#include "net/http_response.h"
#include "net/reply_limits.h"
#include "net/socket_primitives.h"
#include "net/tls_channel.h"

namespace tarnvik {

enum HttpResult : int {
  kHttpOk = 0,
  kHttpRedirect = 1,      // ReceiveResponse: 301 or 302 with a Location
  kHttpFailed = -1,       // Connect: no URL, no connection, or the request not sent;
                          // ReceiveResponse: nothing (or no whole header) received;
                          // ReceiveBody: the receive failed or the server fell silent
  kHttpBadStatus = -2,    // the status line does not parse
  kHttpRefused = -3,      // any other status
  kHttpNoLocation = -4,   // a redirect without a usable Location
  kHttpTooLarge = -5,     // ReceiveResponse: a Content-Length past the limits' maxDownloadBytes;
                          // ReceiveBody: the body grew past it
};

class CHttpClient {
 public:
  // The header must come within min(limits.replyMs, kHttpSmtpReplyLimitMs); each connect, TLS
  // handshake and each receive of the body waits at most limits.socketMs. An https URL runs
  // over TLS, its certificate judged with trust.
  explicit CHttpClient(NetLimits limits = {}, TlsTrust trust = {});
  virtual ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // Splits the URL, connects (with TLS for https) and sends the GET request. 0, -1, or the
  // resolver's code.
  int Connect(const std::string& url);
  // Reads and judges the response header. After a 200, declaredLength is the Content-Length
  // (-1 when none) and body holds the body bytes that came with the header (no more than
  // declared); after a redirect, newUrl is the Location.
  int ReceiveResponse(long long& declaredLength, std::string& body, std::string& newUrl);
  // The next bytes of the body, up to size: 0 with received > 0; 0 with received 0 when the
  // server closed the connection (the end of a body without a declared length); -1 when the
  // receive failed, or the body fell below the floor of kMinBytesPerSocketLimit per socket
  // limit (judged on time) or outlived the deadline its length and that floor give, and is
  // not complete with what came; -5 past maxDownloadBytes (the connection is closed then).
  int ReceiveBody(char* buffer, std::size_t size, std::size_t& received);
  void Disconnect();

  const std::string& LastError() const { return lastError_; }
  const std::string& Host() const { return url_.host; }
  const std::string& Port() const { return url_.port; }
  const std::string& Path() const { return url_.path; }
  // Whether the last URL connected to was an https one.
  bool Secure() const { return url_.secure; }

 private:
  NetLimits limits_;
  TlsTrust trust_;
  std::unique_ptr<TlsClient> tls_;  // made for the first https URL
  ConnectionSlot connection_;
  HttpUrl url_;
  std::string lastError_;
  TransferPace pace_;
  long long bodyLeft_ = -1;  // of a declared length; -1 when none was declared
};

}  // namespace tarnvik
