#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/registry.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace tarnvik {

std::string NamedMutex::PathOf(const std::string& name) {
  std::string safe;
  for (const char c : name) safe += (c == '/' || c == '\0') ? '_' : c;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/tarnvik-" + safe + ".lock";
  return TarnvikConfigFolder() + "registry/tarnvik-" + safe + ".lock";
}

bool NamedMutex::Create(const std::string& name, bool owned, bool& existed) {
  Close();
  existed = false;
  const std::string path = PathOf(name);
  CreateFoldersTo(path);  // a failure shows in the open below
  // Close-on-exec: a started updater must not inherit the hold on the lock.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    SetLastError(errno);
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

bool NamedMutex::Wait() {
  if (fd_ < 0) return false;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      SetLastError(errno);
      return false;
    }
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
