// A task list is a chain: one task fetches into an outbox, the next ones copy and upload from
// there. What a cut download leaves in the outbox belongs to the download alone.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/agent_home.h"
#include "support/ftp_server.h"
#include "support/ftp_task.h"

namespace tarnvik {
namespace {

using test::FtpTaskText;
using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

void WriteChain(const test::TempDir& home, const std::string& port) {
  const std::vector<FtpTaskText> tasks = {
      {.name = "Fetch", .from = "ftp://127.0.0.1/big.bin", .to = home / "outbox/big.bin", .port = port},
      {.name = "Archive", .from = home / "outbox/big.bin", .to = home / "arch/big.bin", .port = port, .copy = 1},
      {.name = "Send", .from = home / "outbox/*.bin", .to = "ftp://127.0.0.1/up/sent.bin", .port = port, .mask = 1},
  };
  std::string text = test::InitOptions(0) + "[Tasks]\r\n";
  for (const auto& t : tasks) text += test::FtpTaskLines(t);
  WriteFile(home / "Init.txt", text);
}

TEST(ChainedTasks, ACutDownloadsPartIsNeitherArchivedNorSentAndTheNextRunCompletesTheChain) {
  test::TempDir home, config;
  CreateDirectoryAt(home / "outbox");
  CreateDirectoryAt(home / "arch");
  const std::string data = PatternBytes(500000, 9);
  {
    test::PyFtpServer cutting({.cutAfter = 50000});
    ASSERT_TRUE(cutting.ok());
    CreateDirectoryAt(cutting.root() + "up");
    WriteFile(cutting.root() + "big.bin", data);
    WriteChain(home, cutting.port());
    const auto r = test::RunAgent(home, config);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Archive: Задание успешно выполнено"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Send: Задание успешно выполнено"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("не из этого задания"), std::string::npos) << r.out;
    EXPECT_EQ(NamesIn(home / "arch"), Names{}) << "no truncated copy in the archive";
    EXPECT_EQ(NamesIn(cutting.root() + "up"), Names{}) << "nothing sent";
    EXPECT_EQ(NamesIn(cutting.root()), (Names{"big.bin", "up"})) << "the server file has its name back";
    EXPECT_EQ(NamesIn(home / "outbox"), (Names{"big.bin.tarnvik", "big.bin.tarnvik-rec"}));
  }
  test::PyFtpServer server;
  ASSERT_TRUE(server.ok());
  CreateDirectoryAt(server.root() + "up");
  WriteFile(server.root() + "big.bin", data);
  WriteChain(home, server.port());
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(home / "arch/big.bin"), data);
  EXPECT_EQ(ReadFile(server.root() + "up/sent.bin"), data);
  EXPECT_EQ(NamesIn(home / "outbox"), Names{});
  EXPECT_EQ(NamesIn(home / "arch"), Names{"big.bin"});
}

}  // namespace
}  // namespace tarnvik
