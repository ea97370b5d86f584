#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "platform/last_error.h"

namespace tarnvik {

namespace {

// The temporary beside the file: its name, this infix and the writer's pid.
constexpr const char* kTemporaryInfix = ".new-";

// The rename is only durable once the folder's entry is on the disk too.
void SyncFolderOf(const std::string& osPath) {
  const auto slash = osPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : osPath.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A writer killed between its temporary and its rename leaves the temporary behind; the next
// write of the same file takes away those whose writer is gone, so kills do not pile them up.
void RemoveStaleTemporaries(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + kTemporaryInfix;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t writer = static_cast<pid_t>(std::stol(digits));
    if (writer <= 0 || writer == ::getpid()) continue;
    if (::kill(writer, 0) != 0 && errno == ESRCH) ::unlink(entry.path().c_str());
  }
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode,
                         const std::string& temporaryName) {
  const std::string target = OsPath(path);
  mode_t mode = newMode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string temporary =
      temporaryName.empty() ? target + kTemporaryInfix + std::to_string(::getpid()) : OsPath(temporaryName);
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
  // Only temporaries named after their process pile up; a named one is its caller's to find,
  // and scanning a transfer's folder (a user's, maybe large) at each record would be waste.
  if (temporaryName.empty()) RemoveStaleTemporaries(target);
  return true;
}

}  // namespace tarnvik
