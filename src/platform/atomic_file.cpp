#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/last_error.h"

namespace tarnvik {

namespace {

// The rename is only durable once the folder's entry is on the disk too.
void SyncFolderOf(const std::string& osPath) {
  const auto slash = osPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : osPath.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode,
                         const std::string& temporaryName) {
  const std::string target = OsPath(path);
  mode_t mode = newMode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string temporary =
      temporaryName.empty() ? target + ".new-" + std::to_string(::getpid()) : OsPath(temporaryName);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    SetLastError(errno);
    return false;
  }
  // open() applies the umask; the file must end with exactly the mode it had.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    SetLastError(error);
    return false;
  }
  SyncFolderOf(target);
  return true;
}

}  // namespace tarnvik
