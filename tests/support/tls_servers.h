#pragma once
// TLS for the test servers: a certificate authority and server certificates made with
// openssl when a test program first asks for them (nothing secret lies in the tree), and
// nginx serving a folder over https beside a plain port that redirects to it.
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

// A server's certificate and key files (PEM).
struct CertPair {
  std::string cert;
  std::string key;
};

class TestCertificates {
 public:
  TestCertificates();
  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }
  // The authority's certificate, which a client must be told to trust.
  std::string ca() const { return dir_ / "ca.pem"; }
  // Signed by the authority for 127.0.0.1 and localhost.
  CertPair good() const { return Pair("good"); }
  CertPair expired() const { return Pair("expired"); }
  // Signed by the authority for another name only.
  CertPair wrongHost() const { return Pair("wronghost"); }
  // For 127.0.0.1 and localhost, signed by itself.
  CertPair selfSigned() const { return Pair("self"); }
  // A second authority nobody trusts, and a certificate for 127.0.0.1 it signed.
  CertPair untrusted() const { return Pair("untrusted"); }

 private:
  CertPair Pair(const std::string& name) const { return {dir_ / (name + ".pem"), dir_ / (name + ".key")}; }
  bool Make();
  bool Run(const std::string& shellCommand);

  TempDir dir_;
  bool ok_ = false;
  std::string problem_;
};

// The certificates of this test program, made once.
const TestCertificates& Certificates();

// The SHA-256 fingerprint of a certificate file as openssl prints it ("AB:CD:...").
std::string FingerprintOf(const std::string& certPath);

// nginx with "listen ssl" on port(), serving root(); plainPort() answers every request with a
// redirect to the same path over https, and an https request below /plain/ is redirected to
// the plain port. protocols is nginx's ssl_protocols.
class NginxTlsServer {
 public:
  explicit NginxTlsServer(const CertPair& pair, const std::string& protocols = "TLSv1.2 TLSv1.3");
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  std::string plainPort() const { return std::to_string(plainPort_); }
  std::string root() const { return dir_.path() + "root/"; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + port() + path; }
  std::string PlainUrl(const std::string& path) const { return "http://127.0.0.1:" + plainPort() + path; }

 private:
  bool Start(const CertPair& pair, const std::string& protocols);

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  int plainPort_ = 0;
  bool ok_ = false;
};

// An OpenSSL configuration that caps every program reading it at TLS 1.2, for servers that
// have no setting of their own for it (give its path as OPENSSL_CONF).
std::string Tls12OnlyConfig(const TempDir& dir);

struct FtpsOptions {
  bool implicit = false;   // TLS from the first byte (else AUTH TLS)
  bool tls12Only = false;  // the server speaks no TLS 1.3
};

// vsftpd with ssl_enable, anonymous only, every login and data connection forced onto TLS,
// and data connections required to resume the control connection's session; the writable
// folder is "/pub". Its log notes each handshake ("reused" or not).
class VsFtpsServer {
 public:
  VsFtpsServer(const CertPair& pair, FtpsOptions options = {});
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  std::string pub() const { return dir_.path() + "root/pub/"; }
  std::string Log() const;
  // Kills every session the server runs (its child processes), as a cut link would end them.
  void CutSessions();

 private:
  bool Start(const CertPair& pair, const FtpsOptions& options);

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

// An FTPS server of our own (tests/support/ftps_fake.py) that keeps TLS on the control
// connection and breaks it on data: Clear leaves every data connection in clear text although
// PROT P was accepted; Cut gives a download TLS and ends its socket without close_notify
// halfway through served, reporting the transfer complete. SIZE is refused, so only TLS can
// tell the part from the whole.
class BrokenDataFtpsServer {
 public:
  enum class Break { Clear, Cut };
  BrokenDataFtpsServer(const CertPair& pair, Break how, const std::string& served);
  bool ok() const { return ok_; }
  std::string port() const { return std::to_string(port_); }
  // What uploads brought, as the server read it off the data connections.
  std::string Uploaded() const;
  std::string Commands() const;

 private:
  bool Start(const CertPair& pair, Break how);

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace tarnvik::test
