/*
 * Runs nginx or the Python server as a child process over a temporary folder and keeps in ok_
 * whether its port came to listen. Both constructors create the served folder first, then call
 * Start until it succeeds or the attempts run out, and each attempt picks a new port. The Python
 * server's request and fault logs are files in the same folder, read afresh at each query.
 */
#include "support/http_server.h"

#include <sys/stat.h>

#include <sstream>

namespace tarnvik::test {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStartAttempts = 3;

}  // namespace

NginxServer::NginxServer() {
  ::mkdir(root().c_str(), 0755);
  // Another fixture may have taken the port meanwhile: the server then ends, and a new one tries.
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start();
}

bool NginxServer::Start() {
  port_ = FreePort();
  const std::string dir = dir_.path();
  const std::string config = dir_ / "nginx.conf";
  // "daemon off" keeps nginx in the process started here, so process_ holds the pid that has to be
  // watched and stopped. The pid file, error log and temp paths all point into the temporary
  // folder, away from the system's own.
  WriteFile(config, "daemon off;\nmaster_process on;\nworker_processes 1;\nuser root;\npid " + dir +
                        "nginx.pid;\nerror_log " + dir + "error.log;\nevents { worker_connections 64; }\n"
                        "http {\n access_log off;\n sendfile on;\n client_body_temp_path " + dir +
                        ";\n proxy_temp_path " + dir + ";\n fastcgi_temp_path " + dir + ";\n uwsgi_temp_path " +
                        dir + ";\n scgi_temp_path " + dir + ";\n default_type application/octet-stream;\n"
                        " server {\n  listen 127.0.0.1:" + std::to_string(port_) + ";\n  root " + root() +
                        ";\n }\n}\n");
  return process_.Start({"/usr/sbin/nginx", "-p", dir, "-c", config}, dir_ / "nginx.out") &&
         process_.WaitUntilListening(port_, kStartMs);
}

PyHttpServer::PyHttpServer(HttpFault fault) : fault_(std::move(fault)) {
  ::mkdir(root().c_str(), 0755);
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start();
}

bool PyHttpServer::Start() {
  port_ = FreePort();
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(TARNVIK_SOURCE_DIR) + "/tests/support/http_server.py",
                                   std::to_string(port_), root(), dir_ / "requests.log"};
  // With reply 0 no fault argument is passed at all, so the script is given no fault log to write.
  if (fault_.reply > 0) {
    argv.insert(argv.end(), {"--fail-reply", std::to_string(fault_.reply), "--fail-how", fault_.how, "--fault-log",
                             dir_ / "faults.log"});
  }
  return process_.Start(argv, dir_ / "server.out") &&
         process_.WaitUntilListening(port_, kStartMs);
}

std::vector<std::string> PyHttpServer::Requests() const {
  std::vector<std::string> out;
  // The log may not exist before the first request, which counts as no requests.
  std::istringstream in(Exists(dir_ / "requests.log") ? ReadFile(dir_ / "requests.log") : "");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string PyHttpServer::Fired() const {
  return Exists(dir_ / "faults.log") ? ReadFile(dir_ / "faults.log") : std::string{};
}

}  // namespace tarnvik::test
