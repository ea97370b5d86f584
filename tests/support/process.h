#pragma once
// Child processes for tests: run a command to its end with a bound, or keep a server
// running in the background and stop it by its pid.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tarnvik::test {

struct RunResult {
  int status = -1;  // exit status; -1 when killed at the limit or not started
  std::string out;
  std::string err;
};

// Runs argv with extra environment variables; kills it after limitMs.
RunResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     int limitMs);

class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  // Output goes to logPath (empty: discarded).
  bool Start(const std::vector<std::string>& argv, const std::string& logPath = {},
             const std::map<std::string, std::string>& env = {});
  void Stop();
  void Kill();  // SIGKILL, as a crash would end it
  bool Running();
  bool Signal(int signal);
  // The exit status once the process has ended within the limit; -1 otherwise (or when a
  // signal ended it).
  int WaitForExit(int limitMs);
  // True once this process listens on 127.0.0.1:port itself; false when it ended first (its
  // bind failed, say, because another test took the port) or at the limit.
  bool WaitUntilListening(int port, int limitMs);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Kills every descendant of pid (not pid itself) and waits, bounded, until they are gone: the
// sessions a server forked, ended as a cut link would end them.
void KillDescendants(pid_t pid);

// Waits (bounded) until the file holds `what`; true when it does.
bool WaitForFileText(const std::string& path, const std::string& what, int limitMs);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace tarnvik::test
