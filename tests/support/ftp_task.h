#pragma once
// The FTP executors as a test calls them: one server seen from both ends (its login and
// remote folder, and the same folder on disk, so a test can look at the server's side), a
// local folder, the report receiver and the stop flag. Short limits keep failures quick.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/url_parts.h"
#include "net/ftp_client.h"
#include "run/executors.h"
#include "support/ftp_server.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

struct FtpSite {
  std::string port, user, password;
  std::string remote;  // the folder a test may write, as the server names it, ending in '/'
  std::string local;   // the same folder on disk, ending in '/'

  UrlParts Url(const std::string& name) const;
  std::string OnDisk(const std::string& name) const { return local + name; }
};

FtpSite SiteOf(const PyFtpServer& server);
FtpSite SiteOf(const VsFtpServer& server);

UrlParts LocalUrl(const std::string& path);

// Which real server a round trip runs against, and in which data connection mode.
struct ServerMode {
  std::string server;  // "pyftpdlib" or "vsftpd"
  int passive;
};
std::string ModeName(const ServerMode& mode);
// Test names and failures show the mode by name, not as its bytes.
inline void PrintTo(const ServerMode& mode, std::ostream* os) { *os << ModeName(mode); }

// A running server of the mode's kind; it stops when this goes.
struct RunningSite {
  std::unique_ptr<PyFtpServer> py;
  std::unique_ptr<VsFtpServer> vs;
  FtpSite site;
};
RunningSite StartSite(const ServerMode& mode);

// The batches a --batch-log holds, each its verbs joined by '+', in order: one batch, one
// wait for the server. ABOR and QUIT at the end wait for nothing and are left out.
std::vector<std::string> BatchesIn(const std::string& batchLog);

// The names in a folder, sorted: what a transfer left behind.
std::vector<std::string> NamesIn(const std::string& folder);

// What the local and the server's folder held when a progress report came.
struct Seen {
  std::vector<std::string> local, remote;
};

struct TaskFlags {
  int copy = 0;
  int passive = 1;
  int rewrite = 0;
  int compression = 0;
  int mask = 0;
  int updateKind = 0;
};

// The request a task with these flags makes.
TransferRequest RequestFor(UrlParts from, UrlParts to, const TaskFlags& flags, int port = 21);

class FtpTaskTest : public ::testing::Test {
 protected:
  static constexpr NetLimits kLimits{3000, 3000, 3000};

  // 1 when the file arrived, else 0; the outcome itself is kept in `outcome`.
  int Upload(const FtpSite& site, const std::string& localName, const std::string& remoteName, TaskFlags flags = {});
  int Download(const FtpSite& site, const std::string& remoteName, const std::string& localName,
               TaskFlags flags = {});

  RunContext Context();

  // The record a killed run leaves beside its source in transfer, so that the leftover is
  // that task's: an upload's local file `leftover` (in dir) bound for `remoteTarget`...
  void ClaimUploadLeftover(const FtpSite& site, const std::string& leftover, const std::string& remoteTarget);
  // ... and a download's server file `remoteLeftover` bound for `localName` (in dir).
  void ClaimDownloadLeftover(const FtpSite& site, const std::string& remoteLeftover, const std::string& localName);

  // WM_LOG_TEXT at the error level and every WM_LOG_TEXT_DETAIL, in order.
  std::vector<std::string> Errors() const;
  // WM_LOG_TEXT at the information and the warning level, in order.
  std::vector<std::string> Infos() const;

  TempDir dir;
  RecordingTarget target;
  StopFlag stop{0};
  Outcome outcome = Outcome::Failed;  // of the last Upload or Download
};

}  // namespace tarnvik::test
