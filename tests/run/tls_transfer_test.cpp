// Tasks that ask for TLS, against real servers on 127.0.0.1 with the fixtures' certificates:
// the transfer rules hold over TLS, and nothing goes on in clear text once TLS was asked for.
#include <gtest/gtest.h>

#include "run/download_http.h"
#include "run/reports.h"
#include "support/ftp_task.h"
#include "support/tls_servers.h"

namespace tarnvik {
namespace {

using test::Certificates;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;

class TlsTransferTest : public test::FtpTaskTest {
 protected:
  void SetUp() override { ASSERT_TRUE(Certificates().ok()) << Certificates().problem(); }
  RunContext TrustingContext() {
    RunContext context = Context();
    context.trust.caFile = Certificates().ca();
    return context;
  }
  int FetchHttp(const std::string& url, const std::string& localName) {
    UrlParts from;
    EXPECT_TRUE(CrackTaskUrl(url, from)) << url;
    return DownloadHttp(test::RequestFor(from, test::LocalUrl(dir / localName), {}), TrustingContext());
  }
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
  const std::string data = PatternBytes(200 * 1024 + 3);
  WriteFile(server.root() + "f.bin", data);
  // http -> https: followed.
  ASSERT_EQ(FetchHttp(server.PlainUrl("/f.bin"), "a.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "a.bin"), data);
  EXPECT_TRUE(Logged("Перенаправление на URL: " + server.Url("/f.bin")));
  // https -> http: refused before any request goes out in clear text.
  EXPECT_EQ(FetchHttp(server.Url("/plain/f.bin"), "b.bin"), 0);
  EXPECT_TRUE(Logged("Перенаправление с https на незащищённый адрес не выполняется: " + server.PlainUrl("/plain/f.bin")))
      << ::testing::PrintToString(Errors());
  EXPECT_FALSE(test::Exists(dir / "b.bin"));
}

TEST_F(TlsTransferTest, HttpsDownloadWithARefusedCertificateLeavesNoFile) {
  test::NginxTlsServer server(Certificates().expired());
  ASSERT_TRUE(server.ok());
  WriteFile(server.root() + "f.bin", "x");
  EXPECT_EQ(FetchHttp(server.Url("/f.bin"), "f.bin"), 0);
  EXPECT_TRUE(Logged("срок действия сертификата истёк"));
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnvik
