#pragma once
// A real SMTP server on 127.0.0.1 for tests (aiosmtpd, AUTH LOGIN without TLS, credentials
// tester/secret), started and stopped by pid; it saves every message it takes, and a real
// mail parser reads each one back (see smtp_server.py).
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

struct SmtpFaults {
  bool noLogin = false;          // AUTH offers PLAIN only
  int greeting = 220;            // the greeting's code
  bool silentAfterData = false;  // the end of a message is never answered
  bool raw = false;              // messages kept only as received
  std::string tlsCert = {};      // with tlsKey: STARTTLS required (PEM files)
  std::string tlsKey = {};
  bool implicitTls = false;      // with the certificate: TLS from the first byte
  int failReply = 0;             // this reply fails once, as failHow says (see smtp_server.py)
  std::string failHow = "refuse";
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpFaults faults = {});
  bool ok() const { return ok_; }
  int port() const { return port_; }
  // A file of message n (from 1): "eml", "att", or a field ("subject", "name", ...).
  std::string Saved(int n, const std::string& kind) const { return dir_ / (std::to_string(n) + "." + kind); }
  // How many messages have been saved.
  int Count() const;
  // The log line of the fault failReply asked for, or empty while it has not fired.
  std::string Fired() const;

 private:
  bool Start(const SmtpFaults& faults);

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace tarnvik::test
