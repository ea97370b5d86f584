// The TLS layer under the clients, against real servers on 127.0.0.1 with certificates the
// fixtures make: what is accepted, what is refused and why, and the waits.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "net/ftp_client.h"
#include "net/http_client.h"
#include "net/tls_pins.h"
#include "support/process.h"
#include "support/ftp_server.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "support/tls_servers.h"

namespace tarnvik {
namespace {

using test::Certificates;
using test::NginxTlsServer;

constexpr NetLimits kShort{2000, 2000, 2000};

TlsTrust TrustingTestCa(const std::string& pins = {}) { return {Certificates().ca(), pins}; }

// The body of a GET, or "failed: " and the client's error.
std::string Fetch(CHttpClient& http, const std::string& url) {
  if (http.Connect(url) != 0) return "failed: " + http.LastError();
  long long declared = -1;
  std::string body, next;
  if (http.ReceiveResponse(declared, body, next) != kHttpOk) return "failed: " + http.LastError();
  char buffer[65536];
  for (std::size_t got = 0;;) {
    if (http.ReceiveBody(buffer, sizeof buffer, got) != 0) return "failed: " + http.LastError();
    if (got == 0 || static_cast<long long>(body.size() + got) > declared) break;
    body.append(buffer, got);
    if (static_cast<long long>(body.size()) == declared) break;
  }
  http.Disconnect();
  return body;
}

class HttpsServer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Certificates().ok()) << Certificates().problem(); }
};

TEST_F(HttpsServer, DownloadsByteIdenticalOverBothVersions) {
  for (const char* protocols : {"TLSv1.3", "TLSv1.2"}) {
    NginxTlsServer server(Certificates().good(), protocols);
    ASSERT_TRUE(server.ok());
    const std::string bytes = test::PatternBytes(3 * 1024 * 1024 + 17);
    test::WriteFile(server.root() + "file.bin", bytes);
    CHttpClient http(kShort, TrustingTestCa());
    EXPECT_EQ(Fetch(http, server.Url("/file.bin")), bytes) << protocols;
    EXPECT_TRUE(http.Secure());
    // The name in the certificate is checked too, not only the address.
    EXPECT_EQ(Fetch(http, "https://localhost:" + server.port() + "/file.bin").size(), bytes.size()) << protocols;
  }
}

// The system's store is read by the hashed names of its authorities (as Debian keeps them),
// so an authority installed there is trusted without any file of the agent's own.
TEST_F(HttpsServer, TrustsAnAuthorityOfTheSystemStore) {
  NginxTlsServer server(Certificates().good());
  ASSERT_TRUE(server.ok());
  test::WriteFile(server.root() + "f", "system");
  test::TempDir store;
  test::WriteFile(store / "test-ca.pem", test::ReadFile(Certificates().ca()));
  const test::RunResult rehash = test::RunProcess({"/usr/bin/openssl", "rehash", store.path()}, {}, 20000);
  ASSERT_EQ(rehash.status, 0) << rehash.err;
  // Where OpenSSL looks for the system's store; the test's own process only.
  ::setenv("SSL_CERT_DIR", store.path().c_str(), 1);
  CHttpClient http(kShort, TlsTrust{});
  const std::string body = Fetch(http, server.Url("/f"));
  ::unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(body, "system");
  // Without it in the store the same server is refused.
  CHttpClient bare(kShort, TlsTrust{});
  EXPECT_NE(Fetch(bare, server.Url("/f")).find("неизвестным центром сертификации"), std::string::npos);
}

TEST_F(HttpsServer, RefusesEveryCertificateABrowserWouldAndSaysWhy) {
  const struct {
    const char* name;
    test::CertPair pair;
    const char* reason;
  } cases[] = {
      {"expired", Certificates().expired(), "срок действия сертификата истёк"},
      {"wrong host", Certificates().wrongHost(), "сертификат выдан на другой адрес"},
      {"self-signed", Certificates().selfSigned(), "сертификат самоподписанный и не закреплён"},
      {"unknown authority", Certificates().untrusted(), "сертификат выдан неизвестным центром сертификации"},
  };
  for (const auto& c : cases) {
    NginxTlsServer server(c.pair);
    ASSERT_TRUE(server.ok()) << c.name;
    test::WriteFile(server.root() + "f", "secret");
    CHttpClient http(kShort, TrustingTestCa());
    EXPECT_EQ(http.Connect(server.Url("/f")), kHttpFailed) << c.name;
    const std::string& error = http.LastError();
    EXPECT_NE(error.find("Сертификат сервера 127.0.0.1:" + server.port() + " не принят"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // The operator can pin exactly what was refused.
    EXPECT_NE(error.find(test::FingerprintOf(c.pair.cert)), std::string::npos) << error;
  }
  // Without the extra authority the test CA is as unknown as any other.
  NginxTlsServer server(Certificates().good());
  ASSERT_TRUE(server.ok());
  CHttpClient http(kShort);
  EXPECT_EQ(http.Connect(server.Url("/f")), kHttpFailed);
  EXPECT_NE(http.LastError().find("неизвестным центром"), std::string::npos) << http.LastError();
}

TEST_F(HttpsServer, APinAcceptsItsCertificateAndRefusesAnyOther) {
  test::TempDir dir;
  NginxTlsServer self(Certificates().selfSigned());
  NginxTlsServer good(Certificates().good());
  ASSERT_TRUE(self.ok() && good.ok());
  test::WriteFile(self.root() + "f", "pinned");
  test::WriteFile(good.root() + "f", "pinned");
  const std::string selfPrint = test::FingerprintOf(Certificates().selfSigned().cert);
  test::WriteFile(dir / "pins",
                  "# self-signed server\n127.0.0.1:" + self.port() + " " + selfPrint +
                      "\n127.0.0.1:" + good.port() + "  " + selfPrint + "\n");
  CHttpClient http(kShort, TrustingTestCa(dir / "pins"));
  EXPECT_EQ(Fetch(http, self.Url("/f")), "pinned");
  // Pinned to another certificate: refused although a trusted authority signed this one.
  EXPECT_EQ(http.Connect(good.Url("/f")), kHttpFailed);
  EXPECT_NE(http.LastError().find("отпечаток не совпадает с закреплённым"), std::string::npos) << http.LastError();
}

TEST_F(HttpsServer, APeerThatSpeaksNoTlsOrNothingFailsWithinTheLimit) {
  NginxTlsServer server(Certificates().good());
  ASSERT_TRUE(server.ok());
  CHttpClient http(kShort, TrustingTestCa());
  // The plain port answers the ClientHello with an HTTP error page.
  EXPECT_EQ(http.Connect("https://127.0.0.1:" + server.plainPort() + "/"), kHttpFailed);
  EXPECT_NE(http.LastError().find("не по протоколу TLS"), std::string::npos) << http.LastError();

  // A listener whose connections the system completes and nobody ever answers.
  int port = 0;
  int silent = test::ListenOnLoopback(port);
  ASSERT_NE(silent, -1);
  const long long start = NowMs();
  EXPECT_EQ(http.Connect("https://127.0.0.1:" + std::to_string(port) + "/"), kHttpFailed);
  test::CloseFd(silent);
  EXPECT_LT(NowMs() - start, 3 * kShort.socketMs);
  EXPECT_NE(http.LastError().find("сервер не ответил вовремя"), std::string::npos) << http.LastError();
}

TEST(TlsPins, FindsThePinsOfOneHostAndPort) {
  const std::string a(64, 'a'), b = "AB:" + std::string(62, 'C');
  const std::string text = "# comment\n"
                           "Host.Example:990 " + a + "  # trailing comment\n"
                           "host.example:990\t" + b + "\n"
                           "host.example:21 " + a + "\n"
                           "[::1]:443 " + a + "\n"
                           "::1:443 " + a + "\n"          // bare IPv6: which colon is the port's?
                           "bad:99999 " + a + "\n"
                           "short:1 ABCD\n"
                           "noport " + a + "\n";
  const std::string upperA(64, 'A');
  const std::string normalB = "AB" + std::string(62, 'C');
  EXPECT_EQ(PinsFor(text, "host.example", 990), (std::vector<std::string>{upperA, normalB}));
  EXPECT_EQ(PinsFor(text, "HOST.EXAMPLE", 21), (std::vector<std::string>{upperA}));
  EXPECT_EQ(PinsFor(text, "::1", 443), (std::vector<std::string>{upperA}));
  EXPECT_EQ(PinsFor(text, "[::1]", 443), (std::vector<std::string>{upperA}));
  EXPECT_TRUE(PinsFor(text, "short", 1).empty());
  EXPECT_TRUE(PinsFor(text, "other", 990).empty());
  EXPECT_EQ(ColonFingerprint(normalB).substr(0, 6), "AB:CC:");
  EXPECT_EQ(NormalizedFingerprint(ColonFingerprint(normalB)), normalB);
  EXPECT_EQ(NormalizedFingerprint(a + "0"), "");
}

}  // namespace
}  // namespace tarnvik

namespace tarnvik {
namespace {

std::string CommandsSeen(const std::string& log) { return test::Exists(log) ? test::ReadFile(log) : std::string(); }

TEST(FtpsClient, EveryDataConnectionResumesTheControlConnectionsSession) {
  ASSERT_TRUE(Certificates().ok()) << Certificates().problem();
  for (const bool implicit : {false, true}) {
    test::VsFtpsServer server(Certificates().good(), {implicit, false});
    ASSERT_TRUE(server.ok());
    CFtpClient ftp(kShort, TrustingTestCa());
    ftp.SetTls(implicit ? FtpTls::Implicit : FtpTls::Explicit);
    ASSERT_EQ(ftp.Connect("127.0.0.1", true, "", "", server.port()), 0) << ftp.LastError();
    // Uploads read nothing from their data connection; the tickets sent there still count.
    for (int i = 0; i < 4; ++i) {
      const std::string data = test::PatternBytes(300 * 1024 + i, i);
      ASSERT_EQ(ftp.StartStore("/pub/f" + std::to_string(i), 0), 0) << ftp.LastError();
      for (std::size_t at = 0; at < data.size(); at += 65536) {
        ASSERT_EQ(ftp.SendData(data.data() + at, std::min<std::size_t>(65536, data.size() - at)), 0) << ftp.LastError();
      }
      ASSERT_EQ(ftp.FinishTransfer(), 0) << ftp.LastError() << server.Log();
      EXPECT_TRUE(ftp.DataResumed());
      EXPECT_EQ(test::ReadFile(server.pub() + "f" + std::to_string(i)), data);
    }
    std::string name;
    EXPECT_EQ(ftp.ListFirst("/pub/f*", name), 0) << ftp.LastError();
    ftp.Quit();
    const std::string log = server.Log();
    std::size_t full = 0;
    for (std::size_t at = 0; (at = log.find("not reused", at)) != std::string::npos; ++at) ++full;
    EXPECT_EQ(full, 1u) << "one full handshake, for the control connection\n" << log;
  }
}

TEST(FtpsClient, NothingGoesInClearWhenTlsIsRefusedOrTheCertificateIs) {
  ASSERT_TRUE(Certificates().ok()) << Certificates().problem();
  test::TempDir dir;
  // A server that offers no TLS at all.
  test::PyFtpServer plain({.commandLog = dir / "commands"});
  ASSERT_TRUE(plain.ok());
  CFtpClient ftp(kShort, TrustingTestCa());
  ftp.SetTls(FtpTls::Explicit);
  EXPECT_EQ(ftp.Connect("127.0.0.1", true, "tester", "secret", plain.port()), kFtpTlsFailed);
  EXPECT_NE(ftp.LastError().find("не согласился на AUTH TLS"), std::string::npos) << ftp.LastError();
  EXPECT_NE(ftp.LastError().find("пароль не отправлен"), std::string::npos) << ftp.LastError();
  EXPECT_EQ(CommandsSeen(dir / "commands").find("USER"), std::string::npos) << CommandsSeen(dir / "commands");
  // Implicit TLS against a plain server: its greeting is no handshake.
  ftp.SetTls(FtpTls::Implicit);
  EXPECT_EQ(ftp.Connect("127.0.0.1", true, "tester", "secret", plain.port()), kFtpTlsFailed);
  EXPECT_NE(ftp.LastError().find("не по протоколу TLS"), std::string::npos) << ftp.LastError();

  // A server whose certificate names another host: refused before the user name goes.
  test::VsFtpsServer wrong(Certificates().wrongHost());
  ASSERT_TRUE(wrong.ok());
  ftp.SetTls(FtpTls::Explicit);
  EXPECT_EQ(ftp.Connect("127.0.0.1", true, "", "", wrong.port()), kFtpTlsFailed);
  EXPECT_NE(ftp.LastError().find("сертификат выдан на другой адрес"), std::string::npos) << ftp.LastError();
  EXPECT_EQ(wrong.Log().find("USER"), std::string::npos) << wrong.Log();
}

}  // namespace
}  // namespace tarnvik

namespace tarnvik {
namespace {

// What does not hang on a reply goes out together over TLS too: the login with the probes
// after the handshake (and after PBSZ and PROT, which a server may refuse before it hears a
// user name), each reply still its own command's.
TEST(FtpsClient, TheLoginAndTheProbesGoTogetherOverTls) {
  ASSERT_TRUE(Certificates().ok()) << Certificates().problem();
  for (const bool implicit : {false, true}) {
    SCOPED_TRACE(implicit);
    test::VsFtpsServer server(Certificates().good(), {implicit, false});
    ASSERT_TRUE(server.ok());
    test::WriteFile(server.pub() + "a", "12345");
    ::chmod((server.pub() + "a").c_str(), 0644);
    CFtpClient ftp(NetLimits{3000, 3000, 3000}, TrustingTestCa());
    ftp.SetTls(implicit ? FtpTls::Implicit : FtpTls::Explicit);
    ftp.PlanRestartTest();
    ftp.PlanSize("/pub/a");
    ftp.PlanSize("/pub/b");
    ASSERT_EQ(ftp.Connect("127.0.0.1", true, "", "", server.port()), 0) << ftp.LastError();
    EXPECT_EQ(ftp.TestRestart(), 0);
    std::int64_t size = 0;
    EXPECT_EQ(ftp.GetSize("/pub/b", size), -3);
    EXPECT_EQ(ftp.GetSize("/pub/a", size), 0);
    EXPECT_EQ(size, 5);
    // AUTH TLS (explicit only); PBSZ with PROT; USER, PASS, TYPE, REST and both SIZEs.
    EXPECT_EQ(ftp.RoundTrips(), implicit ? 2 : 3);
    EXPECT_EQ(ftp.Rename("/pub/a", "/pub/c"), 0) << ftp.LastError();
    EXPECT_EQ(ftp.RoundTrips(), implicit ? 3 : 4) << "both halves of the rename in one";
    ftp.Quit();
    EXPECT_EQ(test::ReadFile(server.pub() + "c"), "12345");
  }
}

}  // namespace
}  // namespace tarnvik
