#include "support/tls_servers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "support/ftp_server.h"

namespace tarnvik::test {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStartAttempts = 3;
constexpr int kOpensslMs = 20000;

}  // namespace

TestCertificates::TestCertificates() { ok_ = Make(); }

bool TestCertificates::Run(const std::string& shellCommand) {
  const RunResult r = RunProcess({"/bin/sh", "-c", "cd '" + dir_.path() + "' && " + shellCommand}, {}, kOpensslMs);
  if (r.status == 0) return true;
  problem_ = shellCommand + ": " + r.out + r.err;
  return false;
}

bool TestCertificates::Make() {
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const auto authority = [&](const std::string& name, const std::string& subject) {
    return Run("openssl req -x509 " + key + " -keyout " + name + ".key -out " + name + ".pem -days 30 -subj '/CN=" +
               subject + "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  };
  // days may be negative: the certificate then ended before it began, an expired one.
  const auto server = [&](const std::string& name, const std::string& names, const std::string& ca, int days) {
    WriteFile(dir_ / (name + ".ext"), "subjectAltName=" + names + "\nextendedKeyUsage=serverAuth\n");
    return Run("openssl req -new " + key + " -keyout " + name + ".key -out " + name + ".csr -subj '/CN=" + name +
               "' && openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial" +
               " -out " + name + ".pem -days " + std::to_string(days) + " -extfile " + name + ".ext");
  };
  const std::string local = "IP:127.0.0.1,DNS:localhost";
  return authority("ca", "Tarnvik Test CA") && authority("other", "Untrusted Test CA") && server("good", local, "ca", 30) &&
         server("expired", local, "ca", -1) && server("wronghost", "DNS:other.example", "ca", 30) &&
         server("untrusted", local, "other", 30) &&
         Run("openssl req -x509 " + key + " -keyout self.key -out self.pem -days 30 -subj '/CN=127.0.0.1' -addext "
             "subjectAltName=" + local);
}

const TestCertificates& Certificates() {
  static const TestCertificates certificates;
  return certificates;
}

std::string FingerprintOf(const std::string& certPath) {
  const RunResult r = RunProcess({"/usr/bin/openssl", "x509", "-in", certPath, "-noout", "-fingerprint", "-sha256"}, {}, kOpensslMs);
  const std::size_t equals = r.out.find('=');
  if (r.status != 0 || equals == std::string::npos) return {};
  std::string print = r.out.substr(equals + 1);
  while (!print.empty() && (print.back() == '\n' || print.back() == '\r')) print.pop_back();
  return print;
}

NginxTlsServer::NginxTlsServer(const CertPair& pair, const std::string& protocols) {
  ::mkdir(root().c_str(), 0755);
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start(pair, protocols);
}

bool NginxTlsServer::Start(const CertPair& pair, const std::string& protocols) {
  port_ = FreePort();
  plainPort_ = FreePort();
  const std::string dir = dir_.path();
  const std::string config = dir_ / "nginx.conf";
  const std::string https = "https://127.0.0.1:" + std::to_string(port_);
  const std::string plain = "http://127.0.0.1:" + std::to_string(plainPort_);
  WriteFile(config, "daemon off;\nmaster_process on;\nworker_processes 1;\nuser root;\npid " + dir +
                        "nginx.pid;\nerror_log " + dir + "error.log;\nevents { worker_connections 64; }\n"
                        "http {\n access_log off;\n sendfile on;\n client_body_temp_path " + dir +
                        ";\n proxy_temp_path " + dir + ";\n fastcgi_temp_path " + dir + ";\n uwsgi_temp_path " +
                        dir + ";\n scgi_temp_path " + dir + ";\n default_type application/octet-stream;\n"
                        " server {\n  listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n  root " + root() +
                        ";\n  ssl_certificate " + pair.cert + ";\n  ssl_certificate_key " + pair.key +
                        ";\n  ssl_protocols " + protocols + ";\n  location /plain/ { return 302 " + plain +
                        "$request_uri; }\n }\n server {\n  listen 127.0.0.1:" + std::to_string(plainPort_) +
                        ";\n  location / { return 301 " + https + "$request_uri; }\n }\n}\n");
  return process_.Start({"/usr/sbin/nginx", "-p", dir, "-c", config}, dir_ / "nginx.out") &&
         process_.WaitUntilListening(port_, kStartMs) && process_.WaitUntilListening(plainPort_, kStartMs);
}

std::string Tls12OnlyConfig(const TempDir& dir) {
  const std::string path = dir / "openssl-tls12.cnf";
  WriteFile(path, "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n[ssl_sect]\n"
                  "system_default = system_default_sect\n[system_default_sect]\nMaxProtocol = TLSv1.2\n");
  return path;
}

VsFtpsServer::VsFtpsServer(const CertPair& pair, FtpsOptions options) {
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start(pair, options);
}

bool VsFtpsServer::Start(const CertPair& pair, const FtpsOptions& options) {
  port_ = FreePort();
  const std::string common = AnonymousVsftpdConfig(dir_, port_);
  if (common.empty()) return false;
  const std::string config = dir_ / "vsftpd.conf";
  WriteFile(config,
            common +
                "ssl_enable=YES\nallow_anon_ssl=YES\nrequire_ssl_reuse=YES\nforce_local_data_ssl=YES\n"
                "force_local_logins_ssl=YES\nforce_anon_data_ssl=YES\nforce_anon_logins_ssl=YES\n"
                "ssl_sslv2=NO\nssl_sslv3=NO\nssl_tlsv1=YES\nssl_ciphers=HIGH\nrsa_cert_file=" + pair.cert +
                "\nrsa_private_key_file=" + pair.key + "\nimplicit_ssl=" + (options.implicit ? "YES" : "NO") +
                "\ndebug_ssl=YES\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                "vsftpd_log_file=" + dir_ / "protocol.log" + "\n");
  std::map<std::string, std::string> env;
  if (options.tls12Only) env["OPENSSL_CONF"] = Tls12OnlyConfig(dir_);
  return process_.Start({"/usr/sbin/vsftpd", config}, dir_ / "vsftpd.log", env) &&
         process_.WaitUntilListening(port_, kStartMs);
}

void VsFtpsServer::CutSessions() { KillDescendants(process_.pid()); }

std::string VsFtpsServer::Log() const {
  return Exists(dir_ / "protocol.log") ? ReadFile(dir_ / "protocol.log") : std::string();
}

BrokenDataFtpsServer::BrokenDataFtpsServer(const CertPair& pair, Break how, const std::string& served) {
  WriteFile(dir_ / "served.bin", served);
  for (int attempt = 0; attempt < kStartAttempts && !ok_; ++attempt) ok_ = Start(pair, how);
}

bool BrokenDataFtpsServer::Start(const CertPair& pair, Break how) {
  port_ = FreePort();
  return process_.Start({"/usr/bin/python3", std::string(TARNVIK_SOURCE_DIR) + "/tests/support/ftps_fake.py",
                         std::to_string(port_), pair.cert, pair.key, dir_ / "served.bin", dir_.path(),
                         how == Break::Clear ? "clear" : "cut"},
                        dir_ / "ftps_fake.log") &&
         process_.WaitUntilListening(port_, kStartMs);
}

std::string BrokenDataFtpsServer::Uploaded() const {
  return Exists(dir_ / "upload.bin") ? ReadFile(dir_ / "upload.bin") : std::string();
}

std::string BrokenDataFtpsServer::Commands() const {
  return Exists(dir_ / "commands.log") ? ReadFile(dir_ / "commands.log") : std::string();
}

}  // namespace tarnvik::test
