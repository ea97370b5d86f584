// SFTP tasks run by the agent binary, killed in the middle of a transfer: the next run goes on
// from the part and the file arrives byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/agent_home.h"
#include "support/ftp_task.h"
#include "support/slow_relay.h"
#include "support/ssh_server.h"

namespace tarnvik {
namespace {

using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

template <typename Condition>
bool WaitFor(Condition condition, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 10) {
    if (condition()) return true;
    ::usleep(10000);
  }
  return condition();
}

class SftpAgentKilled : public ::testing::TestWithParam<bool> {};

// The relay carries 256 KiB a second, so the transfer of 1 MiB is under way when the agent is
// killed; the relay then drops what was still on its way, as a dead link would.
TEST_P(SftpAgentKilled, TheNextRunCompletesTheFileFromItsPart) {
  test::SshServer server;
  if (!server.ok()) GTEST_SKIP() << server.problem();
  test::SlowRelay relay(server.port(), 256 * 1024);
  test::TempDir home, config, remote;
  const std::string ssh = config / "tarnvik/ssh/";
  std::filesystem::create_directories(ssh);
  ::chmod(ssh.c_str(), 0700);
  std::string line = server.KnownHostsLine();
  line.replace(line.find("]:") + 2, std::to_string(server.port()).size(), std::to_string(relay.port()));
  WriteFile(ssh + "known_hosts", line);
  ASSERT_TRUE(test::MakeKeyPair(ssh + "id_ed25519"));
  server.Authorize(ssh + "id_ed25519.pub");

  const std::string data = PatternBytes(1024 * 1024, 5);
  const bool upload = GetParam();
  const std::string url = "sftp://127.0.0.1:" + std::to_string(relay.port()) + (remote / "f.bin");
  std::string part;
  test::FtpTaskText task;
  task.name = "Sftp";
  task.login = "root";
  task.password = "";
  task.port = "21";
  if (upload) {
    WriteFile(home / "f.bin", data);
    task.from = home / "f.bin";
    task.to = url;
    part = remote / "f.bin.tarnvik";
  } else {
    WriteFile(remote / "f.bin", data);
    task.from = url;
    task.to = home / "f.bin";
    part = home / "f.bin.tarnvik";
  }
  WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + test::FtpTaskLines(task));
  {
    test::BackgroundProcess agent;
    ASSERT_TRUE(agent.Start(test::AgentCommand(home), {}, test::AgentEnvironment(config)));
    ASSERT_TRUE(WaitFor([&] { return SizeOf(part) > 0; }, 20000)) << "the transfer never began";
    agent.Kill();
  }
  ASSERT_LT(SizeOf(part), static_cast<long>(data.size())) << "killed too late to show anything";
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
    EXPECT_EQ(ReadFile(remote / "f.bin"), data);
    EXPECT_EQ(NamesIn(remote.path()), Names{"f.bin"});
    EXPECT_EQ(NamesIn(home.path()), Names{"Init.txt"});
  } else {
    EXPECT_EQ(ReadFile(home / "f.bin"), data);
    EXPECT_EQ(NamesIn(remote.path()), Names{});
    EXPECT_EQ(NamesIn(home.path()), (Names{"Init.txt", "f.bin"}));
  }
}

INSTANTIATE_TEST_SUITE_P(InTransfer, SftpAgentKilled, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Upload" : "Download"; });

}  // namespace
}  // namespace tarnvik
