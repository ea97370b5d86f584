/*
 * Opens the folder itself and polls a non-blocking flock on it until it is granted or the time is
 * up. The lock lives as long as the stored descriptor, which the destructor closes.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/files.h"

namespace tarnvik {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::Result InstanceLock::Take(const std::string& folder, int waitMs) {
  std::string path = OsPath(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  // The added "." makes the folder itself a parent to create: "/a/b/." yields "/a" and "/a/b".
  CreateFoldersTo(path + ".");  // a failure shows in the open
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result::Unguarded;
  // In short steps, so signals keep their effect and the wait stays bounded.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return Result::Unguarded;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::close(fd);
      return Result::Busy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The old folder is let go only once the new one is held.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Result::Held;
}

}  // namespace tarnvik
