// The control connection of CFtpClient: connect, login, and the single-reply commands.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "net/ansi_text.h"
#include "common/text_format.h"
#include "net/ftp_client.h"
#include "net/ftp_reply.h"
#include "net/reply_wait.h"

namespace tarnvik {

namespace {

constexpr int kImplicitTlsPort = 990;
constexpr const char* kNoEarlierReply = "Сервер не ответил на предыдущую команду, соединение закрыто";

}  // namespace

CFtpClient::CFtpClient(NetLimits limits, TlsTrust trust) : limits_(limits), trust_(std::move(trust)) {}

CFtpClient::~CFtpClient() = default;

void CFtpClient::CloseSlots(Slots which) {
  if (which == kAll || which == kControl) {
    control_.Close();
    replies_.Clear();
    owedReplies_ = 0;
    owedNoops_ = 0;
  }
  if (which == kAll || which == kListening) listening_.Close();
  if (which == kAll || which == kData) data_.Close();
}

int CFtpClient::SendCommand(const std::string& command, Owed owed) {
  const std::string bytes = ToAnsi(command);
  // A name holding CR or LF would smuggle a second command to the server.
  if (bytes.size() < 2 || bytes.find_first_of("\r\n") != bytes.size() - 2) {
    lastError_ = Format("Ошибка %d отправки данных", EINVAL);
    return kFtpNoReply;
  }
  if (owed == Owed::Settle && !DropOwedReplies()) {
    lastError_ = kNoEarlierReply;
    return kFtpNoReply;
  }
  // Anything else unread came unasked (a server's notice); left there, it would be taken
  // for the reply to this command.
  replies_.Clear();
  if (WaitForReply(control_, 0) && ReadAvailable(control_, replies_, limits_.socketMs)) replies_.Clear();
  if (!SendAll(control_, bytes, SendForm::SendTo, limits_.socketMs)) {
    const int error = errno;
    CloseSlots(kControl);
    lastError_ = Format("Ошибка %d отправки данных", error);
    return kFtpNoReply;
  }
  ++owedReplies_;
  return 0;
}

bool CFtpClient::DropOwedReplies() {
  if (owedReplies_ == 0 || !control_.IsOpen()) return true;
  const long long end = NowMs() + limits_.replyMs;
  std::string reply;
  while (owedReplies_ > 0) {
    const long long left = end - NowMs();
    if (left <= 0 || ReadReply(reply, static_cast<int>(left)) != 0 || !control_.IsOpen()) {
      CloseSlots(kControl);
      return false;
    }
    if (owedNoops_ > 0 && ReplyCode(reply) == 200 && --owedNoops_ == 0) owedReplies_ = 0;
  }
  return true;
}

int CFtpClient::ReadReply(std::string& reply, int limitMs) {
  const bool wasOpen = control_.IsOpen();
  const long long end = NowMs() + (limitMs < 0 ? limits_.replyMs : limitMs);
  for (;;) {
    if (replies_.TakeReply(reply)) {
      if (ReplyCode(reply) / 100 != 1 && owedReplies_ > 0) --owedReplies_;
      return 0;
    }
    // A line past any sensible size is no reply at all, however it begins.
    const bool overCap = replies_.size() >= kMaxReplyBytes;
    if (!control_.IsOpen() || overCap) {
      // The peer closed in the middle of a reply: what came is the reply, and the
      // connection is not to be trusted any further.
      reply = replies_.TakeAll();  // before the close, which empties the buffer
      CloseSlots(kControl);
      if (!overCap && (wasOpen || !reply.empty())) return 0;
      break;
    }
    const long long left = end - NowMs();
    if (left <= 0 || !WaitForReply(control_, static_cast<int>(left))) break;
    ReadAvailable(control_, replies_, limits_.socketMs);
  }
  lastError_ = "Нет данных для получения";
  return kFtpReplyTimeout;
}

int CFtpClient::Exchange(const std::string& command, int success, const char* noAnswer, const char* refused,
                         std::string* replyOut) {
  lastCode_ = 0;  // a failure without a reply must not read as an earlier command's answer
  if (SendCommand(command) != 0) return kFtpNotSent;
  std::string reply;
  if (ReadReply(reply) != 0) return kFtpNoReply;
  if (reply.size() < 3) {
    if (noAnswer != nullptr) lastError_ = noAnswer;
    return kFtpShortReply;
  }
  const int code = ReplyCode(reply);
  lastCode_ = code;
  if (replyOut != nullptr) *replyOut = reply;
  if (code == success) return 0;
  lastError_ = Format(refused, code);
  return kFtpRefused;
}

int CFtpClient::Connect(const std::string& host, bool passive, const std::string& user, const std::string& password,
                        const std::string& port) {
  CloseSlots(kAll);
  host_ = host;
  type_ = -1;
  restartPending_ = false;
  lastCode_ = 0;
  const std::string portText =
      !port.empty() ? port : std::to_string(tlsMode_ == FtpTls::Implicit ? kImplicitTlsPort : controlPort_);
  const int rc = ResolveAndConnect(host, portText, control_, lastError_, limits_.socketMs);
  if (rc != 0) return rc;
  tls_.reset();
  if (tlsMode_ != FtpTls::None) {
    // One TLS client per connection: its session is the one this connection's transfers resume.
    tls_ = std::make_unique<TlsClient>(trust_);
    peer_ = {host, static_cast<int>(std::strtol(portText.c_str(), nullptr, 10))};
  }
  if (tlsMode_ == FtpTls::Implicit && tls_->Secure(control_, peer_, false, limits_.socketMs, lastError_) != 0) {
    CloseSlots(kControl);
    return kFtpTlsFailed;
  }
  std::string greeting;
  if (ReadReply(greeting) != 0) {
    lastError_ = "Ошибка чтения данных от сервера";
    return kFtpNoGreeting;
  }
  const int code = ReplyCode(greeting);
  // A greeting without a code is no greeting; its 0 must not pass for success.
  if (greeting.size() < 3 || code == 0) {
    lastError_ = "Нет данных для чтения от сервера";
    return kFtpShortReply;
  }
  if (code == 220) {
    passive_ = passive ? 1 : 0;
    if (tlsMode_ != FtpTls::None) {
      const int tls = StartTls();
      if (tls != 0) return tls;
    }
    return Login(user, password);
  }
  if (code == 120) {
    CloseSlots(kControl);
    lastError_ = "Сервер временно не доступен";
    return kFtpUnavailable;
  }
  return code;
}

int CFtpClient::StartTls() {
  // A refusal ends the connection before the user name or the password could go in clear.
  const auto refused = [&](const char* command) {
    const std::string answer = lastCode_ != 0 ? Format("ответ %d", lastCode_) : std::string("нет ответа");
    lastError_ = Format("Сервер %s не согласился на %s (%s): соединение закрыто, пароль не отправлен",
                        HostAndPort(peer_.host, peer_.port).c_str(), command, answer.c_str());
    CloseSlots(kControl);
    return kFtpTlsFailed;
  };
  if (tlsMode_ == FtpTls::Explicit) {
    if (Exchange("AUTH TLS\r\n", 234, nullptr, "%d") != 0) return refused("AUTH TLS");
    if (tls_->Secure(control_, peer_, false, limits_.socketMs, lastError_) != 0) {
      CloseSlots(kControl);
      return kFtpTlsFailed;
    }
  }
  // Implicit TLS too leaves the data connections in clear until PROT P says otherwise.
  if (Exchange("PBSZ 0\r\n", 200, nullptr, "%d") != 0) return refused("PBSZ 0");
  if (Exchange("PROT P\r\n", 200, nullptr, "%d") != 0) return refused("PROT P");
  return 0;
}

int CFtpClient::Login(const std::string& user, const std::string& password) {
  if (SendCommand(user.empty() ? "USER anonymous\r\n" : "USER " + user + "\r\n") != 0) return kFtpNotSent;
  std::string reply;
  if (ReadReply(reply) != 0) return kFtpNoReply;
  if (reply.size() < 3) {
    lastError_ = "Нет ответа от сервера после USER";
    return kFtpRefused;
  }
  int code = ReplyCode(reply);
  if (code == 230) return 0;
  if (code != 331 && code != 332) {
    CloseSlots(kControl);
    lastError_ = Format("Ошибка %d авторизации", code);
    return code != 0 ? code : kFtpRefused;  // the code is the result, but 0 would read as logged in
  }
  if (SendCommand("PASS " + password + "\r\n") != 0) return kFtpNotSent;
  if (ReadReply(reply) != 0) return kFtpNoReply;
  if (reply.size() < 3) {
    lastError_ = "Нет ответа от сервера после PASS";
    return kFtpShortReply;
  }
  code = ReplyCode(reply);
  if (code == 230 || code == 202) return 0;
  lastError_ = Format("Ошибка %d авторизации", code);
  return code != 0 ? code : kFtpShortReply;
}

void CFtpClient::Quit() {
  // Quit follows failures too; the executor still wants the failure's text, not the sends'.
  const std::string kept = lastError_;
  SendCommand("ABOR\r\n", Owed::Skip);
  SendCommand("QUIT\r\n", Owed::Skip);
  lastError_ = kept;
  CloseSlots(kAll);
  ClearList();
}

int CFtpClient::SetType(int kind) {
  // Each reply waited for costs a round trip, a second on the slow links the agent is made for.
  if (kind == type_ && control_.IsOpen()) return 0;
  const int rc =
      Exchange(kind == 0 ? "TYPE A\r\n" : "TYPE I\r\n", 200, "Нет ответа на команду TYPE", "Ошибка %d команды TYPE");
  type_ = rc == 0 ? kind : -1;
  return rc;
}

int CFtpClient::ControlFamily() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  return ::getsockname(control_.socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? local.ss_family
                                                                                           : AF_UNSPEC;
}

int CFtpClient::EnterPassive() {
  // PASV can name only an IPv4 address; over IPv6 the extended form names the port alone.
  const bool extended = ControlFamily() == AF_INET6;
  const int expected = extended ? 229 : 227;
  std::string reply;
  const int rc = Exchange(extended ? "EPSV\r\n" : "PASV\r\n", expected,
                          extended ? "Нет ответа на команду EPSV" : "Нет ответа на команду PASV",
                          "Ошибка %d перехода в пассивный режим", &reply);
  if (rc != 0) return rc;
  const auto port = extended ? ExtendedPassivePort(reply) : PassivePort(reply);
  if (!port) {
    lastError_ = Format("Ошибка %d перехода в пассивный режим", expected);
    return kFtpRefused;
  }
  serverDataPort_ = *port;
  return 0;
}

int CFtpClient::AnnouncePort() {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  const int rc = ::getsockname(control_.socket, reinterpret_cast<sockaddr*>(&local), &length);
  sockaddr_storage listening{};
  socklen_t listeningLength = sizeof listening;
  if (rc != 0 || (local.ss_family != AF_INET && local.ss_family != AF_INET6) ||
      ::getsockname(listening_.socket, reinterpret_cast<sockaddr*>(&listening), &listeningLength) != 0) {
    lastError_ = Format("Ошибка %d получения информации о сокете команд", -1);
    return kFtpNoSocketInfo;
  }
  std::string command;
  if (local.ss_family == AF_INET6) {
    // PORT can name only an IPv4 address (RFC 2428: EPRT |2|address|port|).
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(local).sin6_addr, text, sizeof text);
    const std::uint16_t port = ntohs(reinterpret_cast<const sockaddr_in6&>(listening).sin6_port);
    command = "EPRT |2|" + std::string(text) + "|" + std::to_string(port) + "|\r\n";
  } else {
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr);
    const std::uint16_t port = ntohs(reinterpret_cast<const sockaddr_in&>(listening).sin_port);
    command = "PORT " + std::to_string(address >> 24) + "," + std::to_string((address >> 16) & 255) + "," +
              std::to_string((address >> 8) & 255) + "," + std::to_string(address & 255) + "," +
              std::to_string(port / 256) + "," + std::to_string(port % 256) + "\r\n";
  }
  return Exchange(command, 200, nullptr, "Ошибка %d изменения порта данных");
}

int CFtpClient::GetSize(const std::string& path, std::int64_t& size) {
  SetType(1);
  std::string reply;
  const char* kNoSize = "Ошибка получения информации о размере файла";
  const int rc = Exchange("SIZE " + path + "\r\n", 213, kNoSize, "Ошибка %d получения размера файла", &reply);
  if (rc != 0) return rc;
  const auto parsed = SizeFromReply(reply);
  if (!parsed) {
    lastError_ = kNoSize;
    return kFtpShortReply;
  }
  // Cast to a signed length, a size of 2^63 or more would turn negative.
  size = *parsed > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(*parsed);
  sizedPath_ = path;
  sizedBytes_ = size;
  return 0;
}

int CFtpClient::GetModificationTime(const std::string& path, std::string& stamp) {
  std::string reply;
  const int rc = Exchange("MDTM " + path + "\r\n", 213, "Нет ответа на команду MDTM", "Ошибка %d команды MDTM", &reply);
  if (rc != 0) return rc;
  // "213 " and the digits of the time, fractions included, on the first line.
  stamp.clear();
  for (std::size_t i = 4; i < reply.size() && stamp.size() < 32 && reply[i] != '\r' && reply[i] != '\n'; ++i) {
    if ((reply[i] >= '0' && reply[i] <= '9') || reply[i] == '.') stamp += reply[i];
  }
  return 0;
}

int CFtpClient::Restart(std::int64_t offset) {
  const int rc =
      Exchange("REST " + std::to_string(offset) + "\r\n", 350, "Нет ответа на команду REST", "Ошибка %d команды REST");
  // Whether a refused REST leaves an earlier point in place is the server's affair: assume so.
  restartPending_ = offset != 0 || (rc != 0 && restartPending_);
  return rc;
}

int CFtpClient::Rename(const std::string& from, const std::string& to) {
  const int rc = Exchange("RNFR " + from + "\r\n", 350, "Нет ответа на команду RNFR", "Ошибка %d команды RNFR");
  if (rc != 0) return rc;
  // The second half has codes of its own, so the log tells which command failed.
  switch (Exchange("RNTO " + to + "\r\n", 250, "Нет ответа на команду RNTO", "Ошибка %d команды RNTO")) {
    case kFtpOk: return kFtpOk;
    case kFtpNotSent: return kFtpRenameToNotSent;
    case kFtpNoReply: return kFtpRenameToNoReply;
    case kFtpShortReply: return kFtpRenameToShort;
    default: return kFtpRenameToRefused;
  }
}

int CFtpClient::Delete(const std::string& path) {
  return Exchange("DELE " + path + "\r\n", 250, "Нет ответа на команду DELE", "Ошибка %d удаления файла");
}

int CFtpClient::Abort() {
  if (SendCommand("ABOR\r\n", Owed::Skip) != 0) return kFtpAbortNotSent;
  // The abandoned transfer's last reply and ABOR's own (one or two, by server) come when they
  // come. A NOOP behind them marks where they end: its 200 is the last reply owed.
  const std::string kept = lastError_;
  if (SendCommand("NOOP\r\n", Owed::Skip) == 0) {
    ++owedNoops_;
    const long long end = NowMs() + limits_.replyMs;
    std::string reply;
    for (long long left; owedNoops_ > 0 && (left = end - NowMs()) > 0;) {
      if (ReadReply(reply, static_cast<int>(left)) != 0) break;
      if (ReplyCode(reply) == 200 && --owedNoops_ == 0) owedReplies_ = 0;
    }
  }
  // What has not come yet is read before the next command is sent.
  lastError_ = kept;
  return 0;
}

}  // namespace tarnvik
