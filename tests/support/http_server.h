#pragma once
// Real HTTP servers on 127.0.0.1 for tests, each serving a folder on a free port, started and
// stopped by pid. nginx is the plain real server; http_server.py answers in HTTP/1.0 with
// the faults its paths choose (see the script) and logs every request it gets.
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

class NginxServer {
 public:
  NginxServer();
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  // The served folder, with a trailing '/'.
  std::string root() const { return dir_.path() + "root/"; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port() + path; }

 private:
  bool Start();

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

// One reply of http_server.py's that fails once (see the script's --fail-reply).
struct HttpFault {
  int reply = 0;  // 0: none
  std::string how = "refuse";
};

class PyHttpServer {
 public:
  explicit PyHttpServer(HttpFault fault = {});
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  std::string root() const { return dir_.path() + "root/"; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port() + path; }
  // Every request so far as "request line|Host value".
  std::vector<std::string> Requests() const;
  // The fault's log line, or empty while it has not fired.
  std::string Fired() const;

 private:
  bool Start();

  HttpFault fault_;
  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace tarnvik::test
