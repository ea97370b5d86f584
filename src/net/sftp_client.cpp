/*
 * Speaks SFTP version 3 over a libssh channel: it checks the server's key, logs in, and then
 * stores, fetches, renames, deletes and lists files. Requests carry growing ids; small ones go
 * through Call, which sends one and waits for its answer, while file data keeps many requests in
 * flight in writes_ and reads_. Answers come out of one inbox buffer by NextPacket, and ids given
 * up on wait in abandoned_ until their late answers are dropped. A transfer runs from StartStore
 * or StartRetrieve through SendData or ReceiveData to FinishTransfer. Lost ends the whole
 * connection, while Refused and Fail only record an error.
 */
#include "net/sftp_client.h"

#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/text_format.h"
#include "common/wildcard.h"
#include "net/ftp_listing.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/url.h"

namespace tarnvik {

namespace {

constexpr int kDefaultSshPort = 22;
// One read request asks for this much; OpenSSH's server answers up to four times as much.
constexpr std::uint32_t kReadBytes = 64 * 1024;
// One write request carries at most this much, as OpenSSH's client sends.
constexpr std::size_t kWriteBytes = 32 * 1024;
// Requests in flight: OpenSSH's client keeps 64 of 32 KiB. Writes are bound by the server's
// channel window anyway (OpenSSH's 2 MiB); reads by ours, opened to what is asked for.
constexpr std::size_t kWritesInFlight = 64;
// Together 64 reads of 65,536 bytes make 4,194,304 bytes, which is the larger part of the inbox
// below.
constexpr std::size_t kReadsInFlight = 64;
// What one receive from the channel may take: the reads in flight and one packet begun.
constexpr std::size_t kInboxBytes = kReadsInFlight * kReadBytes + sftp::kMaxPacketBytes + 4;

// The text belongs to the session, so callers take this copy before Quit frees it.
std::string SessionError(ssh_session session) {
  const char* text = session != nullptr ? ssh_get_error(session) : nullptr;
  return text != nullptr ? text : "";
}

// The key import's question for a passphrase: this agent has nobody to ask, so it only notes
// that the key has one.
int NotePassphraseAsked(const char*, char*, std::size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  // A negative result makes the import fail; the flag then tells Login that a passphrase was the
  // reason and not an unreadable file.
  return -1;
}

}  // namespace

// Filled by NextAnswer and reusable for one request after another. Lost and Quit free the inbox,
// so packet must not be read after a failure either.
struct CSftpClient::Answer {
  std::string_view packet;  // into the inbox, valid until the next packet is read
  sftp::Reply reply;
};

std::string SshFolder() { return TarnvikConfigFolder() + "ssh/"; }
std::string KnownHostsPath() { return SshFolder() + "known_hosts"; }
// Login tries the keys in this order.
std::vector<std::string> PrivateKeyPaths() {
  const std::string folder = SshFolder();
  return {folder + "id_ed25519", folder + "id_ecdsa", folder + "id_rsa"};
}

CSftpClient::CSftpClient(NetLimits limits, TlsTrust) : limits_(limits) {}

CSftpClient::~CSftpClient() { Quit(); }

int CSftpClient::Fail(int code, const std::string& text) {
  lastError_ = text;
  return code;
}

// Ends the connection for good and always returns kFtpNoReply, so callers can return its result
// directly. The handle is emptied first because Quit closes an open file by a request, and that
// would send on the broken channel and wait again. The session's own error text is read before
// Quit frees the session, and is added in brackets only when it says something that why does not.
int CSftpClient::Lost(const std::string& why) {
  // Requests in flight may never be answered: nothing more is sent or waited for.
  handle_.clear();
  reads_.clear();
  writes_.clear();
  abandoned_.clear();
  const std::string session = SessionError(session_);
  lastError_ = Format("Сервер SFTP %s не ответил: %s", host_.c_str(),
                      session.empty() || why == session ? why.c_str() : (why + " (" + session + ")").c_str());
  Quit();
  return kFtpNoReply;
}

// For a request the server answered with an error status: the session stays usable. A missing file
// sets lastCode_ to 550, the FTP reply code for an unavailable file; another status sets 0. The
// caller picks the code to return through refused, and the server's own message is not used.
int CSftpClient::Refused(const char* what, const std::string& path, std::uint32_t status, std::string_view,
                         int refused) {
  lastCode_ = status == sftp::kNoSuchFile ? 550 : 0;
  const char* reason = status == sftp::kNoSuchFile         ? "нет такого файла"
                       : status == sftp::kPermissionDenied ? "нет доступа"
                                                           : "сервер отказал";
  lastError_ = Format("%s %s: %s (код SFTP %u)", what, path.c_str(), reason, status);
  return refused;
}

// So "/~/in/a.txt" goes out as "in/a.txt", which the server resolves from the login's starting
// folder; other paths pass unchanged.
std::string CSftpClient::RemotePath(const std::string& path) const {
  // "/~/name" is the name in the login's home folder, as other clients write it.
  if (path.compare(0, 3, "/~/") == 0) return path.substr(3);
  return path;
}

// Connects and checks the server's key, without logging in. When CheckHost turns the key down the
// session is left open on purpose: TrustHost needs it to record that key. A caller that doesn't
// want it must call Quit, as Connect does.
int CSftpClient::Meet(const std::string& host, const std::string& user, const std::string& port) {
  Quit();
  host_ = host;
  fingerprint_.clear();
  lastCode_ = 0;
  const std::string portText = port.empty() ? std::to_string(kDefaultSshPort) : port;
  // The default port is left out of the text: port 22 gives just the host, port 2222 gives the
  // host followed by ":2222".
  peerText_ = portText == std::to_string(kDefaultSshPort) ? UrlHostText(host) : UrlHostText(host) + ":" + portText;
  unsigned portNumber = 0;
  // The order matters: only digits, and at most five of them, reach std::stoul, so it can neither
  // throw nor overflow. "70000" passes those two tests and is stopped by the upper bound, "0" by
  // the comparison with zero.
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
      (portNumber = static_cast<unsigned>(std::stoul(portText))) == 0 || portNumber > 65535) {
    return Fail(kSftpNoSession, Format("Неверный номер порта %s", portText.c_str()));
  }
  int rc = ResolveAndConnect(host, portText, socket_, lastError_, limits_.socketMs);
  if (rc != 0) return rc;
  session_ = ssh_new();
  if (session_ == nullptr) return Fail(kSftpNoSession, "Не получилось начать сеанс SSH");
  // The session takes the socket over and closes it. Requests and their answers are small
  // packets: none waits for the acknowledgement of the one before.
  socket_t fd = socket_.socket;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The descriptor is forgotten before Close, which would otherwise close it under the session.
  socket_.socket = -1;
  socket_.Close();
  // libssh takes whole seconds here, so the limit is rounded up and is at least one: 1,500 ms
  // becomes 2 seconds, and 0 ms becomes 1.
  const long seconds = std::max(1, (limits_.socketMs + 999) / 1000);
  const bool noConfig = false;
  const std::string knownHosts = KnownHostsPath();
  ssh_options_set(session_, SSH_OPTIONS_FD, &fd);
  ssh_options_set(session_, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(session_, SSH_OPTIONS_PORT, &portNumber);
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
  // The user's own SSH settings and keys are not the agent's: only its own folder counts.
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
  ssh_options_set(session_, SSH_OPTIONS_SSH_DIR, SshFolder().c_str());
  ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
  ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  if (!user.empty()) ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
  if (ssh_connect(session_) != SSH_OK) {
    const std::string why = SessionError(session_);
    Quit();
    return Fail(kSftpNoSession, Format("Не получилось установить сеанс SSH с %s: %s", host.c_str(), why.c_str()));
  }
  return CheckHost();
}

// The order is the protection: Meet must accept the server's key before Login sends a password. A
// failure at any step ends in Quit, so a nonzero result leaves no session behind, and lastError_
// still tells why. The flag after host has no effect.
int CSftpClient::Connect(const std::string& host, bool, const std::string& user, const std::string& password,
                         const std::string& port) {
  int rc = Meet(host, user, port);
  if (rc == 0) rc = Login(user, password);
  if (rc == 0) rc = OpenSubsystem();
  if (rc != 0) Quit();
  return rc;
}

// Starts SFTP on the logged-in session and resets what belongs to one connection: the inbox, the
// request ids and the known extensions. A version below the one this client speaks is turned down.
int CSftpClient::OpenSubsystem() {
  channel_ = ssh_channel_new(session_);
  if (channel_ == nullptr || ssh_channel_open_session(channel_) != SSH_OK ||
      ssh_channel_request_sftp(channel_) != SSH_OK) {
    return Fail(kSftpNoSubsystem, Format("Сервер %s не открыл SFTP: %s", host_.c_str(), SessionError(session_).c_str()));
  }
  inbox_.reset(new char[kInboxBytes]);
  inboxStart_ = inboxEnd_ = 0;
  nextId_ = 1;
  posixRename_ = false;
  if (!Send(sftp::InitPacket())) return Lost(SessionError(session_));
  // The server's VERSION is no answer to a numbered request: its packet is read as it is.
  std::string_view packet;
  const int got = NextPacket(packet, limits_.socketMs);
  if (got == 0) return Lost("нет ответа на начало SFTP");
  // A negative result means that NextPacket has already called Lost and set the error text.
  if (got < 0) return kFtpNoReply;
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
  if (!sftp::ParseVersion(packet, version, extensions) || version < sftp::kVersion) {
    // Lost ends the connection and composes the text; Fail then keeps that text but returns the
    // code for a missing SFTP service instead of a lost reply.
    Lost("ответ не по протоколу SFTP версии 3");
    return Fail(kSftpNoSubsystem, lastError_);
  }
  // The extension counts only in its version "1"; RenameReplacing depends on this flag.
  for (const auto& [name, data] : extensions) {
    if (name == sftp::kPosixRename && data == "1") posixRename_ = true;
  }
  return 0;
}

// Writes the whole packet, in several steps if libssh takes only a part. After false a packet may
// have gone out in part, so the stream can't be continued: callers must end the connection with
// Lost.
bool CSftpClient::Send(const std::string& packet) {
  if (channel_ == nullptr) return false;
  std::size_t done = 0;
  while (done < packet.size()) {
    // libssh waits for the peer's window within the session's timeout.
    const int n = ssh_channel_write(channel_, packet.data() + done, static_cast<std::uint32_t>(packet.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Returns 1 with a packet, 0 when the time ran out, and -1 when the connection is gone. Packets
// already in the inbox are served before the channel is read, so one large receive can feed many
// calls. Even a wait of 0 makes one attempt to read.
int CSftpClient::NextPacket(std::string_view& packet, int waitMs) {
  if (channel_ == nullptr || inbox_ == nullptr) return -1;
  const long long end = NowMs() + std::max(waitMs, 0);
  for (;;) {
    const std::string_view buffered(inbox_.get() + inboxStart_, inboxEnd_ - inboxStart_);
    const long whole = sftp::WholePacketLength(buffered);
    if (whole < 0) {
      Lost("пакет SFTP длиннее допустимого");
      return -1;
    }
    if (whole > 0) {
      // The whole length includes the 4-byte length field, which is cut off: 9 buffered bytes give
      // a packet of 5. The inbox start still moves on by all 9.
      packet = buffered.substr(4, static_cast<std::size_t>(whole) - 4);
      inboxStart_ += static_cast<std::size_t>(whole);
      return 1;
    }
    // What is left is the start of a packet; it moves to the front before more is read.
    if (inboxStart_ > 0) {
      std::memmove(inbox_.get(), inbox_.get() + inboxStart_, buffered.size());
      inboxStart_ = 0;
      inboxEnd_ = buffered.size();
    }
    // A receive that may take a whole window's worth opens libssh's window that far: the
    // reads in flight are then not held back by it.
    const long long left = end - NowMs();
    // The remaining time is held at 0 or above, because libssh takes -1 as a wait without limit.
    const int n = ssh_channel_read_timeout(channel_, inbox_.get() + inboxEnd_,
                                           static_cast<std::uint32_t>(kInboxBytes - inboxEnd_), 0,
                                           static_cast<int>(std::max<long long>(left, 0)));
    if (n > 0) {
      inboxEnd_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 || ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_open(channel_) == 0) {
      const std::string why = SessionError(session_);
      Lost(why.empty() ? std::string("соединение закрыто") : why);
      return -1;
    }
    // No bytes on a channel that is open and not at its end is just silence; the loop goes on
    // until the time is up.
    if (NowMs() >= end) return 0;
  }
}

int CSftpClient::NextAnswer(Answer& answer, int waitMs) {
  const int got = NextPacket(answer.packet, waitMs);
  if (got <= 0) return got;
  if (!sftp::ParseReply(answer.packet, answer.reply)) {
    Lost("ответ не по протоколу SFTP");
    return -1;
  }
  return 1;
}

// Waits for one particular answer. Answers to abandoned requests are dropped on the way, and the
// remaining time is worked out anew each round, so they can't stretch the limit. An id that is
// neither wanted nor abandoned means the two sides are out of step, which ends the connection.
int CSftpClient::AnswerFor(std::uint32_t id, Answer& answer, int waitMs) {
  const long long end = NowMs() + waitMs;
  for (;;) {
    const int got = NextAnswer(answer, static_cast<int>(std::max<long long>(end - NowMs(), 0)));
    if (got <= 0) return got;
    if (answer.reply.id == id) return 1;
    if (abandoned_.erase(answer.reply.id) == 0) {
      Lost("ответ на запрос, которого не было");
      return -1;
    }
  }
}

// Sends one request and waits for its answer. It may run only when no read or write is still in
// flight, since AnswerFor would take such an answer for an unasked one: drain those requests or
// Abandon them first. After false, Lost has already run, so callers just return kFtpNoReply.
bool CSftpClient::Call(const std::string& packet, std::uint32_t id, Answer& answer) {
  if (!Send(packet)) {
    Lost(SessionError(session_));
    return false;
  }
  const int got = AnswerFor(id, answer, limits_.socketMs);
  if (got == 0) Lost("нет ответа");
  return got > 0;
}

int CSftpClient::CheckHost() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK) {
    return Fail(kSftpNoSession, Format("Сервер %s не назвал свой ключ", host_.c_str()));
  }
  unsigned char* hash = nullptr;
  std::size_t hashLength = 0;
  // The fingerprint is taken before the verdict because the messages for an unknown and for a
  // changed key both show it. If hashing fails it stays empty, as Meet left it.
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == SSH_OK) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    if (text != nullptr) fingerprint_ = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  const std::string& where = peerText_;
  // Only a recorded, matching key passes. A key of another type than the recorded one is treated
  // as a changed key, and a known_hosts file that doesn't exist yet as an unknown host, which
  // TrustHost can settle.
  switch (ssh_session_is_known_server(session_)) {
    case SSH_KNOWN_HOSTS_OK:
      return 0;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return Fail(kSftpChangedHost,
                  Format("ВНИМАНИЕ: ключ сервера %s не тот, что записан в %s (отпечаток %s). Сервер мог быть "
                         "подменён; соединение прервано. Если ключ сервера сменили законно, удалите его прежнюю "
                         "строку из этого файла и примите ключ заново",
                         where.c_str(), KnownHostsPath().c_str(), fingerprint_.c_str()));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return Fail(kSftpUnknownHost,
                  Format("Ключ сервера %s неизвестен (отпечаток %s). Сверьте отпечаток с администратором "
                         "сервера и примите ключ командой: tarnvik --trust-host %s",
                         where.c_str(), fingerprint_.c_str(), where.c_str()));
    default:
      return Fail(kSftpNoSession, Format("Не получилось проверить ключ сервера %s по файлу %s: %s", host_.c_str(),
                                         KnownHostsPath().c_str(), SessionError(session_).c_str()));
  }
}

// Records the key of the server the current session is connected to, so Meet must come first and
// the session must still be open. It doesn't log in.
int CSftpClient::TrustHost() {
  if (session_ == nullptr) return Fail(kSftpNoSession, "Нет сеанса SSH");
  // The file is the agent's alone: its folder private to the owner.
  CreateFoldersTo(KnownHostsPath());
  if (ssh_session_update_known_hosts(session_) != SSH_OK) {
    return Fail(kSftpNoSession, Format("Не получилось записать ключ сервера в %s: %s", KnownHostsPath().c_str(),
                                       SessionError(session_).c_str()));
  }
  return 0;
}

// Tries each key file that exists, then the password if there is one. A key file that is there but
// can't be used stops the login with its own error, rather than being passed over in favour of the
// next key or the password. A key the server merely declines does lead on to the next.
int CSftpClient::Login(const std::string& user, const std::string& password) {
  for (const std::string& path : PrivateKeyPaths()) {
    if (!FileExists(path)) continue;
    // As OpenSSH's client: a private key that others may read is no longer the owner's secret.
    const unsigned mode = FilePermissions(path, 0777);
    // Any right for group or others counts: 0640 & 077 gives 040 and is refused, 0600 & 077 gives
    // 0 and passes.
    if ((mode & 077) != 0) {
      return Fail(kSftpUnusableKey, Format("Ключ %s доступен не только владельцу (права %03o) и не используется. "
                                           "Оставьте его только владельцу: chmod 600 %s",
                                           path.c_str(), mode & 0777, path.c_str()));
    }
    ssh_key key = nullptr;
    bool passphraseAsked = false;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, NotePassphraseAsked, &passphraseAsked, &key) != SSH_OK) {
      if (passphraseAsked) {
        return Fail(kSftpUnusableKey, Format("Ключ %s защищён паролем: программа работает без оператора и такой ключ "
                                             "не использует. Снимите пароль с ключа (ssh-keygen -p -N \"\" -f %s) "
                                             "или положите другой",
                                             path.c_str(), path.c_str()));
      }
      return Fail(kSftpUnusableKey, Format("Файл %s не читается как закрытый ключ SSH", path.c_str()));
    }
    const int rc = ssh_userauth_publickey(session_, nullptr, key);
    ssh_key_free(key);
    if (rc == SSH_AUTH_SUCCESS) return 0;
    // An error here is a failed exchange, not a declined key, so it is reported as a missing reply
    // and nothing more is tried.
    if (rc == SSH_AUTH_ERROR) {
      return Fail(kFtpNoReply, Format("Сервер SFTP %s не ответил: %s", host_.c_str(), SessionError(session_).c_str()));
    }
  }
  if (!password.empty()) {
    const int rc = ssh_userauth_password(session_, nullptr, password.c_str());
    if (rc == SSH_AUTH_SUCCESS) return 0;
    if (rc == SSH_AUTH_ERROR) {
      return Fail(kFtpNoReply, Format("Сервер SFTP %s не ответил: %s", host_.c_str(), SessionError(session_).c_str()));
    }
  }
  return Fail(kSftpLoginFailed, Format("Сервер %s не принял ни ключ, ни пароль пользователя %s", host_.c_str(),
                                       user.c_str()));
}

// Can be called in any state and more than once. An open file is closed first, while the channel
// still exists, which may wait for the server's answer. If that fails, Lost calls Quit again from
// inside; the inner call frees everything and sets the pointers to null, so the outer one finds
// nothing left to free. The channel goes before the session it belongs to.
void CSftpClient::Quit() {
  CloseData();
  ClearList();
  if (channel_ != nullptr) {
    ssh_channel_free(channel_);
    channel_ = nullptr;
  }
  if (session_ != nullptr) {
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  inbox_.reset();
  inboxStart_ = inboxEnd_ = 0;
  // Ids start at 1 again on the next connection, so an old id left here would swallow a new
  // request's answer.
  abandoned_.clear();
  socket_.Close();
}

int CSftpClient::Stat(const std::string& path, const char* what, sftp::Attributes& out) {
  if (channel_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  const std::uint32_t id = NextId();
  Answer answer;
  if (!Call(sftp::Request(sftp::kStat, id).Text(RemotePath(path)).Bytes(), id, answer)) return kFtpNoReply;
  if (answer.reply.type == sftp::kAttrs) {
    out = answer.reply.attributes;
    return 0;
  }
  // An OK status carries no attributes, so as an answer to this request it breaks the protocol.
  if (answer.reply.type != sftp::kStatus || answer.reply.status == sftp::kOk) return Lost("ответ не по протоколу SFTP");
  return Refused(what, path, answer.reply.status, answer.reply.message);
}

int CSftpClient::GetSize(const std::string& path, std::int64_t& size) {
  sftp::Attributes a;
  const int rc = Stat(path, "Не получилось узнать размер файла", a);
  if (rc != 0) return rc;
  // Anything but a regular file with a known size is refused with 550; the bound keeps the
  // conversion to a signed number from overflowing.
  if (!a.Regular() || !a.hasSize || a.size > static_cast<std::uint64_t>(INT64_MAX)) {
    lastCode_ = 550;
    return Fail(kFtpRefused, Format("%s не файл", path.c_str()));
  }
  size = static_cast<std::int64_t>(a.size);
  lastCode_ = 0;
  return 0;
}

// Gives the time in UTC as fourteen digits, year first: a time of 86,400 seconds becomes
// "19700102000000".
int CSftpClient::GetModificationTime(const std::string& path, std::string& stamp) {
  sftp::Attributes a;
  const int rc = Stat(path, "Не получилось узнать время файла", a);
  if (rc != 0) return rc;
  const std::time_t seconds = static_cast<std::time_t>(a.mtime);
  std::tm utc{};
  char text[32] = {};
  if (!a.hasTimes || gmtime_r(&seconds, &utc) == nullptr ||
      std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc) == 0) {
    return Fail(kFtpRefused, Format("Не получилось узнать время файла %s", path.c_str()));
  }
  stamp = text;
  return 0;
}

// Covers the requests that name one or two paths and are answered by a status alone. An empty
// second path is left out of the packet. With extended set, type is ignored and the extension's
// name goes in front of the paths.
int CSftpClient::SimpleRequest(std::uint8_t type, const char* what, const std::string& path,
                               const std::string& second, int refused, bool extended) {
  if (channel_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  const std::uint32_t id = NextId();
  sftp::Request request(extended ? static_cast<std::uint8_t>(sftp::kExtended) : type, id);
  if (extended) request.Text(sftp::kPosixRename);
  request.Text(RemotePath(path));
  if (!second.empty()) request.Text(RemotePath(second));
  Answer answer;
  if (!Call(request.Bytes(), id, answer)) return kFtpNoReply;
  if (answer.reply.type != sftp::kStatus) return Lost("ответ не по протоколу SFTP");
  if (answer.reply.status == sftp::kOk) return 0;
  return Refused(what, path, answer.reply.status, answer.reply.message, refused);
}

int CSftpClient::Rename(const std::string& from, const std::string& to) {
  // A rename whose answer was lost may have happened: only a look at the names tells.
  const int rc = SimpleRequest(sftp::kRename, "Не получилось переименовать", from, to, kFtpRenameToRefused);
  return rc == kFtpNoReply ? kFtpRenameToNoReply : rc;
}

// The extension replaces an existing target in one step. Without it the plain rename is sent, and
// what happens to an existing target is then up to the server.
int CSftpClient::RenameReplacing(const std::string& from, const std::string& to) {
  if (!posixRename_) return Rename(from, to);
  const int rc = SimpleRequest(0, "Не получилось переименовать", from, to, kFtpRenameToRefused, true);
  return rc == kFtpNoReply ? kFtpRenameToNoReply : rc;
}

int CSftpClient::Delete(const std::string& path) {
  return SimpleRequest(sftp::kRemove, "Не получилось удалить файл", path, {}, kFtpRefused);
}

// Drops the transfer but keeps the session if the server answers the close; the result is 0 in
// either case.
int CSftpClient::Abort() {
  CloseData();
  return 0;
}

// Closes an earlier file first, which also abandons its requests, so that Call can run. The
// transfer state is reset only once the server has given a handle; the position is then 0 and the
// callers set their own.
int CSftpClient::OpenFile(const std::string& path, std::uint32_t flags, int refused) {
  if (channel_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  CloseData();
  const std::uint32_t id = NextId();
  sftp::Request request(sftp::kOpen, id);
  request.Text(RemotePath(path)).U32(flags);
  if ((flags & sftp::kOpenCreate) != 0) {
    // A file created here is writable by its owner and readable by the rest, subject to the
    // server's own mask.
    request.PermissionAttributes(0644);
  } else {
    request.NoAttributes();
  }
  Answer answer;
  if (!Call(request.Bytes(), id, answer)) return kFtpNoReply;
  if (answer.reply.type == sftp::kHandle) {
    handle_.assign(answer.reply.handle);
    path_ = path;
    offset_ = 0;
    reads_.clear();
    writes_.clear();
    readyStart_ = 0;
    readEnd_ = false;
    writeRefused_ = false;
    return 0;
  }
  if (answer.reply.type != sftp::kStatus || answer.reply.status == sftp::kOk) return Lost("ответ не по протоколу SFTP");
  return Refused("Не получилось открыть файл", path, answer.reply.status, answer.reply.message, refused);
}

int CSftpClient::StartStore(const std::string& path, std::int64_t offset, std::int64_t bytes) {
  // Resuming neither creates nor truncates: the file must already exist, and the bytes before
  // offset stay. An upload from 0 creates the file or empties it.
  const std::uint32_t flags = offset > 0 ? static_cast<std::uint32_t>(sftp::kOpenWrite)
                                         : (sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  const int rc = OpenFile(path, flags, kFtpTransferRefused);
  if (rc != 0) return rc;
  reading_ = false;
  offset_ = static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0));
  // The writes' answers must keep the floor, and the whole upload end by its deadline.
  pace_.Start(limits_.socketMs, bytes, -1);
  return 0;
}

int CSftpClient::StartRetrieve(const std::string& path, std::int64_t offset) {
  int rc = OpenFile(path, sftp::kOpenRead, kFtpTransferRefused);
  if (rc != 0) return rc;
  reading_ = true;
  offset_ = static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0));
  // The file's size gives the download its deadline; reading goes on to the server's end of
  // file whatever it says.
  const std::uint32_t id = NextId();
  Answer answer;
  if (!Call(sftp::Request(sftp::kFstat, id).Text(handle_).Bytes(), id, answer)) return kFtpNoReply;
  // -1 means that the size is unknown; a refused or unusable answer is no failure here.
  size_ = -1;
  if (answer.reply.type == sftp::kAttrs && answer.reply.attributes.hasSize &&
      answer.reply.attributes.size <= static_cast<std::uint64_t>(INT64_MAX)) {
    size_ = static_cast<std::int64_t>(answer.reply.attributes.size);
  }
  // What is still to come: a size of 1,000 with offset 400 gives 600, an offset of 1,200 gives 0,
  // and an unknown size stays -1.
  const std::int64_t expected = size_ >= 0 ? std::max<std::int64_t>(size_ - static_cast<std::int64_t>(offset_), 0) : -1;
  pace_.Start(limits_.socketMs, expected, limits_.maxDownloadBytes);
  return 0;
}

int CSftpClient::PaceFailure(TransferPace::Verdict verdict) {
  if (verdict == TransferPace::Verdict::TooLarge) {
    // The session is sound: the requests in flight are let go and the file closed.
    const std::string text = Format(kPastDownloadCap, static_cast<long long>(limits_.maxDownloadBytes));
    CloseData();
    // Set after CloseData, whose own requests may overwrite lastError_.
    return Fail(kFtpNoReply, text);
  }
  // A server this slow is given up with everything in flight.
  return Lost(reading_ ? "данные файла идут слишком медленно" : "данные файла принимаются слишком медленно");
}

int CSftpClient::Progress(std::size_t bytes) {
  const TransferPace::Verdict v = pace_.Note(bytes);
  return v == TransferPace::Verdict::Going ? 0 : PaceFailure(v);
}

// Returns 1 with an answer for the caller to match, 0 when there is nothing to handle, or a
// failure code. Silence is reported to the pace as zero bytes, so that a stalled server is
// noticed. The callers' test for got <= 0 relies on failure codes being below zero.
int CSftpClient::NextTransferAnswer(Answer& answer) {
  const int got = NextAnswer(answer, pace_.WaitMs());
  if (got < 0) return kFtpNoReply;
  if (got == 0) return Progress(0);
  return abandoned_.erase(answer.reply.id) != 0 ? 0 : 1;
}

// Cuts the data into writes: 70,000 bytes go out as 32,768, 32,768 and 4,464. Success means only
// that they were sent; whether the server took them is known after FinishTransfer.
int CSftpClient::SendData(const char* data, std::size_t length) {
  if (handle_.empty() || reading_) return Fail(kFtpNoReply, "Файл на сервере SFTP не открыт для записи");
  while (length > 0) {
    const std::size_t piece = std::min(length, kWriteBytes);
    if (const int rc = SendWrite(data, piece); rc != 0) return rc;
    data += piece;
    length -= piece;
  }
  return 0;
}

int CSftpClient::SendWrite(const char* data, std::size_t length) {
  // Room for one more request in flight, and in the channel's window: the server's answers
  // make both (a window the peer keeps shut is judged by the pace as a silence is).
  while (!writeRefused_ && (writes_.size() >= kWritesInFlight || ssh_channel_window_size(channel_) == 0)) {
    // With no write in flight there is no answer to wait for, so the channel is polled to let
    // libssh take in the server's window update.
    if (writes_.empty()) {
      ssh_channel_poll_timeout(channel_, pace_.WaitMs(), 0);
      if (const int rc = Progress(0); rc != 0) return rc;
      continue;
    }
    if (const int rc = TakeWriteAnswer(); rc != 0) return rc;
  }
  if (writeRefused_) return WriteFailed();
  const std::uint32_t id = NextId();
  sftp::Request request(sftp::kWrite, id);
  request.Text(handle_).U64(offset_).Text(std::string_view(data, length));
  if (!Send(request.Bytes())) {
    // libssh waits for the server's window within the session's timeout: a failure that
    // names no cause is that wait running out.
    const std::string why = SessionError(session_);
    return Lost(why.empty() ? "данные файла принимаются слишком медленно" : why);
  }
  // Recorded only after the packet went out whole. The offset is kept because a refusal needs to
  // know where the gap begins.
  writes_.push_back({id, offset_, static_cast<std::uint32_t>(length)});
  offset_ += length;
  return 0;
}

// Answers are matched by id, so they may come in any order. A refused write still returns 0 and is
// reported through writeRefused_, which SendWrite and FinishTransfer look at.
int CSftpClient::TakeWriteAnswer() {
  Answer answer;
  if (const int got = NextTransferAnswer(answer); got <= 0) return got;
  const auto write = std::find_if(writes_.begin(), writes_.end(),
                                  [&](const PendingWrite& w) { return w.id == answer.reply.id; });
  if (write == writes_.end() || answer.reply.type != sftp::kStatus) return Lost("ответ не по протоколу SFTP");
  const PendingWrite done = *write;
  writes_.erase(write);
  if (answer.reply.status != sftp::kOk) {
    // The lowest refused offset is kept: if the write at 65,536 is refused first and the one at
    // 32,768 after it, the file is cut to 32,768.
    if (!writeRefused_ || done.offset < refusedAt_) {
      refusedAt_ = done.offset;
      refusedStatus_ = answer.reply.status;
    }
    writeRefused_ = true;
    return 0;
  }
  return Progress(done.length);
}

int CSftpClient::WriteFailed() {
  // Writes after the refused one may have been taken: the part is cut back to the last byte
  // before the gap, so that a resume from its size never leaves a hole in the file.
  while (!writes_.empty()) {
    if (const int rc = TakeWriteAnswer(); rc != 0) return rc;
  }
  const std::uint32_t id = NextId();
  Answer answer;
  if (!Call(sftp::Request(sftp::kFsetstat, id).Text(handle_).SizeAttributes(refusedAt_).Bytes(), id, answer)) {
    return kFtpNoReply;
  }
  const bool cut = answer.reply.type == sftp::kStatus && answer.reply.status == sftp::kOk;
  const std::string path = path_;
  const std::uint32_t status = refusedStatus_;
  CloseData();
  // A part that couldn't be cut may hold a gap, so it is removed. Refused comes last, so its text
  // replaces whatever the deletion recorded.
  if (!cut) Delete(path);
  Refused("Сервер не принял запись в файл", path, status, {});
  return kFtpNoReply;
}

// Hands out the file's bytes in order from the front of reads_, however the answers arrived. A
// result of 0 with received at 0 means no data yet; the end is told only by kFtpEndOfData, and
// again on each later call.
int CSftpClient::ReceiveData(char* buffer, std::size_t size, std::size_t& received) {
  received = 0;
  if (handle_.empty() || !reading_) return Fail(kFtpNoReply, "Файл на сервере SFTP не открыт для чтения");
  for (;;) {
    if (!reads_.empty() && reads_.front().answered) {
      PendingRead& front = reads_.front();
      if (readyStart_ < front.data.size()) {
        const std::size_t n = std::min(size, front.data.size() - readyStart_);
        std::memcpy(buffer, front.data.data() + readyStart_, n);
        readyStart_ += n;
        received = n;
        return 0;
      }
      const bool atEnd = front.atEnd;
      reads_.pop_front();
      readyStart_ = 0;
      if (atEnd) {
        readEnd_ = true;
        // Requests sent beyond the end are still in flight; their answers will be dropped.
        Abandon();
        return kFtpEndOfData;
      }
      continue;
    }
    if (readEnd_) return kFtpEndOfData;
    if (const int rc = FillReads(); rc != 0) return rc;
    if (const int rc = TakeReadAnswer(); rc != 0) return rc;
    // Nothing came in this wait: the caller looks at its stop flag and calls again.
    if (reads_.empty() || !reads_.front().answered) return 0;
  }
}

// Tops up the queue of reads. For a download from 0 with a size of 100,000, requests go out at 0
// and 65,536; the next offset, 131,072, is past the size, so no third one follows while these are
// queued.
int CSftpClient::FillReads() {
  bool beyond = std::any_of(reads_.begin(), reads_.end(), [](const PendingRead& r) { return r.atEnd; });
  while (!beyond && reads_.size() < kReadsInFlight) {
    // Past the size the server gave, one request is enough to learn where the file ends.
    if (size_ >= 0 && offset_ >= static_cast<std::uint64_t>(size_) && !reads_.empty()) break;
    const std::uint32_t id = NextId();
    if (!Send(sftp::Request(sftp::kRead, id).Text(handle_).U64(offset_).U32(kReadBytes).Bytes())) {
      return Lost(SessionError(session_));
    }
    PendingRead read;
    read.id = id;
    read.offset = offset_;
    read.length = kReadBytes;
    reads_.push_back(std::move(read));
    offset_ += kReadBytes;
    beyond = size_ >= 0 && offset_ > static_cast<std::uint64_t>(size_) + kReadBytes;
  }
  return 0;
}

int CSftpClient::TakeReadAnswer() {
  Answer answer;
  if (const int got = NextTransferAnswer(answer); got <= 0) return got;
  const auto read = std::find_if(reads_.begin(), reads_.end(),
                                 [&](const PendingRead& r) { return r.id == answer.reply.id && !r.answered; });
  if (read == reads_.end()) return Lost("ответ не по протоколу SFTP");
  const sftp::Reply& reply = answer.reply;
  if (reply.type == sftp::kData) {
    if (reply.data.empty() || reply.data.size() > read->length) return Lost("ответ не по протоколу SFTP");
    read->data.assign(reply.data);
    read->answered = true;
    const std::uint32_t n = static_cast<std::uint32_t>(reply.data.size());
    if (n < read->length) {
      // A short answer is no end of file: the rest is asked for right behind it.
      PendingRead rest;
      rest.id = NextId();
      rest.offset = read->offset + n;
      rest.length = read->length - n;
      // The position is worked out before the insertion, which invalidates the iterator read.
      const std::size_t at = static_cast<std::size_t>(read - reads_.begin()) + 1;
      if (!Send(sftp::Request(sftp::kRead, rest.id).Text(handle_).U64(rest.offset).U32(rest.length).Bytes())) {
        return Lost(SessionError(session_));
      }
      reads_.insert(reads_.begin() + static_cast<std::ptrdiff_t>(at), std::move(rest));
    }
    return Progress(n);
  }
  // The entry stays in the queue as a marker: data in front of it is handed out before ReceiveData
  // reports the end.
  if (reply.type == sftp::kStatus && reply.status == sftp::kEof) {
    read->answered = true;
    read->atEnd = true;
    return 0;
  }
  if (reply.type != sftp::kStatus || reply.status == sftp::kOk) return Lost("ответ не по протоколу SFTP");
  const std::string path = path_;
  CloseData();
  return Refused("Ошибка чтения файла на сервере", path, reply.status, reply.message, kFtpNoReply);
}

// Gives up what is in flight without telling the server. Ids not yet answered are remembered so
// that late answers are recognised; answered reads are simply dropped with their data.
void CSftpClient::Abandon() {
  for (const PendingRead& r : reads_) {
    if (!r.answered) abandoned_.insert(r.id);
  }
  for (const PendingWrite& w : writes_) abandoned_.insert(w.id);
  reads_.clear();
  writes_.clear();
  readyStart_ = 0;
}

bool CSftpClient::CloseHandle() {
  // Must come before the close request: answers to earlier requests may arrive ahead of the
  // close's own, and AnswerFor would end the connection over ids it doesn't know.
  Abandon();
  if (handle_.empty()) return true;
  const std::string handle = handle_;
  handle_.clear();
  const std::uint32_t id = NextId();
  Answer answer;
  if (!Call(sftp::Request(sftp::kClose, id).Text(handle).Bytes(), id, answer)) return false;
  return answer.reply.type == sftp::kStatus && answer.reply.status == sftp::kOk;
}

// For an upload this is where success is decided: the remaining answers are collected, a refusal
// is dealt with, and then the file is closed. For a download the reads still in flight are
// abandoned.
int CSftpClient::FinishTransfer() {
  if (handle_.empty()) return Fail(kFtpNoReply, "Файл на сервере SFTP не открыт");
  if (!reading_) {
    while (!writes_.empty()) {
      if (const int rc = TakeWriteAnswer(); rc != 0) return rc;
    }
    if (writeRefused_) return WriteFailed();
  }
  // The server's answer to the close is its word that every write has been taken.
  if (!CloseHandle()) {
    // Without a channel, Lost has already given the cause; with one, the server answered but
    // didn't confirm the close, and this text says so.
    if (lastError_.empty() || channel_ != nullptr) {
      lastError_ = Format("Не получилось закрыть файл %s на сервере %s", path_.c_str(), host_.c_str());
    }
    return kFtpNoReply;
  }
  return 0;
}

void CSftpClient::CloseData() {
  if (handle_.empty()) {
    Abandon();
    return;
  }
  CloseHandle();
}

int CSftpClient::ListFirst(const std::string& maskPath, std::string& name) {
  ClearList();
  if (channel_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  const std::string path = RemotePath(maskPath);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
  std::uint32_t id = NextId();
  Answer answer;
  if (!Call(sftp::Request(sftp::kOpendir, id).Text(folder).Bytes(), id, answer)) return kFtpNoReply;
  if (answer.reply.type != sftp::kHandle) {
    if (answer.reply.type != sftp::kStatus || answer.reply.status == sftp::kOk) return Lost("ответ не по протоколу SFTP");
    return Refused("Не получилось прочитать папку", folder, answer.reply.status, answer.reply.message);
  }
  // Copied because answer is reused by the requests that follow.
  const std::string handle(answer.reply.handle);
  bool complete = false;
  std::uint32_t status = sftp::kOk;
  // One answer may bring many names or few, so requests repeat until the server reports the end.
  // Reaching the name limit also ends the loop and counts as a complete listing.
  while (names_.size() < kMaxListingNames) {
    id = NextId();
    if (!Call(sftp::Request(sftp::kReaddir, id).Text(handle).Bytes(), id, answer)) return kFtpNoReply;
    if (answer.reply.type == sftp::kStatus) {
      complete = answer.reply.status == sftp::kEof;
      status = answer.reply.status;
      break;
    }
    if (answer.reply.type != sftp::kName) return Lost("ответ не по протоколу SFTP");
    for (const auto& [entryName, attributes] : answer.reply.names) {
      const std::string entry(entryName);
      // Hostile names are refused as FTP's listing refuses them.
      const bool taken = attributes.Regular() && entry.size() <= kMaxListingNameBytes && IsBareName(entry);
      if (taken && WildcardMatch(mask, entry) && names_.size() < kMaxListingNames) names_.push_back(entry);
    }
  }
  complete = complete || names_.size() >= kMaxListingNames;
  id = NextId();
  // The folder is closed before a failed listing is reported, so that its handle isn't left open
  // on the server; the close's own status isn't looked at.
  if (!Call(sftp::Request(sftp::kClose, id).Text(handle).Bytes(), id, answer)) return kFtpNoReply;
  if (!complete) {
    ClearList();
    return Refused("Не получилось прочитать папку", folder, status, {});
  }
  // Names are handed out in sorted order, whatever order the server keeps.
  std::sort(names_.begin(), names_.end());
  return ListNext(name);
}

// An empty listing and one already used up both end in kFtpNoMatch.
int CSftpClient::ListNext(std::string& name) {
  if (nextName_ >= names_.size()) {
    lastError_ = "Нет файлов, подходящих под маску";
    return kFtpNoMatch;
  }
  name = names_[nextName_++];
  return 0;
}

void CSftpClient::ClearList() {
  names_.clear();
  nextName_ = 0;
}

}  // namespace tarnvik
