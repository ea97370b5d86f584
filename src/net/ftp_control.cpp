// The control connection of CFtpClient: connect, login, and the single-reply commands.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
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
    batchOwed_ = false;
  }
  if (which == kAll || which == kListening) listening_.Close();
  if (which == kAll || which == kData) data_.Close();
}

int CFtpClient::SendCommand(const std::string& command, Owed owed) {
  return SendCommands({command}, owed) ? 0 : kFtpNoReply;
}

bool CFtpClient::SendCommands(const std::vector<std::string>& commands, Owed owed) {
  std::string bytes;
  for (const std::string& command : commands) {
    const std::string one = ToAnsi(command);
    // A name holding CR or LF would smuggle a second command to the server.
    if (one.size() < 2 || one.find_first_of("\r\n") != one.size() - 2) {
      lastError_ = Format("Ошибка %d отправки данных", EINVAL);
      return false;
    }
    bytes += one;
  }
  if (owed == Owed::Settle && !DropOwedReplies()) {
    lastError_ = kNoEarlierReply;
    return false;
  }
  // Anything else unread came unasked (a server's notice); left there, it would be taken
  // for the reply to this command.
  replies_.Clear();
  if (WaitForReply(control_, 0) && ReadAvailable(control_, replies_, limits_.socketMs)) replies_.Clear();
  // One write: a batch split over several would wait for the acknowledgement of the first.
  batchWritten_ = true;
  const bool sent = SendAll(control_, bytes, SendForm::SendTo, limits_.socketMs);
  // What was written in part may have reached the server: its replies count as owed.
  owedReplies_ += static_cast<int>(commands.size());
  sentSinceRead_ = true;
  if (!sent) {
    const int error = errno;
    CloseSlots(kControl);
    lastError_ = Format("Ошибка %d отправки данных", error);
    return false;
  }
  return true;
}

void CFtpClient::Plan(std::string command) {
  if (batching_) planned_.push_back(std::move(command));
}

void CFtpClient::PlanRestartTest() {
  if (type_ != 1) Plan("TYPE I\r\n");
  Plan("REST 0\r\n");
}

void CFtpClient::PlanSize(const std::string& path) { Plan("SIZE " + path + "\r\n"); }

void CFtpClient::PlanModificationTime(const std::string& path) { Plan("MDTM " + path + "\r\n"); }

void CFtpClient::PlanDelete(const std::string& path) { Plan("DELE " + path + "\r\n"); }

void CFtpClient::PlanRename(const std::string& from, const std::string& to) {
  Plan("RNFR " + from + "\r\n");
  Plan("RNTO " + to + "\r\n");
}

bool CFtpClient::InBatch(const std::string& command) const {
  return std::find(planned_.begin(), planned_.end(), command) != planned_.end() ||
         std::any_of(batch_.begin(), batch_.end(), [&](const Batched& b) { return b.command == command; });
}

void CFtpClient::DropBatch() {
  planned_.clear();
  if (std::any_of(batch_.begin(), batch_.end(), [](const Batched& b) { return !b.answered; })) batchOwed_ = true;
  batch_.clear();
}

bool CFtpClient::SendPlanned() {
  std::vector<std::string> commands = std::move(planned_);
  DropBatch();
  batchWritten_ = false;
  if (!SendCommands(commands, Owed::Settle)) return false;
  for (std::string& command : commands) batch_.push_back({std::move(command), false, {}});
  batchSize_ = static_cast<int>(batch_.size());
  batchClosing_ = false;
  return true;
}

void CFtpClient::BatchFailed() {
  if (batchSize_ < 2 || batchFaultSaid_ || batchClosing_) return;
  batchFaultSaid_ = true;
  batching_ = false;
  if (memory_.misbehaved) memory_.misbehaved(HostAndPort(host_, controlPortNumber_));
}

int CFtpClient::Ask(const std::string& command, std::string& reply) {
  const bool inFlight =
      std::any_of(batch_.begin(), batch_.end(), [&](const Batched& b) { return b.command == command; });
  // A plan made before the server failed a batch goes one command at a time too.
  if (!inFlight && (!batching_ || !InBatch(command))) {
    DropBatch();
    if (SendCommand(command) != 0) return kFtpNotSent;
    return ReadReply(reply) == 0 ? 0 : kFtpNoReply;
  }
  if (!inFlight && !SendPlanned()) {
    batch_.clear();
    return kFtpNotSent;
  }
  // Replies come in the order of the commands: each one before this command's is kept for
  // the call that asks for it.
  for (auto it = batch_.begin(); it != batch_.end(); ++it) {
    if (!it->answered) {
      const long long end = NowMs() + limits_.replyMs;
      bool whole = false;
      for (long long left; (left = end - NowMs()) > 0;) {
        if (ReadReply(it->reply, static_cast<int>(left)) != 0) break;
        // A preliminary reply is followed by the command's own; a closed connection leaves
        // what came of it.
        whole = it->reply.size() >= 3;
        if (!whole || ReplyCode(it->reply) / 100 != 1) break;
        whole = false;
      }
      if (!whole) {
        // Cut or silent: what came of it is this command's reply only when it is this one.
        BatchFailed();
        const bool asked = it->command == command;
        std::string partial = std::move(it->reply);
        DropBatch();
        if (!asked || partial.empty()) return kFtpNoReply;
        reply = std::move(partial);
        return 0;
      }
      it->answered = true;
      // A server that says it closes explains the replies that do not follow.
      if (ReplyCode(it->reply) == 421) batchClosing_ = true;
    }
    if (it->command == command) {
      reply = std::move(it->reply);
      batch_.erase(it);
      return 0;
    }
  }
  return kFtpNoReply;  // not reached: the command is in the batch
}

bool CFtpClient::DropOwedReplies() {
  if (owedReplies_ == 0 || !control_.IsOpen()) return true;
  const long long end = NowMs() + limits_.replyMs;
  std::string reply;
  while (owedReplies_ > 0) {
    const long long left = end - NowMs();
    if (left <= 0 || ReadReply(reply, static_cast<int>(left)) != 0 || !control_.IsOpen()) {
      if (batchOwed_) BatchFailed();
      CloseSlots(kControl);
      return false;
    }
    if (owedNoops_ > 0 && ReplyCode(reply) == 200 && --owedNoops_ == 0) owedReplies_ = 0;
  }
  batchOwed_ = false;
  return true;
}

int CFtpClient::ReadReply(std::string& reply, int limitMs) {
  if (sentSinceRead_) {
    sentSinceRead_ = false;
    ++roundTrips_;
  }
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
  std::string reply;
  if (const int asked = Ask(command, reply); asked != 0) return asked;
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
  // What the caller planned goes out with the login.
  std::vector<std::string> plan = std::move(planned_);
  planned_.clear();
  batch_.clear();
  CloseSlots(kAll);
  host_ = host;
  type_ = -1;
  restartPending_ = false;
  lastCode_ = 0;
  const std::string portText =
      !port.empty() ? port : std::to_string(tlsMode_ == FtpTls::Implicit ? kImplicitTlsPort : controlPort_);
  controlPortNumber_ = static_cast<int>(std::strtol(portText.c_str(), nullptr, 10));
  if (memory_.oneByOne && memory_.oneByOne(HostAndPort(host, controlPortNumber_))) batching_ = false;
  const int rc = ResolveAndConnect(host, portText, control_, lastError_, limits_.socketMs);
  if (rc != 0) return rc;
  tls_.reset();
  if (tlsMode_ != FtpTls::None) {
    // One TLS client per connection: its session is the one this connection's transfers resume.
    tls_ = std::make_unique<TlsClient>(trust_);
    peer_ = {host, controlPortNumber_};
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
    if (tlsMode_ == FtpTls::Explicit) {
      const int tls = StartTls();
      if (tls != 0) return tls;
    }
    if (tlsMode_ != FtpTls::None) {
      // A server that will not protect the data hears neither the user name nor the password.
      Plan("PBSZ 0\r\n");
      Plan("PROT P\r\n");
      const int tls = ProtectData();
      if (tls != 0) return tls;
    }
    Plan(UserCommand(user));
    Plan("PASS " + password + "\r\n");
    if (batching_) planned_.insert(planned_.end(), plan.begin(), plan.end());
    return Login(user, password);
  }
  if (code == 120) {
    CloseSlots(kControl);
    lastError_ = "Сервер временно не доступен";
    return kFtpUnavailable;
  }
  return code;
}

std::string CFtpClient::UserCommand(const std::string& user) {
  return user.empty() ? "USER anonymous\r\n" : "USER " + user + "\r\n";
}

int CFtpClient::TlsRefused(const char* command) {
  // A refusal ends the connection before the user name or the password could go in clear.
  const std::string answer = lastCode_ != 0 ? Format("ответ %d", lastCode_) : std::string("нет ответа");
  lastError_ = Format("Сервер %s не согласился на %s (%s): соединение закрыто, пароль не отправлен",
                      HostAndPort(peer_.host, peer_.port).c_str(), command, answer.c_str());
  CloseSlots(kControl);
  return kFtpTlsFailed;
}

int CFtpClient::StartTls() {
  if (Exchange("AUTH TLS\r\n", 234, nullptr, "%d") != 0) return TlsRefused("AUTH TLS");
  if (tls_->Secure(control_, peer_, false, limits_.socketMs, lastError_) != 0) {
    CloseSlots(kControl);
    return kFtpTlsFailed;
  }
  return 0;
}

int CFtpClient::ProtectData() {
  // Implicit TLS too leaves the data connections in clear until PROT P says otherwise.
  if (Exchange("PBSZ 0\r\n", 200, nullptr, "%d") != 0) return TlsRefused("PBSZ 0");
  if (Exchange("PROT P\r\n", 200, nullptr, "%d") != 0) return TlsRefused("PROT P");
  return 0;
}

int CFtpClient::Login(const std::string& user, const std::string& password) {
  std::string reply;
  const int asked = Ask(UserCommand(user), reply);
  if (asked != 0) return asked;
  if (reply.size() < 3) {
    lastError_ = "Нет ответа от сервера после USER";
    return kFtpRefused;
  }
  const std::string pass = "PASS " + password + "\r\n";
  int code = ReplyCode(reply);
  // A PASS that went out with the USER is answered in turn (a refusal, most likely), before
  // whatever is asked next, and its answer changes nothing.
  if (code == 230) return 0;
  if (code != 331 && code != 332) {
    CloseSlots(kControl);
    lastError_ = Format("Ошибка %d авторизации", code);
    return code != 0 ? code : kFtpRefused;  // the code is the result, but 0 would read as logged in
  }
  if (const int sent = Ask(pass, reply); sent != 0) return sent;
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
  const std::string rnto = "RNTO " + to + "\r\n";
  // The halves go together: the RNTO's effect hangs on the RNFR's, not on its reply.
  if (!InBatch("RNFR " + from + "\r\n")) PlanRename(from, to);
  const bool paired = InBatch(rnto);
  const int rc = Exchange("RNFR " + from + "\r\n", 350, "Нет ответа на команду RNFR", "Ошибка %d команды RNFR");
  if (rc != 0) {
    if (!paired) return rc;
    if (rc == kFtpRefused) {
      // The RNTO that went along is answered too, and the server's last word counts: it
      // refuses a rename without its first half, but one whose RNFR was carried out and
      // answered wrong may have renamed all the same.
      std::string reply;
      if (Ask(rnto, reply) == 0 && ReplyCode(reply) == 250) return kFtpOk;
      return rc;
    }
    // No word of the RNFR, and the RNTO may have reached the server behind it.
    DropBatch();
    return batchWritten_ ? kFtpRenameToNoReply : rc;
  }
  // The second half has codes of its own, so the log tells which command failed.
  switch (Exchange(rnto, 250, "Нет ответа на команду RNTO", "Ошибка %d команды RNTO")) {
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
  DropBatch();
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
