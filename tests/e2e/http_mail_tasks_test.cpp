// An http-to-file task and a file-to-e-mail task run by the agent binary from its Init.txt.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/agent_home.h"
#include "support/fake_http_server.h"
#include "support/ftp_task.h"
#include "support/http_server.h"
#include "support/smtp_server.h"

namespace tarnvik {
namespace {

using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

TEST(HttpMailTasks, AFetchAndAMailRunByTheAgent) {
  test::NginxServer nginx;
  test::SmtpServer smtp;
  ASSERT_TRUE(nginx.ok());
  ASSERT_TRUE(smtp.ok());
  test::TempDir home, config, out;
  const std::string page = PatternBytes(70000, 1), report = PatternBytes(90000, 2);
  WriteFile(nginx.root() + "Page.bin", page);
  WriteFile(out / "report.csv", report);
  const std::string text = test::InitOptions(0) + "[Tasks]\r\n" +
                           test::FtpTaskLines({.name = "Fetch",
                                               .from = nginx.Url("/Page.bin"),
                                               .to = home / "page.bin",
                                               .port = "21"}) +
                           "Type = 2\r\nName = \"Mail\"\r\nFrom = \"" + out / "report.csv" +
                           "\"\r\nSMTPserver = \"127.0.0.1\"\r\nLogin = \"tester\"\r\nPassword = \"secret\"\r\n"
                           "Port = " + std::to_string(smtp.port()) +
                           "\r\nEmail = \"agent@tarnvik.test\"\r\nEmailRcpt = \"office@tarnvik.test\"\r\n"
                           "Copy = 0\r\nCompression = 0\r\nMask = 0\r\n-\r\n";
  WriteFile(home / "Init.txt", text);
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / "page.bin"), page);
  ASSERT_EQ(smtp.Count(), 1) << r.out;
  EXPECT_EQ(ReadFile(smtp.Saved(1, "att")), report);
  EXPECT_EQ(NamesIn(out.path()), Names{}) << "without Copy the mailed file is gone";
  EXPECT_NE(r.out.find("Fetch: Задание успешно выполнено"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Mail: Задание успешно выполнено"), std::string::npos) << r.out;
}

// Polls until done() holds, at most limitMs; what it says then.
bool WaitFor(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

std::string MailTask(const std::string& from, int port) {
  return "Type = 2\r\nName = \"Mail\"\r\nFrom = \"" + from +
         "\"\r\nSMTPserver = \"127.0.0.1\"\r\nLogin = \"tester\"\r\nPassword = \"secret\"\r\nPort = " +
         std::to_string(port) +
         "\r\nEmail = \"agent@tarnvik.test\"\r\nEmailRcpt = \"office@tarnvik.test\"\r\nCopy = 0\r\n"
         "Compression = 0\r\nMask = 0\r\n-\r\n";
}

// An agent killed in the middle of a download or of a mail leaves no file that passes for
// whole and loses nothing: the next run fetches the page afresh and mails the file (at least
// once: a mail whose end the server had but did not answer goes again).
TEST(HttpMailTasks, AKilledAgentLeavesNothingHalfAndTheNextRunCompletes) {
  test::TempDir home, config, out;
  const std::string page = PatternBytes(100000, 3);
  std::atomic<bool> halfSent{false}, killed{false};
  test::FakeHttpServer http(2, [&](test::FakeHttpPeer& peer, int index) {
    if (index == 1) {
      peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + page);
      return;
    }
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + page.substr(0, 70000));
    halfSent = true;
    WaitFor([&] { return killed.load(); }, 10000);
  });
  WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" +
                                   test::FtpTaskLines({.name = "Fetch",
                                                       .from = http.Url("/Page.bin"),
                                                       .to = home / "in/page.bin",
                                                       .port = "21"}));
  {
    test::BackgroundProcess agent;
    ASSERT_TRUE(agent.Start(test::AgentCommand(home), {}, test::AgentEnvironment(config)));
    ASSERT_TRUE(WaitFor([&] { return halfSent.load(); }, 20000));
    agent.Kill();
    killed = true;
  }
  EXPECT_FALSE(test::Exists(home / "in/page.bin")) << "half a body never takes the name";
  auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / "in/page.bin"), page);
  EXPECT_EQ(NamesIn(home / "in"), Names{"page.bin"});

  WriteFile(out / "report.csv", PatternBytes(90000, 4));
  {
    test::SmtpServer silent({.silentAfterData = true});
    ASSERT_TRUE(silent.ok());
    WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + MailTask(out / "report.csv", silent.port()));
    test::BackgroundProcess agent;
    ASSERT_TRUE(agent.Start(test::AgentCommand(home), {}, test::AgentEnvironment(config)));
    // The server holds the message's end unanswered: the file is in transfer until the kill.
    ASSERT_TRUE(WaitFor([&] { return test::Exists(out / "report.csv.tarnvik"); }, 20000));
    agent.Kill();
  }
  EXPECT_EQ(NamesIn(out.path()), (Names{"report.csv.tarnvik", "report.csv.tarnvik-rec"}))
      << "the source waits under its transfer name, claimed by its record";
  test::SmtpServer smtp;
  ASSERT_TRUE(smtp.ok());
  WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + MailTask(out / "report.csv", smtp.port()));
  r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(smtp.Count(), 1) << r.out;
  EXPECT_EQ(ReadFile(smtp.Saved(1, "att")), PatternBytes(90000, 4));
  EXPECT_EQ(ReadFile(smtp.Saved(1, "subject")), "report.csv");
  EXPECT_EQ(NamesIn(out.path()), Names{}) << "sent, the file is gone";
}

}  // namespace
}  // namespace tarnvik
