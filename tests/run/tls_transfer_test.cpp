// Tasks that ask for TLS, against real servers on 127.0.0.1 with the fixtures' certificates:
// the transfer rules hold over TLS, and nothing goes on in clear text once TLS was asked for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "run/download_ftp.h"
#include "run/download_http.h"
#include "run/send_email.h"
#include "support/smtp_server.h"
#include "run/upload_ftp.h"
#include "run/reports.h"
#include "support/ftp_task.h"
#include "support/tls_servers.h"

namespace tarnvik {
namespace {

using test::Certificates;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;

// Base of the TLS tests: it supplies a context that trusts the test certificates, and searches the
// messages of a run for the texts the user would read.
class TlsTransferTest : public test::FtpTaskTest {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no transfer is tried without
  // certificates.
  void SetUp() override { ASSERT_TRUE(Certificates().ok()) << Certificates().problem(); }
  // Names the tests' own CA as the trust file. The good certificate passes with it, so a refusal
  // in these tests comes from the certificate itself, being expired or self-signed.
  RunContext TrustingContext() {
    RunContext context = Context();
    context.trust.caFile = Certificates().ca();
    return context;
  }
  // Returns 1 when the file arrived and 0 otherwise. The URL check is an EXPECT because gtest's
  // ASSERT macros need a function that returns void.
  int FetchHttp(const std::string& url, const std::string& localName) {
    UrlParts from;
    EXPECT_TRUE(CrackTaskUrl(url, from)) << url;
    return Arrived(DownloadHttp(test::RequestFor(from, test::LocalUrl(dir / localName), {}), TrustingContext()));
  }
  // Text and detail of the messages that carry text, meant for failure output only.
  std::vector<std::string> Everything() const {
    std::vector<std::string> out;
    for (const auto& m : target.messages()) {
      if (!m.text.empty()) out.push_back(m.text + (m.detail.empty() ? "" : " | " + m.detail));
    }
    return out;
  }
  // Searches all recorded messages, so a test clears the target before its next run; otherwise a
  // text left by the earlier run could satisfy the check.
  bool Logged(const std::string& piece) const {
    for (const auto& m : target.messages()) {
      if (m.text.find(piece) != std::string::npos || m.detail.find(piece) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(TlsTransferTest, HttpsDownloadFollowsARedirectFromHttpAndRefusesOneBack) {
  test::NginxTlsServer server(Certificates().good());
  ASSERT_TRUE(server.ok());
  // The three extra bytes make the last block a short one for any block size that is a power of
  // two.
  const std::string data = PatternBytes(200 * 1024 + 3);
  WriteFile(server.root() + "f.bin", data);
  // http -> https: followed.
  ASSERT_EQ(FetchHttp(server.PlainUrl("/f.bin"), "a.bin"), 1) << ::testing::PrintToString(Everything());
  EXPECT_EQ(ReadFile(dir / "a.bin"), data);
  // The logged target shows that the file came by way of the redirect and was not served over
  // plain HTTP.
  EXPECT_TRUE(Logged("Перенаправление на URL: " + server.Url("/f.bin")));
  // https -> http: refused before any request goes out in clear text.
  EXPECT_EQ(FetchHttp(server.Url("/plain/f.bin"), "b.bin"), 0);
  EXPECT_TRUE(Logged("Перенаправление с https на незащищённый адрес не выполняется: " + server.PlainUrl("/plain/f.bin")))
      << ::testing::PrintToString(Everything());
  EXPECT_FALSE(test::Exists(dir / "b.bin"));
}

TEST_F(TlsTransferTest, HttpsDownloadWithARefusedCertificateLeavesNoFile) {
  test::NginxTlsServer server(Certificates().expired());
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "f.bin", "x");
  EXPECT_EQ(FetchHttp(server.Url("/f.bin"), "f.bin"), 0);
  EXPECT_TRUE(Logged("срок действия сертификата истёк"));
  // The whole directory is checked, so a part left under a temporary name fails the test as well
  // as a finished file.
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{});
}

// One FTPS server: which one, explicit or implicit, TLS 1.3 or 1.2 only, passive or active.
enum class FtpsServer { Vsftpd, ProFtpd, PureFtpd };

struct FtpsMode {
  FtpsServer server;
  // Implicit means the TLS handshake comes first on the connection; explicit means the client asks
  // for TLS after connecting in clear text.
  bool implicit;
  bool tls12Only;
  // Nonzero for passive mode, 0 for active, where the server opens the data connection to the
  // client.
  int passive;
};

// Builds a name such as "VsftpdImplicitTls13Passive" from {Vsftpd, true, false, 1}. gtest accepts
// only letters, digits and underscores in parameter names and wants them unique within a suite, so
// a new field of the mode has to show up here too.
std::string NameOf(const FtpsMode& mode) {
  // Indexed by the enum's value, so the order must follow FtpsServer.
  const char* server[] = {"Vsftpd", "Proftpd", "Pureftpd"};
  return std::string(server[static_cast<int>(mode.server)]) + (mode.implicit ? "Implicit" : "Explicit") +
         (mode.tls12Only ? "Tls12" : "Tls13") + (mode.passive != 0 ? "Passive" : "Active");
}
std::string FtpsModeName(const testing::TestParamInfo<FtpsMode>& info) { return NameOf(info.param); }
// Test names and failures show the mode by name, not as its bytes.
void PrintTo(const FtpsMode& mode, std::ostream* os) { *os << NameOf(mode); }

// Starts one server per test and hides which one it is. Exactly one of vs_ and packaged_ is set,
// and site_ holds the port, account, remote directory and matching directory on disk, so the test
// body is the same for all servers.
class FtpsRoundTrip : public TlsTransferTest, public testing::WithParamInterface<FtpsMode> {
 protected:
  void SetUp() override {
    // The base goes first, since the certificates it checks are handed to the server next.
    TlsTransferTest::SetUp();
    const FtpsMode mode = GetParam();
    const test::CertPair good = Certificates().good();
    if (mode.server == FtpsServer::Vsftpd) {
      vs_ = std::make_unique<test::VsFtpsServer>(good, test::FtpsOptions{mode.implicit, mode.tls12Only});
      ASSERT_TRUE(vs_->ok());
      // vsftpd is used anonymously below /pub/, the packaged servers as "tester" from the root;
      // the tests see only the difference in site_.
      site_ = {vs_->port(), "anonymous", "tarnvik@", "/pub/", vs_->pub()};
    } else {
      packaged_ = std::make_unique<test::PackagedFtpServer>(
          mode.server == FtpsServer::ProFtpd ? test::PackagedFtpServer::Kind::ProFtpd
                                             : test::PackagedFtpServer::Kind::PureFtpd,
          test::PackagedTls{good.cert, good.key, mode.implicit, mode.tls12Only});
      ASSERT_TRUE(packaged_->ok()) << packaged_->problem();
      site_ = {packaged_->port(), "tester", "secret", "/", packaged_->root()};
    }
    ::mkdir(site_.OnDisk("out").c_str(), 0777);
    ::chmod(site_.OnDisk("out").c_str(), 0777);
  }
  std::string ServerLog() const { return vs_ ? vs_->Log() : packaged_->Log(); }
  // Breaks the connections from the server's end, so the client meets the cut as a lost link and
  // not as a stop of its own.
  void CutSessions() { vs_ ? vs_->CutSessions() : packaged_->CutSessions(); }
  // Picks the scheme from the mode: ftps for implicit, ftpes for explicit, and plain ftp when
  // clear is set. site_.remote ends in a slash, so "/pub/" and "f.bin" join directly. The
  // credentials are set after parsing because the URL carries none.
  UrlParts Remote(const std::string& name, bool clear = false) const {
    UrlParts p;
    const std::string scheme = clear ? "ftp" : GetParam().implicit ? "ftps" : "ftpes";
    EXPECT_TRUE(CrackTaskUrl(scheme + "://127.0.0.1:" + site_.port + site_.remote + name, p));
    p.user = site_.user;
    p.password = site_.password;
    return p;
  }
  int Up(const std::string& local, const std::string& remote, bool clear = false) {
    return Arrived(UploadFtp(
        test::RequestFor(test::LocalUrl(dir / local), Remote(remote, clear), {.passive = GetParam().passive}),
        TrustingContext()));
  }
  int Down(const std::string& remote, const std::string& local, int mask = 0) {
    return Arrived(DownloadFtp(
        test::RequestFor(Remote(remote), test::LocalUrl(dir / local), {.passive = GetParam().passive, .mask = mask}),
        TrustingContext()));
  }
  std::unique_ptr<test::VsFtpsServer> vs_;
  std::unique_ptr<test::PackagedFtpServer> packaged_;
  test::FtpSite site_;
};

TEST_P(FtpsRoundTrip, UploadDownloadMaskAndAResumedUploadArriveIdentical) {
  const std::string data = PatternBytes(700 * 1024 + 5);
  WriteFile(dir / "f.bin", data);
  // The server takes nothing in clear text, so what arrives below went over TLS.
  if (!GetParam().implicit) {
    // Tried with explicit servers only: an implicit port expects a TLS handshake at once, so a
    // client in clear text would get no FTP greeting there.
    EXPECT_EQ(Up("f.bin", "clear.bin", true), 0);
    EXPECT_FALSE(test::Exists(site_.OnDisk("clear.bin")));
    // Drops the messages of the refused attempt before the checks that follow.
    target.clear();
  }
  ASSERT_EQ(Up("f.bin", "f.bin"), 1) << ::testing::PrintToString(Everything()) << ServerLog();
  EXPECT_EQ(ReadFile(site_.OnDisk("f.bin")), data);

  ASSERT_EQ(Down("f.bin", "back.bin"), 1) << ::testing::PrintToString(Everything());
  EXPECT_EQ(ReadFile(dir / "back.bin"), data);

  WriteFile(site_.OnDisk("out/a.csv"), "alpha");
  ASSERT_EQ(Down("out/*.csv", "got.csv", 1), 1) << ::testing::PrintToString(Everything()) << ServerLog();
  EXPECT_EQ(ReadFile(dir / "got.csv"), "alpha");
  // The masked source is gone from the server after the download, and no temporary name is left
  // beside it.
  EXPECT_EQ(test::NamesIn(site_.OnDisk("out")), std::vector<std::string>{});

  // A cut in the middle of an upload: the next run appends the rest to the part.
  const std::string big = PatternBytes(8 * 1024 * 1024, 7);
  // Eight megabytes give the upload time to report progress between 0 and 100 percent, which is
  // where the cut is made.
  WriteFile(dir / "big.bin", big);
  // Every attempt of the run is cut, as a link that is gone would cut them.
  bool cutting = true;
  target.onMessage = [&](const Message& m) {
    // wparam is the percentage. At 0 there might be no part to resume, and at 100 nothing left to
    // send, so both ends are left out.
    if (cutting && m.msg == WM_TASK_PROGRESS && m.wparam > 0 && m.wparam < 100) CutSessions();
  };
  EXPECT_EQ(Up("big.bin", "big.bin"), 0);
  // The handler stays installed, so without this the second upload would be cut as well.
  cutting = false;
  // The unfinished upload stays on the server under the final name plus ".tarnvik", and big.bin
  // itself does not appear until the part is whole.
  ASSERT_TRUE(test::Exists(site_.OnDisk("big.bin.tarnvik")));
  const std::size_t part = ReadFile(site_.OnDisk("big.bin.tarnvik")).size();
  ASSERT_GT(part, 0u);
  // A part that is neither empty nor complete is what makes the next upload a real resume.
  ASSERT_LT(part, big.size());
  target.clear();
  ASSERT_EQ(Up("big.bin", "big.bin"), 1) << ::testing::PrintToString(Everything()) << ServerLog();
  EXPECT_EQ(ReadFile(site_.OnDisk("big.bin")), big);
  // Equal bytes alone would not show a resume, as an upload from the start gives the same file.
  // This text says that the part was found.
  EXPECT_TRUE(Logged("Обнаружен временный файл"));

  // Every data connection resumed the control connection's session: vsftpd and proftpd
  // refuse others, and say so in their logs.
  const std::string log = ServerLog();
  for (const char* refusal : {"session reuse required", "did not reuse"}) {
    EXPECT_EQ(log.find(refusal), std::string::npos) << log.substr(0, 4000);
  }
}

constexpr FtpsServer kVs = FtpsServer::Vsftpd, kPro = FtpsServer::ProFtpd, kPure = FtpsServer::PureFtpd;
// Passive mode covers explicit and implicit TLS, each with and without the 1.2 limit; active mode
// is run with explicit TLS only.
INSTANTIATE_TEST_SUITE_P(Vsftpd, FtpsRoundTrip,
                         testing::Values(FtpsMode{kVs, false, false, 1}, FtpsMode{kVs, true, false, 1},
                                         FtpsMode{kVs, false, true, 1}, FtpsMode{kVs, true, true, 1},
                                         FtpsMode{kVs, false, false, 0}, FtpsMode{kVs, false, true, 0}),
                         FtpsModeName);
INSTANTIATE_TEST_SUITE_P(Proftpd, FtpsRoundTrip,
                         testing::Values(FtpsMode{kPro, false, false, 1}, FtpsMode{kPro, true, false, 1},
                                         FtpsMode{kPro, false, true, 1}, FtpsMode{kPro, true, true, 1},
                                         FtpsMode{kPro, false, false, 0}),
                         FtpsModeName);
// pure-ftpd speaks no implicit TLS.
INSTANTIATE_TEST_SUITE_P(Pureftpd, FtpsRoundTrip,
                         testing::Values(FtpsMode{kPure, false, false, 1}, FtpsMode{kPure, false, true, 1},
                                         FtpsMode{kPure, false, false, 0}),
                         FtpsModeName);

// A server that accepted PROT P and then breaks TLS on the data connection: the task fails
// with a text that says so, no byte goes out in clear, and no part is put in place as the file.
TEST_F(TlsTransferTest, ADataConnectionWithoutItsTlsFailsTheTaskAndDeliversNothing) {
  using Break = test::BrokenDataFtpsServer::Break;
  // Serves both directions: the local file of the upload and the content the server offers for
  // download.
  const std::string data = PatternBytes(300 * 1024 + 11, 3);
  WriteFile(dir / "up.bin", data);
  struct Case {
    Break how;
    bool upload;
    const char* text;  // what the log must say
  } cases[] = {
      {Break::Clear, false, "Не получилось установить защищённое соединение"},
      {Break::Clear, true, "Не получилось установить защищённое соединение"},
      {Break::Cut, false, "защищённое соединение оборвано, данные могут быть неполными"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how == Break::Clear ? "clear" : "cut") + (c.upload ? " upload" : " download"));
    // A fresh server for each case, so the bytes and commands it recorded belong to that case
    // alone.
    test::BrokenDataFtpsServer server(Certificates().good(), c.how, data);
    ASSERT_TRUE(server.ok());
    UrlParts remote;
    ASSERT_TRUE(CrackTaskUrl("ftpes://127.0.0.1:" + server.port() + "/f.bin", remote));
    remote.user = "tester";
    remote.password = "secret";
    target.clear();
    const Outcome result =
        c.upload ? UploadFtp(test::RequestFor(test::LocalUrl(dir / "up.bin"), remote, {}), TrustingContext())
                 : DownloadFtp(test::RequestFor(remote, test::LocalUrl(dir / "f.bin"), {}), TrustingContext());
    EXPECT_FALSE(Arrived(result));
    EXPECT_TRUE(Logged(c.text)) << ::testing::PrintToString(Everything());
    // Matters for the downloads: after the cut some bytes may have arrived, but they must not
    // stand under the final name.
    EXPECT_FALSE(test::Exists(dir / "f.bin"));
    // Not one block of the file crossed in clear text (the server keeps what it read).
    EXPECT_EQ(server.Uploaded().find(data.substr(0, 64)), std::string::npos);
    // Shows that the task got as far as asking for a protected data connection, so the failure
    // lies there and not in the login.
    EXPECT_NE(server.Commands().find("PROT P"), std::string::npos) << server.Commands();
  }
}

// A mail task over both forms of TLS, and the refusals that leave nothing sent.
class SmtpTlsTest : public TlsTransferTest {
 protected:
  // The port argument is the task's own and the server string may name another. Callers pass 25
  // while the URL holds the real port, so a delivery also shows that the URL's port wins.
  int Mail(const std::string& server, int port, const std::string& file = "day.log") {
    TransferRequest r = test::RequestFor(test::LocalUrl(dir / file), {}, {.copy = 1}, port);
    r.smtpServer = server;
    r.login = "tester";
    r.password = "secret";
    r.email = "agent@example.org";
    r.emailRcpt = "office@example.org";
    return Arrived(SendFileByEmail(r, TrustingContext()));
  }
};

TEST_F(SmtpTlsTest, ImplicitAndStartTlsDeliverTheAttachment) {
  const std::string data = PatternBytes(150 * 1024 + 1);
  WriteFile(dir / "day.log", data);
  for (const bool implicit : {true, false}) {
    const test::CertPair good = Certificates().good();
    // A new server for each form of TLS, so one delivered mail means a count of 1 both times.
    test::SmtpServer server({.tlsCert = good.cert, .tlsKey = good.key, .implicitTls = implicit});
    ASSERT_TRUE(server.ok());
    const std::string location =
        std::string(implicit ? "smtps" : "starttls") + "://127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(Mail(location, 25), 1) << ::testing::PrintToString(Everything());
    ASSERT_EQ(server.Count(), 1);
    // The attachment is compared after decoding, so the encoding for mail must give back every
    // byte, the odd last one included.
    EXPECT_EQ(ReadFile(server.Saved(1, "att")), data) << location;
  }
}

TEST_F(SmtpTlsTest, NoStartTlsOrABadCertificateFailsBeforeTheLogin) {
  WriteFile(dir / "day.log", "x");
  // A server that offers no STARTTLS at all.
  test::SmtpServer plain;
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(Mail("starttls://127.0.0.1:" + std::to_string(plain.port()), 25), 0);
  EXPECT_TRUE(Logged("не согласился на STARTTLS")) << ::testing::PrintToString(Everything());
  EXPECT_TRUE(Logged("пароль не отправлен"));
  EXPECT_EQ(plain.Count(), 0);

  // This certificate is its own issuer, so trusting the tests' CA does not help it; the text says
  // that it is not pinned either.
  const test::CertPair self = Certificates().selfSigned();
  test::SmtpServer selfSigned({.tlsCert = self.cert, .tlsKey = self.key, .implicitTls = true});
  ASSERT_TRUE(selfSigned.ok());
  target.clear();
  EXPECT_EQ(Mail("smtps://127.0.0.1:" + std::to_string(selfSigned.port()), 25), 0);
  EXPECT_TRUE(Logged("сертификат самоподписанный и не закреплён")) << ::testing::PrintToString(Everything());
  EXPECT_EQ(selfSigned.Count(), 0);

  target.clear();
  // An unknown scheme is refused with the whole address in the text; no server runs for this case.
  EXPECT_EQ(Mail("imap://127.0.0.1", 25), 0);
  EXPECT_TRUE(Logged("Неверный адрес сервера SMTP: imap://127.0.0.1"));
}

}  // namespace
}  // namespace tarnvik
