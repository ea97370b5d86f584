#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/registry.h"

namespace tarnvik {

namespace {

constexpr const char* kLockSuffix = ".lock";
// The step of a wait: short enough for a prompt hand-over, long enough to cost nothing.
constexpr auto kWaitStep = std::chrono::milliseconds(20);

std::string LockFileName(const std::string& name) {
  std::string file = "tarnvik-";
  for (const char c : name) file += (c == '/' || c == '\0') ? '_' : c;
  return file + kLockSuffix;
}

// A runtime folder another user can write to (a shared /tmp named there) is no place for a
// lock anyone could take or plant.
bool IsPrivateRuntimeFolder(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

std::string NamedMutex::LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsPrivateRuntimeFolder(runtime)) {
    std::string folder = runtime;
    if (folder.back() != '/') folder += '/';
    return folder + "tarnvik";
  }
  return TarnvikConfigFolder() + "locks";
}

std::string NamedMutex::PathOf(const std::string& name) { return LockFolder() + "/" + LockFileName(name); }

bool NamedMutex::Create(const std::string& name, bool owned, bool& existed) {
  Close();
  existed = false;
  const std::string folderPath = LockFolder();
  CreateFoldersTo(folderPath);  // the folders above it; a failure shows below
  const int folder = OpenPrivateFolder(folderPath);
  if (folder < 0) return false;
  const std::string file = LockFileName(name);
  // Close-on-exec: a started updater must not inherit the hold on the lock.
  fd_ = ::openat(folder, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int error = errno;
  ::close(folder);
  if (fd_ < 0) {
    SetLastError(error);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    SetLastError(EACCES);
    Close();
    return false;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    existed = errno == EWOULDBLOCK;
    return true;
  }
  owned_ = true;
  if (!owned) Release();
  return true;
}

bool NamedMutex::Wait(int timeoutMs) {
  if (fd_ < 0) {
    SetLastError(EBADF);
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      SetLastError(errno);
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) {
      SetLastError(ETIMEDOUT);
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kWaitStep, end - now));
  }
  owned_ = true;
  return true;
}

void NamedMutex::Release() {
  if (fd_ >= 0 && owned_) ::flock(fd_, LOCK_UN);
  owned_ = false;
}

void NamedMutex::Close() {
  Release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tarnvik
