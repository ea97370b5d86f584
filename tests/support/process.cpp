/*
 * Spawns child processes for tests and watches them through pipes, log files and the kernel's
 * /proc tables. A bounded run collects both output streams until they close or the limit passes,
 * while a background process is held only by its pid. That pid is the shared state of the
 * background methods: whichever one reaps the child sets it back to -1, and after that they do
 * nothing or report failure. Starting a server usually means taking a free port, starting the
 * program with it, then waiting until that very process listens there.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/clock.h"

extern char** environ;

namespace tarnvik::test {

namespace {

// An inherited entry is dropped when extra has the same key, so the child sees one value per name
// instead of an old and a new one.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    if (extra.count(key) == 0) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// The pointers borrow the strings' own buffers, so the vector passed in must outlive the spawn
// call and stay unchanged until then. The closing null is how the exec family finds the end of the
// list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A cross build's own programs are the target's: they run under the emulator the build names,
// while the servers and tools of the host run as they are.
std::vector<std::string> WithEmulator(std::vector<std::string> argv) {
  const std::string emulator = TARNVIK_EMULATOR;
  const std::string built = std::string(TARNVIK_BUILD_DIR) + "/";
  if (!emulator.empty() && !argv.empty() && argv[0].compare(0, built.size(), built) == 0) {
    argv.insert(argv.begin(), emulator);
  }
  return argv;
}

}  // namespace

// Both streams are drained through one poll loop, because a child that fills one pipe while the
// parent reads only the other would block. Unlike BackgroundProcess::Start, this does not search
// PATH, so argv[0] must be a path.
RunResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     int limitMs) {
  RunResult result;
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child, which gets just the copies dup2
  // places on 1 and 2. A stray write end left open there would hold back the end of file.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  auto args = WithEmulator(argv);
  auto envs = Environment(env);
  auto argp = Pointers(args);
  auto envp = Pointers(envs);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
  }
  // The deadline is fixed once, so output that keeps trickling in does not extend the limit.
  const long long end = NowMs() + limitMs;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const long long left = end - NowMs();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A timeout or an interrupted call goes back to the top, where the remaining time is worked
    // out again and the limit applied.
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with code 3 gives 3; death by any signal gives -1, as the limit does.
  result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

BackgroundProcess::~BackgroundProcess() { Stop(); }

bool BackgroundProcess::Start(const std::vector<std::string>& argv, const std::string& logPath,
                              const std::map<std::string, std::string>& env) {
  // The object owns at most one child, so an earlier one is ended first; this can take as long as
  // Stop does.
  Stop();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = logPath.empty() ? "/dev/null" : logPath;
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error copies descriptor 1 after the log was opened on it. The two then share one file
  // offset and append after each other instead of overwriting.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto args = WithEmulator(argv);
  auto envs = Environment(env);
  auto argp = Pointers(args);
  auto envp = Pointers(envs);
  const int rc = ::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

// Asking also reaps: once the child has ended, its exit status is consumed here and a later
// WaitForExit returns -1.
bool BackgroundProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // A reaped pid may be given to another process, so it must be forgotten before anything could
    // signal it.
    pid_ = -1;
    return false;
  }
  return true;
}

void BackgroundProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {  // at most 2 s, then SIGKILL
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
}

bool BackgroundProcess::Signal(int signal) { return pid_ > 0 && ::kill(pid_, signal) == 0; }

// Checks at 0, 10, 20 ms and so on up to the limit, so a limit of 0 still looks once. On a timeout
// the pid is kept, and the process can still be stopped or waited for again.
int BackgroundProcess::WaitForExit(int limitMs) {
  if (pid_ <= 0) return -1;
  for (int waited = 0; waited <= limitMs; waited += 10) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void BackgroundProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Binding to port 0 makes the kernel choose, and getsockname tells which port it chose. Closing
// the socket gives up the claim, so callers must cope with losing the port. The result is 0 when
// the bind fails.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(s);
  return port;
}

bool ListensOn(pid_t pid, int port) {
  // The listening sockets on the port, by inode, from the kernel's table...
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  char wanted[16];
  // The table writes ports as four upper-case hex digits: 8080 becomes ":1F90" and 80 becomes
  // ":0050". With the colon that is the five characters compared below.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is a listening socket, so established connections on the same port don't count. The
    // heading line fails this test too.
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) inodes.push_back(inode);
  }
  // ...and whether one of them is open in the process.
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    char target[64] = {};
    const std::string link = fdDir + "/" + e->d_name;
    // readlink adds no terminating zero; the zeroed buffer and the byte held back supply it.
    // Entries that are not links, such as "." and "..", are skipped here.
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    for (const auto& inode : inodes) found = found || std::string(target) == "socket:[" + inode + "]";
  }
  ::closedir(dir);
  return found;
}

bool BackgroundProcess::WaitUntilListening(int port, int limitMs) {
  const long long end = NowMs() + limitMs;
  while (NowMs() < end) {
    // Checked before each look at the sockets, so a server that died at once ends the wait early.
    if (!Running()) return false;
    if (ListensOn(pid_, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The file is read afresh from its start each time, and one that doesn't exist yet counts as
// empty. The text is checked before the clock, so even a limit of 0 gives one look.
bool WaitForFileText(const std::string& path, const std::string& what, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (f != nullptr) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    if (text.find(what) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// The parent of a process, or 0 when it is gone.
pid_t ParentOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  char text[1024];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = 0;
  // "pid (name) state ppid ...": the name may hold blanks, the last ')' ends it.
  const char* close = std::strrchr(text, ')');
  int parent = 0;
  char state = 0;
  // For "42 (my (x) app) S 7" the scan starts after the last bracket and yields state S and parent
  // 7. A zombie is reported as gone, since it no longer runs and only waits to be reaped.
  if (close == nullptr || std::sscanf(close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') return 0;
  return static_cast<pid_t>(parent);
}

std::vector<pid_t> Processes() {
  std::vector<pid_t> out;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      // Names that don't start with a number give 0 and are left out.
      const int pid = std::atoi(entry->d_name);
      if (pid > 0) out.push_back(pid);
    }
    ::closedir(proc);
  }
  return out;
}

}  // namespace

void KillDescendants(pid_t pid) {
  // Every descendant of the listener: a session and the unprivileged process it runs.
  std::vector<pid_t> doomed{pid};
  // One pass can miss a child listed before its parent. If 10 started 30 and 30 started 20, the
  // first pass may meet 20 while 30 is still unknown, and the next one adds it. The search ends
  // with a pass that finds nothing new.
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t each : Processes()) {
      if (std::find(doomed.begin(), doomed.end(), each) == doomed.end() &&
          std::find(doomed.begin(), doomed.end(), ParentOf(each)) != doomed.end()) {
        doomed.push_back(each);
        grew = true;
      }
    }
  }
  doomed.erase(doomed.begin());
  // The whole list is gathered before the first kill, because orphans get a new parent and could
  // no longer be traced to pid.
  for (pid_t each : doomed) ::kill(each, SIGKILL);
  // Gone (or zombies) before the test goes on, within a bound.
  for (int i = 0; i < 200; ++i) {
    if (std::none_of(doomed.begin(), doomed.end(), [](pid_t each) { return ParentOf(each) != 0; })) break;
    ::usleep(10000);
  }
}

}  // namespace tarnvik::test
