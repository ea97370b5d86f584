// The client against real servers on 127.0.0.1, in passive and active mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "net/ftp_client.h"
#include "support/ftp_server.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

using test::Exists;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;

// Takes the FTP client through whole sessions against running servers and judges them by return
// codes, error texts and the files found in the server's local folder. StartServer puts two kinds
// of server behind one struct, and the fixture repeats its tests for both kinds in both transfer
// modes. Upload and Download wrap the start, data and finish calls, which a transfer needs in that
// order. The last two tests start a server of their own, with chosen faults or of another kind.
constexpr NetLimits kShort{2000, 2000, 2000};
constexpr std::size_t kBlock = 4096;

// One server of either kind, with the remote folder a test may write and its local path.
struct Server {
  // One of the two pointers is set, and it owns the running server, so the server lives as long as
  // this struct.
  std::unique_ptr<test::PyFtpServer> py;
  std::unique_ptr<test::VsFtpServer> vs;
  // An empty port means the start failed. Tests append file names straight to local, so it must
  // end in a slash, while remote has none and the tests add it.
  std::string port, user, password, remote, local;
};

Server StartServer(const std::string& kind) {
  Server s;
  if (kind == "pyftpdlib") {
    s.py = std::make_unique<test::PyFtpServer>();
    if (s.py->ok()) s.port = s.py->port();
    s.user = "tester";
    s.password = "secret";
    s.local = s.py->root();
  } else {
    s.vs = std::make_unique<test::VsFtpServer>();
    if (s.vs->ok()) s.port = s.vs->port();
    s.remote = "/pub";
    s.local = s.vs->pub();
  }
  return s;
}

// Returns the first non-zero code, or that of FinishTransfer once the blocks are sent. bytes holds
// only what is still to be sent from offset on, not the whole file. With 12411 bytes the loop
// sends three blocks of 4096 and one of 123; with none it goes straight to the finish.
int Upload(CFtpClient& client, const std::string& path, const std::string& bytes, std::int64_t offset) {
  int rc = client.StartStore(path, offset);
  for (std::size_t at = 0; rc == 0 && at < bytes.size(); at += kBlock) {
    rc = client.SendData(bytes.data() + at, std::min(kBlock, bytes.size() - at));
  }
  return rc != 0 ? rc : client.FinishTransfer();
}

// The bytes from offset to the end, stopping at the expected count as the executors do.
std::string Download(CFtpClient& client, const std::string& path, std::int64_t offset, std::size_t expected) {
  // A failure comes back as text in place of the data, so a comparison with the expected content
  // fails and prints the reason.
  std::string data;
  if (client.StartRetrieve(path, offset) != 0) return "start failed: " + client.LastError();
  char buffer[kBlock];
  std::size_t received = 0;
  while (data.size() < expected && client.ReceiveData(buffer, sizeof buffer, received) == 0) {
    data.append(buffer, received);
  }
  // A short result leaves the transfer unfinished, so the caller must abandon it before using the
  // client again.
  if (data.size() < expected) return data;
  return client.FinishTransfer() == 0 ? data : "finish failed: " + client.LastError();
}

class FtpRealServer : public testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  void SetUp() override {
    server_ = StartServer(std::get<0>(GetParam()));
    // A fatal failure here skips the test body, but TearDown still runs, so Quit is also called on
    // a client that never connected.
    ASSERT_FALSE(server_.port.empty()) << "server did not start";
    ASSERT_EQ(client_.Connect("127.0.0.1", std::get<1>(GetParam()), server_.user, server_.password, server_.port), 0)
        << client_.LastError();
  }
  void TearDown() override { client_.Quit(); }

  // Declared before the client so that it is destroyed after it.
  Server server_;
  CFtpClient client_{kShort};
};

TEST_P(FtpRealServer, UploadRenameSizeResumeDownloadDelete) {
  // 12411 bytes, not a multiple of the block, so the last block is a short one.
  const std::string content = PatternBytes(3 * kBlock + 123);
  const std::string temp = server_.remote + "/my report.csv.tarnvik";
  const std::string final = server_.remote + "/отчёт за май.csv";
  ASSERT_EQ(Upload(client_, temp, content, 0), 0) << client_.LastError();
  ASSERT_EQ(client_.Rename(temp, final), 0) << client_.LastError();
  EXPECT_FALSE(Exists(server_.local + "my report.csv.tarnvik"));
  EXPECT_EQ(ReadFile(server_.local + "отчёт за май.csv"), content);

  std::int64_t size = 0;
  ASSERT_EQ(client_.GetSize(final, size), 0) << client_.LastError();
  EXPECT_EQ(size, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(client_.TestRestart(), 0);
  // 5000 lies inside the second block, so the resume does not start on a block boundary; 7411
  // bytes remain.
  const std::size_t offset = 5000;
  EXPECT_EQ(Download(client_, final, offset, content.size() - offset), content.substr(offset));
  // A full download after the resumed one shows that the earlier offset does not carry over.
  EXPECT_EQ(Download(client_, final, 0, content.size()), content);

  ASSERT_EQ(client_.Delete(final), 0) << client_.LastError();
  EXPECT_FALSE(Exists(server_.local + "отчёт за май.csv"));
  // The file is gone by now, so a repeated delete and a size query must both report a refusal.
  EXPECT_EQ(client_.Delete(final), -3);
  EXPECT_EQ(client_.GetSize(final, size), -3);
}

TEST_P(FtpRealServer, AppendCompletesAnInterruptedUpload) {
  const std::string content = PatternBytes(2 * kBlock + 7, 3);
  const std::string path = server_.remote + "/part.bin";
  ASSERT_EQ(Upload(client_, path, content.substr(0, 5000), 0), 0) << client_.LastError();
  // The offset equals the 5000 bytes already stored, and the remaining 3199 must land right behind
  // them.
  ASSERT_EQ(Upload(client_, path, content.substr(5000), 5000), 0) << client_.LastError();
  EXPECT_EQ(ReadFile(server_.local + "part.bin"), content);
}

TEST_P(FtpRealServer, ListWithMasks) {
  // The directory d.txt made below fits the mask too, yet must be missing from the result; c.log
  // checks that the mask filters.
  for (const char* name : {"a.txt", "b c.txt", "пакет 2.txt", "c.log"}) WriteFile(server_.local + name, "x");
  ::mkdir((server_.local + "d.txt").c_str(), 0755);
  std::vector<std::string> names;
  std::string name;
  for (int rc = client_.ListFirst(server_.remote + "/*.txt", name); rc == 0; rc = client_.ListNext(name)) {
    names.push_back(name);
  }
  // The order of a listing is up to the server, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b c.txt", "пакет 2.txt"}));
  // A mask that fits nothing has its own code, -79, rather than an empty success.
  EXPECT_EQ(client_.ListFirst(server_.remote + "/*.zip", name), -79);
  ASSERT_EQ(client_.ListFirst(server_.remote + "/?.log", name), 0);
  EXPECT_EQ(name, "c.log");
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpRealServer,
                         testing::Combine(testing::Values("pyftpdlib", "vsftpd"), testing::Bool()),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, which gives names such as vsftpd_active.
                           return std::get<0>(info.param) + (std::get<1>(info.param) ? "_passive" : "_active");
                         });

// The faults the transfer executors are tested against, seen from the client.
TEST(FtpServerFaults, CutRefusedRestRefusedAppend) {
  test::PyFtpServer server({.cutAfter = 5000, .refuseRest = true, .refuseAppe = true});
  ASSERT_TRUE(server.ok());
  const std::string content = PatternBytes(10000);
  WriteFile(server.root() + "f.bin", content);
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "", "", server.port()), 0) << client.LastError();
  EXPECT_EQ(client.TestRestart(), -3);
  EXPECT_EQ(client.LastError(), "Ошибка 502 команды REST");
  EXPECT_EQ(Download(client, "/f.bin", 0, content.size()), content.substr(0, 5000));
  // Abandoned as the executors do, so the cut transfer's late reply is not read as the next one's.
  client.CloseData();
  client.Abort();
  // A non-zero offset takes the append path, which this server refuses.
  EXPECT_EQ(client.StartStore("/f.bin", 1), -4);
  EXPECT_EQ(client.LastError(), "Ошибка 502 начала загрузки файла на сервер");
  client.Quit();
}

// proftpd refuses a transfer that finds no data connection and closes its passive port: a
// client that sent RETR first lost that race now and then and left the refusal unread.
TEST(FtpPackagedServer, MissingFileDownloadsStayInStepOnProftpd) {
  test::PackagedFtpServer server(test::PackagedFtpServer::Kind::ProFtpd);
  ASSERT_TRUE(server.ok()) << server.problem();
  const std::string content = PatternBytes(777);
  WriteFile(server.root() + "here.bin", content);
  CFtpClient client(kShort);
  ASSERT_EQ(client.Connect("127.0.0.1", true, "tester", "secret", server.port()), 0) << client.LastError();
  // The race shows only now and then, so one pass would prove little.
  for (int run = 0; run < 100; ++run) {
    ASSERT_EQ(client.StartRetrieve("/missing.bin", 0), -4) << "run " << run << ": " << client.LastError();
    ASSERT_EQ(client.LastError(), "Ошибка 550 начала загрузки файла с сервера") << "run " << run;
    std::int64_t size = 0;
    // A reply left unread by the failed download would be taken as the answer to this query, so a
    // correct size shows that commands and replies still match.
    ASSERT_EQ(client.GetSize("/here.bin", size), 0) << "run " << run << ": " << client.LastError();
    ASSERT_EQ(size, static_cast<std::int64_t>(content.size())) << "run " << run;
  }
  client.Quit();
}

}  // namespace
}  // namespace tarnvik
