#pragma once
// The program's SFTP client (SSH file transfer over libssh). It answers the transfer
// executors with the same operations and result codes as CFtpClient, so one set of transfer
// rules serves both: a file in transfer under its temporary name, the size check before the
// final name, resume at the part's offset. One object serves one connection on one thread.
//
// The server's host key is checked against TarnvikConfigFolder() + "ssh/known_hosts"
// (OpenSSH's format, hashed names accepted); an unknown or changed key fails Connect.
// Login: the private keys of that folder (id_ed25519, id_ecdsa, id_rsa) first, then the
// password; a key with a passphrase, or one others may read, is refused. Every wait
// (connect, key exchange, each request) is bounded by the socket limit, and a transfer's
// data by the floor and deadline of TransferPace.
//
// libssh carries the session; the file transfer protocol over its channel is this client's
// own (net/sftp_wire.h), so that a transfer keeps many reads or writes in flight, as
// OpenSSH's client does, instead of waiting for each block's answer.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/ftp_client.h"  // the result codes the executors judge
#include "net/sftp_wire.h"
#include "net/socket_primitives.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace tarnvik {

// Codes of Connect beside FtpResult's; shown in the log.
enum SftpResult : int {
  kSftpNoSession = -40,    // the SSH session could not be set up (key exchange, protocol)
  kSftpUnknownHost = -41,  // the server's host key is not in known_hosts
  kSftpChangedHost = -42,  // known_hosts holds another key for the server
  kSftpLoginFailed = -43,  // neither a key nor the password was accepted
  kSftpNoSubsystem = -44,  // the server would not start its SFTP subsystem
  kSftpUnusableKey = -45,  // a key file of the agent's folder cannot be used (passphrase, rights)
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
  // True when the server can replace a target in one step (posix-rename@openssh.com).
  bool ReplacesAtomically() const { return posixRename_; }
  // Renames over an existing target in one step; only when ReplacesAtomically().
  int RenameReplacing(const std::string& from, const std::string& to);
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
  // A read request in flight: where it reads, how much, and what came so far.
  struct PendingRead {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    bool answered = false;
    bool atEnd = false;
    std::string data;
  };
  struct PendingWrite {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
  };
  struct Answer;

  int Fail(int code, const std::string& text);
  // The session is unusable (no answer, a broken packet): it is closed, kFtpNoReply.
  int Lost(const std::string& why);
  // A refused request: 550 in LastCode for a missing file, the text, and refused.
  int Refused(const char* what, const std::string& path, std::uint32_t status, std::string_view message,
              int refused = kFtpRefused);
  int CheckHost();
  int Login(const std::string& user, const std::string& password);
  int OpenSubsystem();
  std::string RemotePath(const std::string& path) const;

  // The protocol over the channel. Send queues one request (false when the session is gone).
  std::uint32_t NextId() { return nextId_++; }
  bool Send(const std::string& packet);
  // Waits at most waitMs for the next packet (its length left off; valid until the next):
  // 1 taken, 0 none in time, -1 the session is gone or spoke nonsense (closed then, the
  // reason in lastError_).
  int NextPacket(std::string_view& packet, int waitMs);
  // The same, read as an answer.
  int NextAnswer(Answer& answer, int waitMs);
  // One request and its answer within the socket limit; false when the session was lost.
  bool Call(const std::string& packet, std::uint32_t id, Answer& answer);
  // Takes the answers of abandoned requests until the one for id; same results as NextAnswer.
  int AnswerFor(std::uint32_t id, Answer& answer, int waitMs);
  int Stat(const std::string& path, const char* what, sftp::Attributes& out);
  int SimpleRequest(std::uint8_t type, const char* what, const std::string& path, const std::string& second,
                    int refused, bool extended = false);
  int OpenFile(const std::string& path, std::uint32_t flags, int refused);
  bool CloseHandle();
  // Writes: one more request, and the answer to the oldest in flight.
  int SendWrite(const char* data, std::size_t length);
  int TakeWriteAnswer();
  int WriteFailed();
  // Reads: the window of requests topped up, and the answer of the oldest taken.
  int FillReads();
  int TakeReadAnswer();
  int PaceFailure(TransferPace::Verdict verdict);
  // Counts what a transfer moved (0 after a wait with nothing) and judges its pace: 0 going
  // on, else the failure's code.
  int Progress(std::size_t bytes);
  // The next answer within the pace's window: 1 for a request in flight; 0 none came, or one
  // for a request given up; else the failure's code (< 0).
  int NextTransferAnswer(Answer& answer);
  void Abandon();

  NetLimits limits_;
  ConnectionSlot socket_;
  ssh_session_struct* session_ = nullptr;
  ssh_channel_struct* channel_ = nullptr;
  std::unique_ptr<char[]> inbox_;  // bytes of the channel not yet taken as packets
  std::size_t inboxStart_ = 0;     // where the next packet begins in inbox_
  std::size_t inboxEnd_ = 0;
  std::uint32_t nextId_ = 1;
  std::set<std::uint32_t> abandoned_;  // requests whose answers nobody waits for
  bool posixRename_ = false;
  std::string handle_;  // the open file's handle; empty when none
  std::string path_;    // and its name
  bool reading_ = false;
  std::uint64_t offset_ = 0;  // the next byte a request asks for (read) or carries (write)
  std::int64_t size_ = -1;     // the size the server gave of the file read; -1 unknown
  std::deque<PendingWrite> writes_;
  std::deque<PendingRead> reads_;
  std::size_t readyStart_ = 0;  // what of reads_.front().data is not yet handed out
  bool readEnd_ = false;        // the server said the file ends
  bool writeRefused_ = false;
  std::uint64_t refusedAt_ = 0;  // the first write the server refused
  std::uint32_t refusedStatus_ = 0;
  TransferPace pace_;
  std::string host_;
  std::string peerText_;  // HOST, or HOST:PORT off the default port
  std::string fingerprint_;
  std::string lastError_;
  int lastCode_ = 0;
  std::vector<std::string> names_;
  std::size_t nextName_ = 0;
};

}  // namespace tarnvik
