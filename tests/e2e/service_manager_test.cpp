// The agent started as systemd starts it: standard output is the journal stream, and a
// notification socket waits for readiness, status, watchdog pings and the stop.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "platform/files.h"
#include "support/agent_home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// The manager's end of NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Bound() const { return bound_; }
  // Every datagram that arrives until `until` is among them or the limit passes.
  std::vector<std::string> ReadUntil(const std::string& until, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 50) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      got_.emplace_back(buffer, static_cast<std::size_t>(n));
      if (got_.back() == until) break;
    }
    return got_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> got_;
};

std::string LocalTask(const std::string& name, const std::string& from, const std::string& to, int mask = 0) {
  return "Type = 1\r\nName = \"" + name + "\"\r\nFrom = \"" + from + "\"\r\nTo = \"" + to +
         "\"\r\nRewrite = 1\r\nCopy = 1\r\nMask = " + std::to_string(mask) + "\r\n-\r\n";
}

TEST(ServiceManager, JournalPrioritiesReadinessWatchdogAndStop) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  // Another transfer's file in transfer in an outbox: passed over with a warning, the other file goes.
  ASSERT_TRUE(CreateFoldersTo(home / "out/x.txt"));
  test::WriteFile(home / "out/x.txt.tarnvik", "theirs");
  test::WriteFile(home / "out/y.txt", "ours");
  // A value Init.txt does not give is replaced by its default: a warning too.
  std::string options = test::InitOptions(1);
  options.replace(options.find("\nPeriod = 30"), 12, "\nPeriod = x!");
  test::WriteFile(home / "Init.txt", options + "[Tasks]\r\n" + LocalTask("Copy", "keep.txt", "copy.txt") +
                                         LocalTask("Empty", "absent.txt", "z.txt") +
                                         LocalTask("Foreign", "out/*.txt", "got.txt", 1) +
                                         LocalTask("Missing", "gone/x.txt", "y.txt"));
  NotifySocket manager(config / "notify");
  ASSERT_TRUE(manager.Bound());
  // The stream the agent writes to is this file: JOURNAL_STREAM names its device and inode.
  const std::string out = config / "stdout.txt";
  test::WriteFile(out, "");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  test::BackgroundProcess agent;
  ASSERT_TRUE(agent.Start({TARNVIK_BINARY, "--headless", "--home", home.path()}, out,
                          test::AgentEnvironment(config, {{"JOURNAL_STREAM", stream},
                                                          {"NOTIFY_SOCKET", config / "notify"},
                                                          {"WATCHDOG_USEC", "200000"}})));
  const pid_t pid = agent.pid();
  ASSERT_TRUE(test::WaitForFileText(out, "Missing: Задание выполнено с ошибками", 20000)) << test::ReadFile(out);
  manager.ReadUntil("WATCHDOG=1", 5000);  // pinged while it runs
  ASSERT_TRUE(agent.Signal(SIGTERM));
  EXPECT_EQ(agent.WaitForExit(10000), 0);
  const auto all = manager.ReadUntil("STOPPING=1", 5000);

  std::istringstream lines(test::ReadFile(out));
  const std::regex event(R"(^<([0-9])>(\d\d:\d\d:\d\d/\d\d\.\d\d\.\d{4} : |    )?(.*)$)");
  int errors = 0, warnings = 0, events = 0, captions = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, event)) << "no priority: " << line;
    const int priority = std::stoi(m[1]);
    const std::string text = m[3];
    if (text.find("Copy: ") == 0) EXPECT_EQ(priority, 6) << line;
    if (text.find("Missing: Задание выполнено с ошибками") == 0) EXPECT_EQ(priority, 3) << line;
    // An outbox with nothing in it is a notice, its reason too, not an error to alert on.
    if (text.find("Empty: Задание выполнено с ошибками") == 0 || text.find("absent.txt") != std::string::npos) {
      EXPECT_EQ(priority, 5) << line;
    }
    if (text.find("Tarnvik ") == 0) EXPECT_EQ(priority, 7) << line;
    if (text.find("x.txt.tarnvik") != std::string::npos || text.find("Init.txt: нет допустимого значения Period") == 0) {
      EXPECT_EQ(priority, 4) << line;
    }
    if (text.find("Foreign: ") == 0) EXPECT_EQ(priority, 6) << line;
    warnings += priority == 4;
    errors += priority == 3;
    events += priority == 6;
    captions += priority == 7;
  }
  EXPECT_GT(errors, 0);
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(test::ReadFile(home / "got.txt"), "ours");
  EXPECT_GT(events, 0);
  EXPECT_GT(captions, 0);
  // The log file keeps the lines without the prefixes.
  EXPECT_EQ(test::ReadFile(home / "journal.txt").find("<6>"), std::string::npos);

  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "READY=1\nMAINPID=" + std::to_string(pid)) << "readiness comes first";
  auto has = [&](const std::string& what) { return std::find(all.begin(), all.end(), what) != all.end(); };
  EXPECT_TRUE(has("WATCHDOG=1"));
  EXPECT_TRUE(has("STATUS=Tarnvik 1.0.0.0: Работает") || has("STATUS=Tarnvik 1.0.0.0: Синхронизация"));
  EXPECT_EQ(all.back(), "STOPPING=1");
}

TEST(ServiceManager, WithoutTheJournalLinesCarryNoPrefix) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + LocalTask("Copy", "keep.txt", "copy.txt"));
  // A JOURNAL_STREAM inherited from a parent that is not this process's output.
  const auto r = test::RunAgent(home, config, {{"JOURNAL_STREAM", "1:1"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('<'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Copy: Задание успешно выполнено"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarnvik
