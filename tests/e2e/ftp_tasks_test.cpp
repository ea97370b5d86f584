// FTP tasks run by the agent binary, and what a crash in the middle of one leaves to the next run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Polls until the condition holds; false at the limit.
template <typename Condition>
bool WaitFor(Condition condition, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 10) {
    if (condition()) return true;
    ::usleep(10000);
  }
  return condition();
}

void WriteInit(const test::TempDir& home, const std::vector<FtpTaskText>& tasks) {
  std::string text = test::InitOptions(0) + "[Tasks]\r\n";
  for (const auto& t : tasks) text += test::FtpTaskLines(t);
  WriteFile(home / "Init.txt", text);
}

TEST(FtpTasks, AnUploadAndADownloadRunByTheAgent) {
  test::PyFtpServer server;
  ASSERT_TRUE(server.ok());
  test::TempDir home, config;
  const std::string up = PatternBytes(50000, 1), down = PatternBytes(60000, 2);
  WriteFile(home / "up.bin", up);
  WriteFile(server.root() + "down.bin", down);
  WriteInit(home, {{.name = "Up", .from = home / "up.bin", .to = "ftp://127.0.0.1/up.bin", .port = server.port()},
                   {.name = "Down",
                    .from = "ftp://127.0.0.1/down.bin",
                    .to = home / "down.bin",
                    .port = server.port(),
                    .passive = 0}});
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(server.root() + "up.bin"), up);
  EXPECT_EQ(ReadFile(home / "down.bin"), down);
  EXPECT_EQ(NamesIn(server.root()), Names{"up.bin"});
  EXPECT_NE(r.out.find("Up: Задание успешно выполнено"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Down: Задание успешно выполнено"), std::string::npos) << r.out;
}

struct Crash {
  std::string what;
  bool upload;
};
void PrintTo(const Crash& crash, std::ostream* os) { *os << crash.what; }

class AgentKilled : public ::testing::TestWithParam<Crash> {};

// The server moves 128 KiB a second (after a first burst that fills the socket buffers, some
// 256 KiB on loopback), so the transfer of 512 KiB is still under way when the agent is
// killed; the next run must finish it from where it stopped.
TEST_P(AgentKilled, TheNextRunCompletesTheFileAndLeavesNoTemporaryName) {
  test::PyFtpServer server({.bytesPerSecond = 128 * 1024});
  ASSERT_TRUE(server.ok());
  test::TempDir home, config;
  const std::string data = PatternBytes(512 * 1024, 3);
  const bool upload = GetParam().upload;
  std::string part;
  if (upload) {
    WriteFile(home / "f.bin", data);
    WriteInit(home, {{.name = "Up", .from = home / "f.bin", .to = "ftp://127.0.0.1/f.bin", .port = server.port()}});
    part = server.root() + "f.bin.tarnvik";
  } else {
    WriteFile(server.root() + "f.bin", data);
    WriteInit(home,
              {{.name = "Down", .from = "ftp://127.0.0.1/f.bin", .to = home / "f.bin", .port = server.port()}});
    part = home / "f.bin.tarnvik";
  }
  {
    test::BackgroundProcess agent;
    ASSERT_TRUE(agent.Start(test::AgentCommand(home), {}, test::AgentEnvironment(config)));
    ASSERT_TRUE(WaitFor([&] { return SizeOf(part) > 0; }, 20000)) << "the transfer never began";
    agent.Kill();
  }
  ASSERT_LT(SizeOf(part), static_cast<long>(data.size())) << "killed too late to show anything";
  // The server writes what was already on its way; the next run starts from what it holds.
  long last = -2;
  ASSERT_TRUE(WaitFor(
      [&] {
        const long now = SizeOf(part);
        const bool settled = now == last;
        last = now;
        return settled;
      },
      10000));

  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Обнаружен временный файл"), std::string::npos) << r.out;
  if (upload) {
    EXPECT_EQ(ReadFile(server.root() + "f.bin"), data);
    EXPECT_EQ(NamesIn(server.root()), Names{"f.bin"});
    EXPECT_EQ(NamesIn(home.path()), Names{"Init.txt"});
  } else {
    EXPECT_EQ(ReadFile(home / "f.bin"), data);
    EXPECT_EQ(NamesIn(server.root()), Names{});
    EXPECT_EQ(NamesIn(home.path()), (Names{"Init.txt", "f.bin"}));
  }
}

INSTANTIATE_TEST_SUITE_P(InTransfer, AgentKilled,
                         ::testing::Values(Crash{"Upload", true}, Crash{"Download", false}),
                         [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace tarnvik
