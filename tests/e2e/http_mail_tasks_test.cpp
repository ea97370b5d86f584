// An http-to-file task and a file-to-e-mail task run by the agent binary from its Init.txt.
#include <gtest/gtest.h>

#include "support/agent_home.h"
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

}  // namespace
}  // namespace tarnvik
