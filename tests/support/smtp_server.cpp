/*
 * Runs a Python SMTP server as a child process and reads back the files it leaves in a temporary
 * folder. The constructor tries a few starts, and each one takes a new port and turns the
 * requested faults into command-line options. Results pass through the folder alone: saved
 * messages are counted by file name, and a fired fault is read from its log.
 */
#include "support/smtp_server.h"

#include <vector>

namespace tarnvik::test {

namespace {

constexpr int kStartMs = 15000;
constexpr int kStartAttempts = 3;

}  // namespace

SmtpServer::SmtpServer(SmtpFaults faults) {
  // Another fixture may have taken the port meanwhile: the server then ends, and a new one tries.
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start(faults);
}

bool SmtpServer::Start(const SmtpFaults& faults) {
  port_ = FreePort();
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(TARNVIK_SOURCE_DIR) + "/tests/support/smtp_server.py",
                                   std::to_string(port_), dir_.path()};
  if (faults.noLogin) argv.push_back("--no-login");
  if (faults.greeting != 220) {
    argv.push_back("--greeting");
    argv.push_back(std::to_string(faults.greeting));
  }
  if (faults.silentAfterData) argv.push_back("--silent-after-data");
  if (faults.raw) argv.push_back("--raw");
  // The key path and the implicit TLS choice count only when a certificate is given.
  if (!faults.tlsCert.empty()) {
    argv.insert(argv.end(), {"--tls-cert", faults.tlsCert, "--tls-key", faults.tlsKey});
    if (faults.implicitTls) argv.push_back("--implicit");
  }
  if (faults.failReply > 0) {
    argv.insert(argv.end(), {"--fail-reply", std::to_string(faults.failReply), "--fail-how", faults.failHow,
                             "--fault-log", dir_ / "faults.log"});
  }
  // Success needs the child itself to be listening, not just to have been spawned.
  return process_.Start(argv, dir_ / "server.out") && process_.WaitUntilListening(port_, kStartMs);
}

// Counts upwards from 1 to the first missing file: with 1.eml and 2.eml present and no 3.eml, the
// result is 2.
int SmtpServer::Count() const {
  int n = 0;
  while (Exists(Saved(n + 1, "eml"))) ++n;
  return n;
}

std::string SmtpServer::Fired() const {
  return Exists(dir_ / "faults.log") ? ReadFile(dir_ / "faults.log") : std::string{};
}

}  // namespace tarnvik::test
