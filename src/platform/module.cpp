/*
 * Finds the running executable through /proc/self/exe and derives the program folder from it,
 * unless SetProgramFolder has stored an override, which is shared under a mutex.
 */
#include "platform/module.h"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace tarnvik {

namespace {
std::mutex mutex;
std::string folderOverride;
}  // namespace

std::string ModuleFileName() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string ProgramFolder() {
  {
    std::lock_guard lock(mutex);
    if (!folderOverride.empty()) return folderOverride;
  }
  const std::string exe = ModuleFileName();
  // Keeps the trailing slash: "/opt/a/agent" gives "/opt/a/". Without any slash, rfind returns
  // npos and npos + 1 wraps to 0, so the result is empty.
  return exe.substr(0, exe.rfind('/') + 1);
}

void SetProgramFolder(const std::string& folder) {
  std::string f = folder;
  if (!f.empty() && f.back() != '/' && f.back() != '\\') f += '/';
  std::lock_guard lock(mutex);
  folderOverride = f;
}

}  // namespace tarnvik
