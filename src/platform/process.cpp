/*
 * Splits, quotes and joins command lines by the first platform's rules and starts programs without
 * a shell. A command line passes through SplitCommandLine into an argument list, whose first
 * element becomes a path that is checked for execute permission and spawned with this process's
 * environment; a detached thread then reaps the child. QuoteArgument mirrors the splitter, so a
 * list joined by JoinCommandLine splits back into the same arguments. The functions that can fail
 * leave an errno value as the last error.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"
#include "platform/last_error.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define TARNVIK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNVIK_LEAK_CHECKED 1
#endif
#endif

namespace tarnvik {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        // Before a quote, n backslashes give n/2 of them, and an odd one left over makes the quote
        // literal. So \\\" (three) gives one backslash and a quote character, while \\" (two)
        // gives one backslash and then opens or closes quoting.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            continue;
          }
          --i;  // the quote is read by the next round as a quote
        } else {
          arg.append(n, '\\');
          --i;
        }
        continue;
      }
      if (c == '"') {
        // Within quotes a doubled quote is one literal quote and quoting goes on: "a""b" is read
        // as a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& a : arguments) {
    if (!out.empty()) out += ' ';
    out += QuoteArgument(a);
  }
  return out;
}

bool StartProcess(const std::vector<std::string>& arguments, pid_t* pidOut) {
  if (arguments.empty() || arguments[0].empty()) {
    SetLastError(ENOENT);
    return false;
  }
  const std::string program = OsPath(arguments[0]);
  // Some systems (an emulator, an old libc) report a failed exec only in the child's exit
  // status; a program that cannot be executed is refused before the process is made.
  if (::access(program.c_str(), X_OK) != 0) {
    SetLastError(errno);
    return false;
  }
  // argv needs writable, terminated strings that stay alive through the spawn, so it points into
  // these copies and not into the caller's list.
  std::vector<std::string> copies = arguments;
  copies[0] = program;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    SetLastError(rc);
    return false;
  }
  // glibc's posix_spawn waits for the exec and reports its failure, so pid is a started program.
  std::thread([pid] {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  if (pidOut != nullptr) *pidOut = pid;
  return true;
}

bool StartProcess(const std::string& commandLine, pid_t* pid) { return StartProcess(SplitCommandLine(commandLine), pid); }

bool DisableCoreDumps() {
  const struct rlimit none {0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    SetLastError(errno);
    return false;
  }
#ifndef TARNVIK_LEAK_CHECKED
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
  return true;
}

}  // namespace tarnvik
