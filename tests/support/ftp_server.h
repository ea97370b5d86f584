#pragma once
// Real FTP servers on 127.0.0.1 for tests, each serving a folder on a free port, started and
// stopped by pid. pyftpdlib takes faults to order; vsftpd is the plain real server; proftpd
// and pure-ftpd, unpacked from their packages by tests/support/fetch_servers.sh, are the other
// two servers a terminal meets.
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

struct FtpFaults {
  long cutAfter = -1;       // drop every data connection after this many bytes
  bool refuseRest = false;  // REST answered 502
  bool refuseAppe = false;  // APPE answered 502
  bool refuseSize = false;  // SIZE answered 502
  bool refuseDelete = false;  // DELE answered 550
  bool refuseRename = false;  // RNFR answered 550
  bool lateRename = false;    // the first RNFR finds its file renamed into transfer already
  bool refuseRestOffset = false;  // REST answered 502 for any offset but 0
  long bytesPerSecond = 0;  // each data connection slowed to this rate (0: full speed)
  std::string sizeReply = {};  // SIZE of an existing file answered "213 " and this (empty: truly)
  bool restIgnored = false;  // REST answered 350, every file sent from its start anyway
  bool badPassive = false;   // PASV answered "227 garbage"
  bool hugePassiveOnce = false;  // the first PASV answered with a 227 line past 64 KiB
  bool refuseStoreOnce = false;  // the first STOR answered 452
  long growParts = 0;   // the first two SIZEs of a ".tarnvik" name add this many bytes to it first
  long storeExtra = 0;  // this many bytes added to each file once its upload has arrived
  std::string commandLog = {};  // every command line the server reads is appended to this file
  std::string batchLog = {};    // "<read> <verb>" for each command: one read, one batch
  bool oneByOne = false;        // of each read only the first command is taken, the rest dropped
};

// pyftpdlib: users anonymous and tester/secret with every right on root(); paths from "/".
class PyFtpServer {
 public:
  explicit PyFtpServer(FtpFaults faults = {});
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  // The served folder, with a trailing '/'.
  std::string root() const { return root_.path(); }

 private:
  bool Start(const FtpFaults& faults);

  TempDir root_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

// The part of an anonymous vsftpd's configuration that every fixture shares, listening on
// 127.0.0.1:port with its root under dir ("root/pub" writable, handed to the server's ftp
// user); empty when the folder cannot be handed over.
std::string AnonymousVsftpdConfig(const TempDir& dir, int port);

// vsftpd, standalone with its own configuration: anonymous only; the writable folder is
// "/pub" (the anonymous root itself must not be writable).
class VsFtpServer {
 public:
  VsFtpServer();
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  // The folder served as "/pub", with a trailing '/'.
  std::string pub() const { return dir_.path() + "root/pub/"; }

 private:
  bool Start();

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

// proftpd or pure-ftpd, standalone with a configuration of its own: the user tester/secret
// (a virtual user, its files owned by the ftp account when the tests run as root, else by
// the tests' own), jailed in its folder when run as root; paths from "/". Like vsftpd they
// need root: without it proftpd hides its descriptors (so the listening check cannot see its
// port) and pure-ftpd refuses the virtual user's login.
// With tls, logins and data are refused in clear text (proftpd's mod_tls with TLSRequired,
// pure-ftpd's --tls=3), and proftpd requires data connections to resume the control
// connection's session (its default). pure-ftpd has no implicit TLS.
struct PackagedTls {
  std::string cert;  // PEM files of the server's certificate and key
  std::string key;
  bool implicit = false;   // TLS from the first byte (else AUTH TLS)
  bool tls12Only = false;  // the server speaks no TLS 1.3
};

class PackagedFtpServer {
 public:
  enum class Kind { ProFtpd, PureFtpd };
  explicit PackagedFtpServer(Kind kind, std::optional<PackagedTls> tls = std::nullopt);
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  // The served folder, with a trailing '/'.
  std::string root() const { return dir_.path() + "root/"; }
  // Why the server did not start, for the test's message.
  const std::string& problem() const { return problem_; }
  // What the server logged (proftpd: its system and TLS logs).
  std::string Log() const;
  // Kills every session the server runs, as a cut link would end them.
  void CutSessions() { KillDescendants(process_.pid()); }

 private:
  bool Start();

  Kind kind_;
  std::optional<PackagedTls> tls_;
  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
  std::string problem_;
};

}  // namespace tarnvik::test
