// The program started with its window, as a desktop session starts it.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/agent_home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A real X server of its own for one test, on a display number no other server holds.
class XServer {
 public:
  XServer() {
    for (int n = 100 + ::getpid() % 500, tries = 0; tries < 50; ++n, ++tries) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (test::Exists(socket) || test::Exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      if (!process_.Start({"/usr/bin/Xvfb", ":" + std::to_string(n), "-nolisten", "tcp", "-screen", "0",
                           "1024x768x24"})) {
        return;
      }
      if (WaitUntil([&] { return test::Exists(socket) || !process_.Running(); }, 10000) && process_.Running()) {
        display_ = ":" + std::to_string(n);
        return;
      }
      process_.Stop();
    }
  }
  // Empty when no server could be started.
  const std::string& Display() const { return display_; }

 private:
  test::BackgroundProcess process_;
  std::string display_;
};

TEST(WindowMode, WithoutADisplayItNamesHeadlessAndExitsWithTwo) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"no display named", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}},
      // Qt ends this one with its fatal message, which must not become an abort.
      {"a display nobody serves", {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}},
  };
  for (const auto& c : cases) {
    test::TempDir home, config;
    test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n");
    const test::RunResult r =
        test::RunProcess({TARNVIK_BINARY, "--home", home.path()}, test::AgentEnvironment(config, c.env), 30000);
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_FALSE(test::Exists(home / "journal.txt")) << c.what << ": nothing started";
  }
}

// The window lives in a module beside the program; a program copied without it refuses
// the window mode as it refuses one without a display, and still runs headless.
TEST(WindowMode, WithoutItsModuleItNamesHeadlessAndExitsWithTwo) {
  test::TempDir home, config, alone;
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n");
  const std::string program = alone / "tarnvik";
  test::WriteFile(program, test::ReadFile(TARNVIK_BINARY));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const auto env = test::AgentEnvironment(config, {{"QT_QPA_PLATFORM", "offscreen"}});
  const test::RunResult r = test::RunProcess({program, "--home", home.path()}, env, 30000);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("window module"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
  EXPECT_FALSE(test::Exists(home / "journal.txt")) << "nothing started";
  EXPECT_EQ(test::RunProcess({program, "--headless", "--once", "--home", home.path()}, env, 30000).status, 0);
}

// The window's toolkit starts threads of its own on a real display; a SIGTERM that one of
// them took would end the process at once instead of through the exit sequence.
TEST(WindowMode, SigtermRunsTheExitSequence) {
  XServer x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  const std::map<std::string, std::string> platforms[] = {
      {{"QT_QPA_PLATFORM", "offscreen"}},
      {{"QT_QPA_PLATFORM", "xcb"},
       {"DISPLAY", x.Display()},
       {"WAYLAND_DISPLAY", ""},
       {"LSAN_OPTIONS", "suppressions=" TARNVIK_SOURCE_DIR "/tests/ui/desktop_leaks.supp"}},
  };
  for (const auto& platform : platforms) {
    const std::string what = platform.at("QT_QPA_PLATFORM");
    test::TempDir home, config;
    test::WriteFile(home / "keep.txt", "kept");
    test::WriteFile(home / "Init.txt", test::InitOptions(1) +
                                           "[Tasks]\r\nType = 1\r\nName = \"Copy\"\r\nFrom = \"keep.txt\"\r\n"
                                           "To = \"copy.txt\"\r\nRewrite = 1\r\nCopy = 1\r\nMask = 0\r\n-\r\n");
    test::BackgroundProcess agent;
    ASSERT_TRUE(agent.Start({TARNVIK_BINARY, "--home", home.path()}, config / "out.txt",
                            test::AgentEnvironment(config, platform)));
    const std::string journal = home / "journal.txt";
    auto ran = [&] {
      return test::Exists(journal) &&
             test::ReadFile(journal).find("Copy: Задание успешно выполнено") != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil([&] { return ran() || !agent.Running(); }, 20000) && ran())
        << what << "\n" << test::ReadFile(config / "out.txt");
    ASSERT_TRUE(agent.Signal(SIGTERM));
    EXPECT_EQ(agent.WaitForExit(10000), 0) << what << "\n" << test::ReadFile(config / "out.txt");
    EXPECT_NE(test::ReadFile(home / "Init.txt").find("From = \"file:keep.txt\""), std::string::npos)
        << what << ": the exit sequence saved the configuration";
  }
}

}  // namespace
}  // namespace tarnvik
