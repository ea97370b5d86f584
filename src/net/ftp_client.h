#pragma once
// The program's own FTP client. One object serves one run of one FTP task, on one thread.
// Every operation returns 0 on success or a failure code (a negative number, or a server's or
// resolver's code where noted) and leaves a Russian text in LastError(); codes are shown to
// the user by the executors. All waits are bounded by the limits given at construction.
//
// Use by the transfer executors:
//   Connect(host, passive, user, password, port) ... Quit() at the end of every connection;
//   SetTls before Connect asks for TLS.
//   Upload:   StartStore(path, offset)   (offset > 0 appends with APPE), SendData per block,
//             FinishTransfer. Download: StartRetrieve(path, offset) (REST offset + RETR;
//             no REST from 0), ReceiveData until the end of the data, FinishTransfer.
//   An abandoned transfer: CloseData, then Abort.
//   GetSize, GetModificationTime, TestRestart, Rename, Delete between transfers;
//   ListFirst(mask)/ListNext to pick files. TYPE goes out only when it changes.
//   Batching: Plan* before the calls they name lets those commands go out in one write (see
//   below); a plan changes what is sent only in when, never in what.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/reply_framing.h"
#include "net/socket_primitives.h"
#include "net/tls_channel.h"

namespace tarnvik {

// The client's own result codes. The numbers are shown in the log, so they stay as they
// are; where one number means different things for different operations, each meaning has
// its name. A server's or resolver's code may be returned instead where an operation says so.
enum FtpResult : int {
  kFtpOk = 0,
  kFtpNoReply = -1,           // the command could not be sent whole, or its reply never came
  kFtpShortReply = -2,        // a reply too short to hold a code
  kFtpEndOfData = -2,         // ReceiveData: the data connection is over
  kFtpRefused = -3,           // the server answered with another code (in LastError)
  kFtpNoGreeting = -4,        // Connect: the greeting could not be read
  kFtpTransferRefused = -4,   // StartStore/StartRetrieve: the server refused the transfer
  kFtpRenameToNoReply = -4,   // Rename: RNTO got no reply
  kFtpUnavailable = -5,       // Connect: 120, the server is not available now
  kFtpRenameToShort = -5,     // Rename: RNTO's reply held no code
  kFtpRenameToRefused = -6,   // Rename: RNTO was refused
  kFtpReplyTimeout = -11,     // no complete reply within the reply limit
  kFtpNoSocketInfo = -12,     // the control socket's own address cannot be read
  kFtpTransferShort = -17,    // the reply to a transfer's start held no code
  kFtpNoListener = -18,       // active mode: no listening socket
  kFtpPassiveFailed = -19,    // PASV refused or unusable
  kFtpPortFailed = -20,       // PORT refused
  kFtpNotSent = -22,          // the command could not be sent
  kFtpRenameToNotSent = -24,  // RNTO could not be sent
  kFtpAbortNotSent = -27,     // ABOR could not be sent
  kFtpRestartRefused = -28,   // StartRetrieve: the restart point was refused; only 0 can follow
  kFtpTlsFailed = -30,        // Connect: TLS was asked for and the control connection did not get it
  kFtpDataTlsFailed = -31,    // a transfer's data connection did not get TLS
  kFtpNoMatch = -79,          // ListFirst: no name matches the mask
};

// How the client asks for TLS: none; explicit (AUTH TLS on the plain control connection,
// then PBSZ 0 and PROT P); implicit (TLS from the first byte). With either, every data
// connection runs TLS too, resuming the control connection's session, and nothing, not
// even the user name, goes out in clear text.
enum class FtpTls { None, Explicit, Implicit };

// A Rename whose RNTO went out and whose answer was lost: the server may have renamed the
// file or not, only a look at its names tells.
inline bool RenameMayHaveHappened(int rc) { return rc == kFtpRenameToNoReply || rc == kFtpRenameToShort; }
// A reply that never came or held no code: nothing is known of what the command did.
inline bool NoAnswer(int rc) { return rc == kFtpNoReply || rc == kFtpNotSent || rc == kFtpShortReply; }

class CFtpClient {
 public:
  // An FTPS server's certificate is judged with trust.
  explicit CFtpClient(NetLimits limits = {}, TlsTrust trust = {});
  virtual ~CFtpClient();
  CFtpClient(const CFtpClient&) = delete;
  CFtpClient& operator=(const CFtpClient&) = delete;

  // Control connection and single-reply commands.
  void SetTls(FtpTls mode) { tlsMode_ = mode; }
  // Whether the last data connection resumed the control connection's TLS session.
  bool DataResumed() const { return tls_ != nullptr && tls_->LastResumed(); }
  int Connect(const std::string& host, bool passive, const std::string& user, const std::string& password,
              const std::string& port = {});
  void Quit();
  int SetType(int kind);  // 0: TYPE A, 1: TYPE I
  // PASV and PORT, or EPSV and EPRT on an IPv6 control connection.
  int EnterPassive();
  int AnnouncePort();
  // size is -1 when the server names a size this program cannot hold: the file exists, its
  // size is unknown.
  int GetSize(const std::string& path, std::int64_t& size);
  // The server's modification time of a file, as the 213 reply gives it (YYYYMMDDHHMMSS).
  int GetModificationTime(const std::string& path, std::string& stamp);
  int Restart(std::int64_t offset);
  // Asked in image mode: servers refuse a restart point for ASCII transfers, and every
  // transfer of the executors is binary.
  int TestRestart() {
    SetType(1);
    return Restart(0);
  }
  // The code of the last reply read (0 when none came): tells "no such file" (550) from a
  // command the server does not know (500, 502).
  int LastCode() const { return lastCode_; }
  int Rename(const std::string& from, const std::string& to);
  int Delete(const std::string& path);
  // Sends ABOR and waits until the replies to it and to the abandoned transfer are over.
  int Abort();

  // Batching. Each reply waited for costs a round trip, a second on the slow links the agent
  // is made for, so commands whose effect does not hang on the reply before them go out
  // together: the login's USER with its PASS, and what was planned. A plan holds commands
  // back until one of them is asked for (or the login, for a plan made before Connect); then
  // they go out in one write, their replies are read in order and each is kept for the call
  // that asks for it. A call that was not planned drops the plan and what it left unread,
  // so a kept reply never answers a command sent after something else changed the server.
  // Nothing that opens a data connection, or whose answer decides what comes next, is planned.
  void SetBatching(bool on) { batching_ = on; }
  // Where the client learns, at Connect, that a server (by host:port) is to hear one command
  // at a time, and tells that one lost a reply or closed while a batch was in flight (once
  // per client; it sends one at a time from then on).
  struct BatchMemory {
    std::function<bool(const std::string& peer)> oneByOne;
    std::function<void(const std::string& peer)> misbehaved;
  };
  void SetBatchMemory(BatchMemory memory) { memory_ = std::move(memory); }
  void PlanRestartTest();
  void PlanSize(const std::string& path);
  void PlanModificationTime(const std::string& path);
  void PlanDelete(const std::string& path);
  void PlanRename(const std::string& from, const std::string& to);
  // Turns the client made with the server: a read of a reply after something was sent (a
  // command or a transfer's data) is one; the replies of a batch are read in one turn.
  int RoundTrips() const { return roundTrips_; }

  // Transfers.
  // bytes: what the upload will send from the offset (-1 unknown), for its deadline.
  int StartStore(const std::string& path, std::int64_t offset, std::int64_t bytes = -1);
  int StartRetrieve(const std::string& path, std::int64_t offset);
  // Fails like ReceiveData when the server takes the data slower than the floor or past the
  // deadline the upload's size gives.
  int SendData(const char* data, std::size_t length);
  // received is 0 with result 0 when nothing came this time; -2 is the end of the data.
  // A transfer that falls below the floor of kMinBytesPerSocketLimit per socket limit (judged
  // on time), outlives the deadline that its size and that floor give, or brings more than
  // the limits' maxDownloadBytes fails with -1, the data connection closed.
  int ReceiveData(char* buffer, std::size_t size, std::size_t& received);
  int FinishTransfer();
  void CloseData();

  // Listings: the bare names of the files in the mask's folder that match the whole mask.
  int ListFirst(const std::string& maskPath, std::string& name);
  int ListNext(std::string& name);
  void ClearList();

  const std::string& LastError() const { return lastError_; }

 private:
  enum class Transfer { Upload, Download, Listing };
  enum Slots { kAll, kControl, kListening, kData };

  void CloseSlots(Slots which);
  int ControlFamily() const;  // of the control connection's own address; AF_UNSPEC when unknown
  int Login(const std::string& user, const std::string& password);
  static std::string UserCommand(const std::string& user);
  // Explicit TLS: AUTH TLS on the plain control connection and the handshake.
  int StartTls();
  // Both forms: PBSZ 0 and PROT P.
  int ProtectData();
  int TlsRefused(const char* command);
  // The handshake of a transfer's data connection, which resumes the control connection's.
  int SecureData();
  // Every command is sent only once the replies still owed to earlier ones were read and
  // dropped (or the connection closed), so no command is ever judged by another's reply.
  // ABOR and QUIT skip that: they are what ends an abandoned exchange.
  enum class Owed { Settle, Skip };
  int SendCommand(const std::string& command, Owed owed = Owed::Settle);
  bool SendCommands(const std::vector<std::string>& commands, Owed owed);
  // Reads the owed replies within one reply limit; false (the connection closed) when they
  // do not all come.
  bool DropOwedReplies();
  // One framed reply within limitMs (the reply limit when negative). A final reply (any
  // but 1xx) settles one owed command.
  int ReadReply(std::string& reply, int limitMs = -1);
  // Sends a command and judges its one reply: 0 for the success code, -22 not sent, -1 no
  // reply, -2 (noAnswer) shorter than 3 bytes, -3 (refused, with the code) any other code.
  int Exchange(const std::string& command, int success, const char* noAnswer, const char* refused,
               std::string* reply = nullptr);
  // The reply to command: taken from a batch when planned or in flight, else sent alone.
  // 0, kFtpNotSent or kFtpNoReply.
  int Ask(const std::string& command, std::string& reply);
  void Plan(std::string command);
  // Sends the plan in one write; false (the connection closed) when that fails.
  bool SendPlanned();
  // Drops the plan, the replies kept and the batch still in flight (its replies stay owed).
  void DropBatch();
  bool InBatch(const std::string& command) const;
  void BatchFailed();

  int StartTransfer(Transfer kind, const std::string& command, std::int64_t offset, std::int64_t expected = -1);
  int OpenListener();
  int OpenDataConnection();
  void AcceptDataConnection();
  std::string GatherListing();

  NetLimits limits_;
  TlsTrust trust_;
  FtpTls tlsMode_ = FtpTls::None;
  std::unique_ptr<TlsClient> tls_;  // made by a Connect that asks for TLS
  TlsPeer peer_;                    // the control connection's server, for every certificate
  int controlPort_ = 21;
  int controlPortNumber_ = 21;  // of this connection
  std::uint16_t serverDataPort_ = 20;
  std::string lastError_;
  ConnectionSlot control_;
  ReplyBuffer replies_;
  ConnectionSlot listening_;
  ConnectionSlot data_;
  int passive_ = 0;
  std::string host_;
  std::vector<std::string> names_;
  std::size_t nextName_ = 0;
  bool finalReplySeen_ = false;
  // The progress of a download's data; its deadline follows from the size SIZE last gave
  // for the same path, when there was one.
  TransferPace pace_;
  std::string sizedPath_;
  std::int64_t sizedBytes_ = -1;
  // TYPE is sent only when it changes: -1 unknown, 0 ASCII, 1 image.
  int type_ = -1;
  // A restart point other than 0 was accepted and no transfer has used it yet, so a transfer
  // from 0 must say so; otherwise REST 0 would only cost a round trip.
  bool restartPending_ = false;
  int lastCode_ = 0;
  // Commands sent whose final reply has not been read. After an Abort the count is not to
  // be trusted (servers differ in the replies to ABOR): the 200 of the NOOP it sent marks
  // the end of what is owed.
  int owedReplies_ = 0;
  int owedNoops_ = 0;
  // The batch: commands planned and not sent; then the commands of the last batch sent, in
  // order, each with its reply once read. Those not answered are the last of owedReplies_.
  struct Batched {
    std::string command;
    bool answered = false;
    std::string reply;
  };
  bool batching_ = true;
  std::vector<std::string> planned_;
  std::deque<Batched> batch_;
  int batchSize_ = 0;  // commands the last batch sent together
  bool batchWritten_ = false;  // its write began: the server may have had all of it
  bool batchOwed_ = false;     // replies of a batch nobody asked for are still owed
  bool batchClosing_ = false;  // a reply of the batch said 421
  BatchMemory memory_;
  bool batchFaultSaid_ = false;
  bool sentSinceRead_ = false;
  int roundTrips_ = 0;
};

}  // namespace tarnvik
