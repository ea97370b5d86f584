#include "platform/service_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tarnvik {
namespace {

// Runs body in a child process (signal dispositions are process-wide) and gives its status.
template <typename Body>
int InChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(ServiceSignals, AReaderThatWentAwayDoesNotEndTheAgent) {
  // Standard output piped into a reader that has quit: the write fails, the agent lives on
  // to run its exit sequence.
  const int status = InChild([] {
    if (!BlockServiceSignals()) return 2;
    int fds[2];
    if (::pipe(fds) != 0) return 3;
    ::close(fds[0]);
    const ssize_t n = ::write(fds[1], "x", 1);
    return n < 0 && errno == EPIPE ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServiceSignals, EverySignalReachesTheCallbackAsItsMeaning) {
  const int status = InChild([] {
    if (!BlockServiceSignals()) return 2;
    std::atomic<int> exits{0}, starts{0}, stops{0}, reloads{0};
    ServiceSignalWatcher watcher;
    if (!watcher.Start([&](ServiceSignal s) {
          (s == ServiceSignal::Exit    ? exits
           : s == ServiceSignal::Start ? starts
           : s == ServiceSignal::Stop  ? stops
                                       : reloads)++;
        })) {
      return 3;
    }
    // One at a time: the same signal pending twice is delivered once.
    const std::pair<int, int> sent[] = {{SIGHUP, 1}, {SIGUSR1, 2}, {SIGUSR2, 3}, {SIGINT, 4}, {SIGTERM, 5}};
    for (const auto& [signal, seenAfter] : sent) {
      ::kill(::getpid(), signal);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (exits + starts + stops + reloads < seenAfter && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    watcher.Stop();
    return exits == 2 && starts == 1 && stops == 1 && reloads == 1 ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnvik
