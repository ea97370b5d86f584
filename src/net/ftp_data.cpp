// The data connections of CFtpClient: starting transfers in passive and active mode, moving
// the bytes, and finishing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "common/text_format.h"
#include "net/ftp_client.h"
#include "net/ftp_reply.h"

namespace tarnvik {

namespace {

constexpr const char* kNoAddress = "Невозможно подключиться ни к одному из адресов сервера";

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace

int CFtpClient::StartStore(const std::string& path, std::int64_t offset, std::int64_t bytes) {
  return StartTransfer(Transfer::Upload, (offset < 1 ? "STOR " : "APPE ") + path + "\r\n", offset, bytes);
}

int CFtpClient::StartRetrieve(const std::string& path, std::int64_t offset) {
  const std::int64_t expected = path == sizedPath_ && sizedBytes_ >= offset ? sizedBytes_ - offset : -1;
  return StartTransfer(Transfer::Download, "RETR " + path + "\r\n", offset, expected);
}

int CFtpClient::StartTransfer(Transfer kind, const std::string& command, std::int64_t offset,
                              std::int64_t expected) {
  CloseSlots(kData);
  finalReplySeen_ = false;
  // What goes out is the caller's to bound; what comes in has the cap.
  pace_.Start(limits_.socketMs, expected, kind == Transfer::Upload ? -1 : limits_.maxDownloadBytes);
  SetType(kind == Transfer::Listing ? 0 : 1);
  if (passive_ != 0) {
    // The data connection is made before the command that uses it: a server may answer a
    // transfer command that finds no connection with a refusal and close its port, and a
    // connect that then fails would leave that refusal unread.
    if (EnterPassive() != 0) return kFtpPassiveFailed;
    const int rc = OpenDataConnection();
    if (rc != 0) return rc;
  } else {
    // The listener comes first, on a port the system picks, so PORT never names a busy port.
    const int rc = OpenListener();
    if (rc != 0) return rc;
    if (AnnouncePort() != 0) {
      CloseSlots(kListening);
      return kFtpPortFailed;
    }
  }
  // A refused restart point would have the server send from byte 0 while the caller writes
  // from the offset: the file would be spliced wrong. A refused REST 0 changes nothing.
  // REST 0 is only needed to take back an earlier point that no transfer has used.
  if (kind == Transfer::Download && (offset != 0 || restartPending_) && Restart(offset) != 0 && offset > 0) {
    CloseSlots(kListening);
    CloseSlots(kData);
    return kFtpRestartRefused;
  }
  int rc = SendCommand(command);
  if (rc != 0) rc = kFtpNotSent;
  if (kind != Transfer::Listing) restartPending_ = false;
  std::string reply;
  if (rc == 0 && ReadReply(reply) != 0) rc = kFtpNoReply;
  if (rc == 0) {
    const int code = ReplyCode(reply);
    if (reply.size() < 3) {
      rc = kFtpTransferShort;
    } else if (code != 125 && code != 150 && code != 226 && code != 250) {
      lastError_ = Format(kind == Transfer::Upload     ? "Ошибка %d начала загрузки файла на сервер"
                            : kind == Transfer::Download ? "Ошибка %d начала загрузки файла с сервера"
                                                         : "Ошибка %d получения списка файлов",
                            code);
      rc = kFtpTransferRefused;
    } else {
      // A transfer answered 226/250 at once is over; FinishTransfer must not wait for more.
      finalReplySeen_ = code == 226 || code == 250;
    }
  }
  if (rc == 0 && passive_ == 0) AcceptDataConnection();
  // The server starts its side of the handshake once it has accepted the command.
  if (rc == 0 && tls_ != nullptr && data_.IsOpen()) rc = SecureData();
  CloseSlots(kListening);
  if (rc != 0) CloseSlots(kData);
  return rc;
}

int CFtpClient::SecureData() {
  if (tls_->Secure(data_, peer_, true, limits_.socketMs, lastError_) == 0) return 0;
  // The transfer's own last reply is still owed: the next command reads past it.
  finalReplySeen_ = false;
  return kFtpDataTlsFailed;
}

int CFtpClient::OpenListener() {
  CloseSlots(kListening);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(control_.socket, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
    lastError_ = kNoAddress;
    return kFtpNoListener;
  }
  if (local.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(local).sin_port = 0;
  if (local.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(local).sin6_port = 0;
  listening_.socket = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listening_.socket == -1 || ::bind(listening_.socket, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
      ::listen(listening_.socket, 5) != 0) {
    CloseSlots(kListening);
    lastError_ = kNoAddress;
    return kFtpNoListener;
  }
  return 0;
}

void CFtpClient::AcceptDataConnection() {
  sockaddr_storage server{};
  socklen_t length = sizeof server;
  if (::getpeername(control_.socket, reinterpret_cast<sockaddr*>(&server), &length) != 0) return;
  const long long end = NowMs() + limits_.acceptMs;
  for (long long left; (left = end - NowMs()) > 0;) {
    if (!PollFor(listening_.socket, POLLIN, static_cast<int>(left))) return;
    sockaddr_storage peer{};
    length = sizeof peer;
    const int socket =
        ::accept4(listening_.socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket == -1) {
      // A connection that went away before it was taken: wait for the next. Anything else
      // (no descriptors left) would only spin until the limit.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (SameHost(peer, server)) {
      data_.socket = socket;
      return;
    }
    // Anyone else who reaches the announced port could inject or steal the file.
    int rejected = socket;
    CloseSocket(rejected);
  }
}

int CFtpClient::OpenDataConnection() {
  // The address inside the PASV reply is ignored: the data goes to the server we are talking
  // to, never where a reply points (a NAT's private address, or a third host).
  sockaddr_storage server{};
  socklen_t length = sizeof server;
  int rc = ::getpeername(control_.socket, reinterpret_cast<sockaddr*>(&server), &length);
  if (rc == 0) {
    const std::uint16_t port = htons(serverDataPort_);
    if (server.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(server).sin_port = port;
    if (server.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(server).sin6_port = port;
    rc = ConnectTo(data_.socket, reinterpret_cast<sockaddr*>(&server), length, limits_.socketMs);
  }
  if (rc == 0) return 0;
  CloseSlots(kData);
  lastError_ = kNoAddress;
  return kFtpRefused;
}

int CFtpClient::SendData(const char* data, std::size_t length) {
  if (SendAll(data_, std::string_view(data, length), SendForm::Send, limits_.socketMs, &pace_)) {
    sentSinceRead_ = true;  // the final reply answers the data
    return 0;
  }
  const int error = errno;
  CloseSlots(kData);
  lastError_ = Format("Ошибка %d отправки данных на сервер", error);
  return kFtpNoReply;
}

int CFtpClient::ReceiveData(char* buffer, std::size_t size, std::size_t& received) {
  received = 0;
  if (!data_.IsOpen()) {
    lastError_ = Format("Ошибка %d отсутствия данных для приема от сервера", ENOTCONN);
    return kFtpNoReply;
  }
  // The receive comes first and the wait only when nothing is there: a poll before every
  // block would double the system calls of a fast transfer. The wait ends with the pace's
  // window, so a trickle is judged on time.
  const long rc = ReceiveWithin(data_, buffer, size, pace_.WaitMs());
  // Over TLS only close_notify ends the data: a connection that just stops may have been cut
  // by anyone on the way, and a server's 226 after it proves nothing.
  if (rc == -1 && data_.channel != nullptr) {
    const int error = errno;
    CloseSlots(kData);
    lastError_ = Format("Ошибка %d приема данных от сервера: защищённое соединение оборвано, данные могут быть неполными",
                        error);
    return kFtpNoReply;
  }
  if (rc == 0 || rc == -1) {
    const int error = rc == 0 ? 0 : errno;
    CloseSlots(kData);
    lastError_ = Format("Ошибка %d приема данных от сервера", error);
    return kFtpEndOfData;
  }
  const std::size_t got = rc > 0 ? static_cast<std::size_t>(rc) : 0;
  switch (pace_.Note(got)) {
    case TransferPace::Verdict::Going:
      received = got;
      return 0;
    case TransferPace::Verdict::TooLarge:
      lastError_ = Format(kPastDownloadCap, limits_.maxDownloadBytes);
      break;
    case TransferPace::Verdict::PastDeadline:
    case TransferPace::Verdict::TooSlow:
      lastError_ = Format("Ошибка %d отсутствия данных для приема от сервера", ETIMEDOUT);
      break;
  }
  CloseSlots(kData);
  return kFtpNoReply;
}

int CFtpClient::FinishTransfer() {
  CloseSlots(kData);
  if (finalReplySeen_) {
    finalReplySeen_ = false;
    return 0;
  }
  std::string reply;
  if (ReadReply(reply) != 0) return kFtpNoReply;
  if (reply.size() < 3) {
    lastError_ = "Нет информации о завершении загрузки файла";
    return kFtpShortReply;
  }
  const int code = ReplyCode(reply);
  if (code == 226 || code == 250) return 0;
  lastError_ = Format("Ошибка %d завершения загрузки файла", code);
  return kFtpRefused;
}

void CFtpClient::CloseData() {
  CloseSlots(kData);
  finalReplySeen_ = false;
}

}  // namespace tarnvik
