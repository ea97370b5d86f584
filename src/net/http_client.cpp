#include "net/http_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/text_format.h"
#include "net/ansi_text.h"
#include "net/reply_wait.h"
#include "platform/url.h"

namespace tarnvik {

CHttpClient::CHttpClient(NetLimits limits, TlsTrust trust) : limits_(limits), trust_(std::move(trust)) {}

CHttpClient::~CHttpClient() = default;

void CHttpClient::Disconnect() { connection_.Close(); }

int CHttpClient::Connect(const std::string& url) {
  Disconnect();
  HttpUrl parts;
  if (!SplitHttpUrl(url, parts, lastError_)) return kHttpFailed;
  url_ = std::move(parts);
  const int rc = ResolveAndConnect(url_.host, url_.port, connection_, lastError_, limits_.socketMs);
  if (rc != 0) return rc;
  if (url_.secure) {
    if (tls_ == nullptr) tls_ = std::make_unique<TlsClient>(trust_);
    if (tls_->Secure(connection_, {url_.host, static_cast<int>(std::strtol(url_.port.c_str(), nullptr, 10))}, false, limits_.socketMs, lastError_) != 0) {
      return kHttpFailed;
    }
  }
  // Name-based virtual hosts pick the site by Host; a server that has one site ignores it.
  const std::string host = url_.defaultPort ? UrlHostText(url_.host) : UrlHostText(url_.host) + ":" + url_.port;
  const std::string request = "GET " + EscapeRequestPath(url_.path, false) + " HTTP/1.0\r\nHost: " +
                              EscapeRequestPath(host, false) +
                              "\r\nUser-Agent: Dizuvozu Zavodo\r\nAccept: */*\r\n\r\n";
  if (!SendAll(connection_, ToAnsi(request), SendForm::Send, limits_.socketMs)) {
    const int error = errno;
    Disconnect();
    lastError_ = Format("Ошибка %d отправки данных", error);
    return kHttpFailed;
  }
  return kHttpOk;
}

int CHttpClient::ReceiveResponse(long long& declaredLength, std::string& body, std::string& newUrl) {
  declaredLength = -1;
  body.clear();
  std::string received;
  std::size_t headerLength = 0;
  std::size_t scanned = 0;   // bytes of received already searched for the header's end
  std::size_t skipped = 0;   // bytes of interim answers read past
  const auto findEnd = [&] {
    // The end may straddle two chunks: look again from a little before the new bytes.
    const std::size_t from = scanned >= 3 ? scanned - 3 : 0;
    const std::size_t length = HttpHeaderLength(std::string_view(received).substr(from));
    scanned = received.size();
    if (length != 0) headerLength = from + length;
  };
  const long long end = NowMs() + std::min(limits_.replyMs, kHttpSmtpReplyLimitMs);
  char chunk[1024];
  // The whole header has to come within the reply limit, however slowly it trickles in.
  while (headerLength == 0 && skipped + received.size() < kMaxHttpHeaderBytes && connection_.IsOpen()) {
    const long long left = end - NowMs();
    if (left <= 0 || !WaitForReply(connection_, static_cast<int>(left))) break;
    const long n = ReceiveOn(connection_, chunk, sizeof chunk, limits_.socketMs);
    if (n == -2) continue;
    if (n <= 0) {
      Disconnect();
      break;
    }
    received.append(chunk, static_cast<std::size_t>(n));
    findEnd();
    // "100 Continue" and its kind come before the answer and are no part of it.
    while (headerLength != 0 && IsInterimResponse(std::string_view(received).substr(0, headerLength))) {
      skipped += headerLength;
      received.erase(0, headerLength);
      headerLength = 0;
      scanned = 0;
      findEnd();
    }
  }
  if (received.empty()) {
    lastError_ = "Нет данных для получения";
    return kHttpFailed;
  }
  const std::string_view header =
      std::string_view(received).substr(0, headerLength != 0 ? headerLength : std::min(received.size(), kMaxHttpHeaderBytes));
  HttpHead head = ParseResponseHead(header);
  if (!head.error.empty()) lastError_ = head.error;
  if (head.result == kHttpOk) {
    if (headerLength == 0) {
      // Without the header's end nobody can tell where the body begins; a file made of
      // what came would be a wrong file.
      lastError_ = "Ошибка чтения данных от сервера";
      return kHttpFailed;
    }
    declaredLength = head.declaredLength;
    if (declaredLength > limits_.maxDownloadBytes) {
      Disconnect();
      lastError_ = Format(kPastDownloadCap, limits_.maxDownloadBytes);
      return kHttpTooLarge;
    }
    body = received.substr(headerLength);
    if (declaredLength >= 0 && body.size() > static_cast<unsigned long long>(declaredLength)) {
      body.resize(static_cast<std::size_t>(declaredLength));
    }
    pace_.Start(limits_.socketMs, declaredLength, limits_.maxDownloadBytes);
    if (pace_.Note(body.size()) == TransferPace::Verdict::TooLarge) {
      Disconnect();
      lastError_ = Format(kPastDownloadCap, limits_.maxDownloadBytes);
      return kHttpTooLarge;
    }
    bodyLeft_ = declaredLength < 0 ? -1 : declaredLength - static_cast<long long>(body.size());
  } else if (head.result == kHttpRedirect) {
    newUrl = FromAnsi(head.location);
  }
  return head.result;
}

int CHttpClient::ReceiveBody(char* buffer, std::size_t size, std::size_t& received) {
  received = 0;
  for (;;) {
    if (!connection_.IsOpen()) {
      lastError_ = "Нет данных для получения";
      return kHttpFailed;
    }
    const long n = ReceiveWithin(connection_, buffer, size, pace_.WaitMs());
    if (n == 0) {
      Disconnect();
      return kHttpOk;
    }
    if (n == -1) {
      Disconnect();
      lastError_ = "Нет данных для получения";
      return kHttpFailed;
    }
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (bodyLeft_ > 0) bodyLeft_ -= std::min<long long>(bodyLeft_, static_cast<long long>(got));
    const TransferPace::Verdict verdict = pace_.Note(got);
    if (verdict == TransferPace::Verdict::TooLarge) {
      Disconnect();
      lastError_ = Format(kPastDownloadCap, limits_.maxDownloadBytes);
      return kHttpTooLarge;
    }
    // A body complete with these bytes is not judged by its pace any more.
    if (verdict != TransferPace::Verdict::Going && bodyLeft_ != 0) {
      Disconnect();
      lastError_ = "Ошибка чтения данных от сервера";
      return kHttpFailed;
    }
    if (got == 0) continue;
    received = got;
    return kHttpOk;
  }
}

}  // namespace tarnvik
