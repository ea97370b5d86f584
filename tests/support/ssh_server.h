#pragma once
// OpenSSH's server on 127.0.0.1 for tests: its own configuration, a host key made by
// ssh-keygen at start, authorized keys in its folder, internal SFTP; started and stopped by
// pid. It runs as the tests' own account and serves the whole file system, so a test names
// its folders by their absolute paths.
#include <map>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

// One SFTP request that fails once, through tests/support/sftp_relay.py (see the script).
struct SftpFault {
  int request = 0;  // 0: none; the server's internal SFTP then serves
  std::string how = "refuse";
};

class SshServer {
 public:
  // With passwordUser the server runs under nss_wrapper (libnss-wrapper) and knows one more
  // account, kPasswordUser (uid 0, home the server's folder), whose password is password();
  // the system's own account files stay untouched.
  static constexpr const char* kPasswordUser = "tarnvik-pw";
  explicit SshServer(bool passwordUser = false, SftpFault fault = {});
  const std::string& password() const { return password_; }
  bool ok() const { return ok_; }
  // Why the server did not start, for the test's skip message.
  const std::string& problem() const { return problem_; }
  int port() const { return port_; }
  // The known_hosts line of the server's host key (host written as OpenSSH writes it).
  std::string KnownHostsLine() const;
  // The host key's SHA-256 fingerprint as "SHA256:...".
  std::string Fingerprint() const;
  // Lets the public key at pubPath log in.
  void Authorize(const std::string& pubPath);
  // Ends every session the server has forked (a cut link); the server itself keeps listening.
  void CutSessions();
  // What the server logged.
  std::string Log() const;
  // The fault's log line, or empty while it has not fired.
  std::string Fired() const;

 private:
  bool Start();

  SftpFault fault_;
  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
  std::string password_;
  std::map<std::string, std::string> env_;
  std::string problem_;
};

// Makes a key pair with ssh-keygen (without a passphrase unless given); false when it cannot.
bool MakeKeyPair(const std::string& path, const std::string& type = "ed25519", const std::string& passphrase = {});

}  // namespace tarnvik::test
