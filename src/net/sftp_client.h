#pragma once
// The program's SFTP client (SSH file transfer over libssh). It answers the transfer
// executors with the same operations and result codes as CFtpClient, so one set of transfer
// rules serves both: a file in transfer under its temporary name, the size check before the
// final name, resume at the part's offset. One object serves one connection on one thread.
//
// The server's host key is checked against TarnvikConfigFolder() + "ssh/known_hosts"
// (OpenSSH's format, hashed names accepted); an unknown or changed key fails Connect.
// Login: the private keys of that folder (id_ed25519, id_ecdsa, id_rsa) first, then the
// password. Every wait (connect, key exchange, each request) is bounded by the socket limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ftp_client.h"  // the result codes the executors judge
#include "net/socket_primitives.h"

struct ssh_session_struct;
struct sftp_session_struct;
struct sftp_file_struct;

namespace tarnvik {

// Codes of Connect beside FtpResult's; shown in the log.
enum SftpResult : int {
  kSftpNoSession = -40,    // the SSH session could not be set up (key exchange, protocol)
  kSftpUnknownHost = -41,  // the server's host key is not in known_hosts
  kSftpChangedHost = -42,  // known_hosts holds another key for the server
  kSftpLoginFailed = -43,  // neither a key nor the password was accepted
  kSftpNoSubsystem = -44,  // the server would not start its SFTP subsystem
};

// Where the agent keeps its SSH files: the folder of the keys, and the known hosts in it.
std::string SshFolder();
std::string KnownHostsPath();
// The private key files tried, in order.
std::vector<std::string> PrivateKeyPaths();

class CSftpClient {
 public:
  // trust is TLS's and not used: an SSH server is judged by known_hosts.
  explicit CSftpClient(NetLimits limits = {}, TlsTrust trust = {});
  ~CSftpClient();
  CSftpClient(const CSftpClient&) = delete;
  CSftpClient& operator=(const CSftpClient&) = delete;

  // passive is FTP's and ignored; port defaults to 22.
  int Connect(const std::string& host, bool passive, const std::string& user, const std::string& password,
              const std::string& port = {});
  void Quit();
  // Reading and writing at an offset is part of the protocol.
  int TestRestart() { return 0; }
  // Each request waits for its own answer here: nothing to plan.
  void PlanRestartTest() {}
  void PlanSize(const std::string&) {}
  void PlanModificationTime(const std::string&) {}
  void PlanDelete(const std::string&) {}
  void PlanRename(const std::string&, const std::string&) {}
  int GetSize(const std::string& path, std::int64_t& size);
  // The modification time as YYYYMMDDHHMMSS (UTC), as FTP's MDTM gives it.
  int GetModificationTime(const std::string& path, std::string& stamp);
  // 550 after a request refused because the file is not there (as FTP's "no such file").
  int LastCode() const { return lastCode_; }
  // Plain rename: refuses an existing target.
  int Rename(const std::string& from, const std::string& to);
  int Delete(const std::string& path);
  int Abort();

  // bytes: what the upload will send (the FTP client paces by it; each SFTP request has its own limit).
  int StartStore(const std::string& path, std::int64_t offset, std::int64_t bytes = -1);
  int StartRetrieve(const std::string& path, std::int64_t offset);
  int SendData(const char* data, std::size_t length);
  // received is 0 with result 0 when nothing came this time; kFtpEndOfData at the end.
  int ReceiveData(char* buffer, std::size_t size, std::size_t& received);
  int FinishTransfer();
  void CloseData();

  // The regular files of the mask's folder whose names match the mask's last component.
  int ListFirst(const std::string& maskPath, std::string& name);
  int ListNext(std::string& name);
  void ClearList();

  const std::string& LastError() const { return lastError_; }

  // The key exchange and the host key's check, without a login: 0 for a known host, else
  // kSftpUnknownHost or kSftpChangedHost (the session kept, for TrustHost) or a failure.
  int Meet(const std::string& host, const std::string& user, const std::string& port);
  // The SHA-256 fingerprint of the server's key ("SHA256:..."), once the key exchange is done.
  const std::string& Fingerprint() const { return fingerprint_; }
  // Adds the key of the server Meet met to known_hosts.
  int TrustHost();

 private:
  int Fail(int code, const std::string& text);
  // The code of a refused request: kFtpNoReply when the session is gone, else kFtpRefused.
  int RequestFailed(const char* what, const std::string& path, int refused = kFtpRefused);
  int CheckHost();
  int Login(const std::string& user, const std::string& password);
  std::string RemotePath(const std::string& path) const;

  NetLimits limits_;
  ConnectionSlot socket_;
  ssh_session_struct* session_ = nullptr;
  sftp_session_struct* sftp_ = nullptr;
  sftp_file_struct* file_ = nullptr;
  std::string host_;
  std::string peerText_;  // HOST, or HOST:PORT off the default port
  std::string fingerprint_;
  std::string lastError_;
  int lastCode_ = 0;
  bool reading_ = false;
  std::int64_t received_ = 0;
  std::vector<std::string> names_;
  std::size_t nextName_ = 0;
};

}  // namespace tarnvik
