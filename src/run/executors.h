#pragma once
// The executors the runner dispatches to. Every executor has one signature: what to move
// (TransferRequest) and what the run gives it (RunContext). Each returns its Outcome and
// reports its own progress and errors to the window; the runner reports the outcome. A slot left
// empty means this build does not carry that kind of transfer; the runner then refuses the
// task with a clear error.
#include <atomic>
#include <functional>
#include <string>

#include "model/task.h"
#include "model/url_parts.h"
#include "net/ftp_client.h"
#include "net/sftp_client.h"
#include "net/socket_primitives.h"
#include "platform/local_time.h"
#include "platform/message_loop.h"
#include "run/outcome.h"
#include "run/transfer_common.h"

namespace tarnvik {

using StopFlag = std::atomic<int>;

// One task's transfer, with the task's credentials already placed in the location they
// belong to (the runner fills them in where the location names none).
struct TransferRequest {
  UrlParts from;
  UrlParts to;
  bool copy = false;
  bool passive = false;
  bool rewrite = false;
  bool compression = false;
  bool mask = false;
  int updateKind = UPDATE_NONE;
  int port = 21;  // FTP, SFTP and SMTP; an http location carries its own
  // File-to-e-mail tasks.
  std::string smtpServer;
  std::string login;
  std::string password;
  std::string email;
  std::string emailRcpt;
};

// What a run lends every executor: where reports go, the stop request, the waits of the
// protocol clients, the clock of the date stamp, and the trust of TLS.
struct RunContext {
  WindowHandle window;
  StopFlag* stop = nullptr;
  NetLimits limits;
  std::function<LocalTime()> clock = LocalNow;
  // How long a part on a server must keep its size before it is resumed.
  int partSettleMs = kPartSettleMs;
  // What a download may grow to: an update package, and a file of unknown size.
  long long maxUpdateBytes = kMaxUpdatePackageBytes;
  long long maxUnsizedBytes = kMaxUnsizedDownloadBytes;
  // Further authorities and pinned certificates for the TLS of every client.
  TlsTrust trust{};
  // The cap on what the transfers move, KiB/s each way (0: none); see run/rate_cap.h.
  int rateLimitKiB = 0;

  bool StopRequested() const { return stop != nullptr && stop->load() == 1; }
};

using Executor = std::function<Outcome(const TransferRequest&, const RunContext&)>;

struct Executors {
  Executor copyLocal;
  Executor uploadFtp;
  Executor downloadFtp;
  Executor uploadSftp;
  Executor downloadSftp;
  Executor downloadHttp;
  Executor sendByEmail;
};

// The executors of this build.
Executors DefaultExecutors();

// The request of a task whose locations have been cracked. The FTP port is the task's, but
// one written in an ftps:// or ftpes:// location wins, and ftps:// turns the default 21
// into 990.
TransferRequest RequestOf(const CTask& task, UrlParts from, UrlParts to);

// The TLS an FTP location asks for.
FtpTls FtpTlsOf(const UrlParts& location);
// Sets a client up for the TLS its location asks for, and for the servers the registry
// knows to take one command at a time (a server found so now is remembered there and said
// once in the log); SSH has none of that to set.
void PrepareClient(CFtpClient& client, const UrlParts& location, const RunContext& context);
inline void PrepareClient(CSftpClient&, const UrlParts&, const RunContext&) {}

}  // namespace tarnvik
