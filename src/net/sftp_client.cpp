#include "net/sftp_client.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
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
// The most one read request asks for: OpenSSH's server answers up to this much at once.
constexpr std::size_t kMaxReadRequest = 64 * 1024;
// The most one write request carries; libssh splits nothing itself.
constexpr std::size_t kMaxWriteRequest = 32 * 1024;

std::string SessionError(ssh_session session) {
  const char* text = session != nullptr ? ssh_get_error(session) : nullptr;
  return text != nullptr ? text : "";
}

}  // namespace

std::string SshFolder() { return TarnvikConfigFolder() + "ssh/"; }
std::string KnownHostsPath() { return SshFolder() + "known_hosts"; }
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

int CSftpClient::RequestFailed(const char* what, const std::string& path, int refused) {
  const int status = sftp_ != nullptr ? sftp_get_error(sftp_) : SSH_FX_OK;
  lastCode_ = status == SSH_FX_NO_SUCH_FILE ? 550 : 0;
  if (session_ == nullptr || !ssh_is_connected(session_) || status == SSH_FX_OK ||
      status == SSH_FX_CONNECTION_LOST || status == SSH_FX_NO_CONNECTION) {
    // A request without an answer leaves the session unusable: it is closed so that no later
    // request waits on it again.
    lastError_ = Format("Сервер SFTP %s не ответил: %s", host_.c_str(), SessionError(session_).c_str());
    Quit();
    return kFtpNoReply;
  }
  const char* reason = status == SSH_FX_NO_SUCH_FILE        ? "нет такого файла"
                       : status == SSH_FX_PERMISSION_DENIED ? "нет доступа"
                                                            : "сервер отказал";
  lastError_ = Format("%s %s: %s (код SFTP %d)", what, path.c_str(), reason, status);
  return refused;
}

std::string CSftpClient::RemotePath(const std::string& path) const {
  // "/~/name" is the name in the login's home folder, as other clients write it.
  if (path.compare(0, 3, "/~/") == 0) return path.substr(3);
  return path;
}

int CSftpClient::Meet(const std::string& host, const std::string& user, const std::string& port) {
  Quit();
  host_ = host;
  fingerprint_.clear();
  lastCode_ = 0;
  const std::string portText = port.empty() ? std::to_string(kDefaultSshPort) : port;
  peerText_ = portText == std::to_string(kDefaultSshPort) ? UrlHostText(host) : UrlHostText(host) + ":" + portText;
  unsigned portNumber = 0;
  if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
      (portNumber = static_cast<unsigned>(std::stoul(portText))) == 0 || portNumber > 65535) {
    return Fail(kSftpNoSession, Format("Неверный номер порта %s", portText.c_str()));
  }
  int rc = ResolveAndConnect(host, portText, socket_, lastError_, limits_.socketMs);
  if (rc != 0) return rc;
  session_ = ssh_new();
  if (session_ == nullptr) return Fail(kSftpNoSession, "Не получилось начать сеанс SSH");
  // The session takes the socket over and closes it.
  socket_t fd = socket_.socket;
  socket_.socket = -1;
  socket_.Close();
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

int CSftpClient::Connect(const std::string& host, bool, const std::string& user, const std::string& password,
                         const std::string& port) {
  int rc = Meet(host, user, port);
  if (rc == 0) rc = Login(user, password);
  if (rc != 0) {
    Quit();
    return rc;
  }
  sftp_ = sftp_new(session_);
  if (sftp_ == nullptr || sftp_init(sftp_) != SSH_OK) {
    const std::string why = SessionError(session_);
    Quit();
    return Fail(kSftpNoSubsystem, Format("Сервер %s не открыл SFTP: %s", host.c_str(), why.c_str()));
  }
  return 0;
}

int CSftpClient::CheckHost() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK) {
    return Fail(kSftpNoSession, Format("Сервер %s не назвал свой ключ", host_.c_str()));
  }
  unsigned char* hash = nullptr;
  std::size_t hashLength = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == SSH_OK) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    if (text != nullptr) fingerprint_ = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  const std::string& where = peerText_;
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

int CSftpClient::Login(const std::string& user, const std::string& password) {
  for (const std::string& path : PrivateKeyPaths()) {
    if (!FileExists(path)) continue;
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) continue;
    const int rc = ssh_userauth_publickey(session_, nullptr, key);
    ssh_key_free(key);
    if (rc == SSH_AUTH_SUCCESS) return 0;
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

void CSftpClient::Quit() {
  CloseData();
  ClearList();
  if (sftp_ != nullptr) {
    sftp_free(sftp_);
    sftp_ = nullptr;
  }
  if (session_ != nullptr) {
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  socket_.Close();
}

int CSftpClient::GetSize(const std::string& path, std::int64_t& size) {
  if (sftp_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  sftp_attributes a = sftp_stat(sftp_, RemotePath(path).c_str());
  if (a == nullptr) return RequestFailed("Не получилось узнать размер файла", path);
  const bool regular = a->type == SSH_FILEXFER_TYPE_REGULAR;
  size = static_cast<std::int64_t>(a->size);
  sftp_attributes_free(a);
  if (!regular) {
    lastCode_ = 550;
    return Fail(kFtpRefused, Format("%s не файл", path.c_str()));
  }
  lastCode_ = 0;
  return 0;
}

int CSftpClient::GetModificationTime(const std::string& path, std::string& stamp) {
  if (sftp_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  sftp_attributes a = sftp_stat(sftp_, RemotePath(path).c_str());
  if (a == nullptr) return RequestFailed("Не получилось узнать время файла", path);
  const std::time_t seconds = static_cast<std::time_t>(a->mtime64 != 0 ? a->mtime64 : a->mtime);
  sftp_attributes_free(a);
  std::tm utc{};
  char text[32] = {};
  if (gmtime_r(&seconds, &utc) == nullptr || std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc) == 0) {
    return Fail(kFtpRefused, Format("Не получилось узнать время файла %s", path.c_str()));
  }
  stamp = text;
  return 0;
}

int CSftpClient::Rename(const std::string& from, const std::string& to) {
  if (sftp_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  if (sftp_rename(sftp_, RemotePath(from).c_str(), RemotePath(to).c_str()) == 0) return 0;
  // A rename whose answer was lost may have happened: only a look at the names tells.
  const int rc = RequestFailed("Не получилось переименовать", from, kFtpRenameToRefused);
  return rc == kFtpNoReply ? kFtpRenameToNoReply : rc;
}

int CSftpClient::Delete(const std::string& path) {
  if (sftp_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  if (sftp_unlink(sftp_, RemotePath(path).c_str()) == 0) return 0;
  return RequestFailed("Не получилось удалить файл", path);
}

int CSftpClient::Abort() {
  CloseData();
  return 0;
}

int CSftpClient::StartStore(const std::string& path, std::int64_t offset, std::int64_t /*bytes*/) {
  if (sftp_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  CloseData();
  const int flags = offset > 0 ? O_WRONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  file_ = sftp_open(sftp_, RemotePath(path).c_str(), flags, 0644);
  if (file_ == nullptr) return RequestFailed("Не получилось открыть файл", path, kFtpTransferRefused);
  if (offset > 0 && sftp_seek64(file_, static_cast<std::uint64_t>(offset)) != 0) {
    CloseData();
    return Fail(kFtpTransferRefused, Format("Не получилось перейти к байту %lld файла %s",
                                            static_cast<long long>(offset), path.c_str()));
  }
  reading_ = false;
  return 0;
}

int CSftpClient::StartRetrieve(const std::string& path, std::int64_t offset) {
  if (sftp_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  CloseData();
  file_ = sftp_open(sftp_, RemotePath(path).c_str(), O_RDONLY, 0);
  if (file_ == nullptr) return RequestFailed("Не получилось открыть файл", path, kFtpTransferRefused);
  if (offset > 0 && sftp_seek64(file_, static_cast<std::uint64_t>(offset)) != 0) {
    CloseData();
    return Fail(kFtpRestartRefused, Format("Не получилось перейти к байту %lld файла %s",
                                           static_cast<long long>(offset), path.c_str()));
  }
  reading_ = true;
  received_ = 0;
  return 0;
}

int CSftpClient::SendData(const char* data, std::size_t length) {
  if (file_ == nullptr || reading_) return Fail(kFtpNoReply, "Файл на сервере SFTP не открыт для записи");
  while (length > 0) {
    const std::size_t piece = std::min(length, kMaxWriteRequest);
    const ssize_t n = sftp_write(file_, data, piece);
    if (n <= 0) return RequestFailed("Ошибка записи в файл на сервере", host_, kFtpNoReply);
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

int CSftpClient::ReceiveData(char* buffer, std::size_t size, std::size_t& received) {
  received = 0;
  if (file_ == nullptr || !reading_) return Fail(kFtpNoReply, "Файл на сервере SFTP не открыт для чтения");
  const ssize_t n = sftp_read(file_, buffer, std::min(size, kMaxReadRequest));
  if (n == 0) return kFtpEndOfData;
  if (n < 0) return RequestFailed("Ошибка чтения файла на сервере", host_, kFtpNoReply);
  received_ += n;
  if (received_ > limits_.maxDownloadBytes) {
    CloseData();
    return Fail(kFtpNoReply, Format(kPastDownloadCap, static_cast<long long>(limits_.maxDownloadBytes)));
  }
  received = static_cast<std::size_t>(n);
  return 0;
}

int CSftpClient::FinishTransfer() {
  if (file_ == nullptr) return Fail(kFtpNoReply, "Файл на сервере SFTP не открыт");
  sftp_file file = file_;
  file_ = nullptr;
  // The server's answer to the close is its word that every write has been taken.
  if (sftp_close(file) != SSH_NO_ERROR) return RequestFailed("Не получилось закрыть файл на сервере", host_, kFtpNoReply);
  return 0;
}

void CSftpClient::CloseData() {
  if (file_ != nullptr) {
    sftp_close(file_);
    file_ = nullptr;
  }
}

int CSftpClient::ListFirst(const std::string& maskPath, std::string& name) {
  ClearList();
  if (sftp_ == nullptr) return Fail(kFtpNoReply, "Нет соединения с сервером SFTP");
  const std::string path = RemotePath(maskPath);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
  sftp_dir dir = sftp_opendir(sftp_, folder.c_str());
  if (dir == nullptr) return RequestFailed("Не получилось прочитать папку", folder);
  while (names_.size() < kMaxListingNames) {
    sftp_attributes a = sftp_readdir(sftp_, dir);
    if (a == nullptr) break;
    const std::string entry = a->name != nullptr ? a->name : "";
    const bool regular = a->type == SSH_FILEXFER_TYPE_REGULAR;
    sftp_attributes_free(a);
    // Hostile names are refused as FTP's listing refuses them.
    const bool taken = regular && entry.size() <= kMaxListingNameBytes && IsBareName(entry);
    if (taken && WildcardMatch(mask, entry)) names_.push_back(entry);
  }
  const bool complete = sftp_dir_eof(dir) != 0 || names_.size() >= kMaxListingNames;
  sftp_closedir(dir);
  if (!complete) {
    ClearList();
    return RequestFailed("Не получилось прочитать папку", folder);
  }
  std::sort(names_.begin(), names_.end());
  return ListNext(name);
}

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
