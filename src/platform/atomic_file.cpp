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
// A name found taken is removed and tried again this often before the write gives up.
constexpr int kCreateAttempts = 3;

std::string FolderPart(const std::string& osPath) {
  const auto slash = osPath.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : osPath.substr(0, slash));
}

std::string NamePart(const std::string& osPath) {
  const auto slash = osPath.find_last_of('/');
  return slash == std::string::npos ? osPath : osPath.substr(slash + 1);
}

// A writer killed between its temporary and its rename leaves the temporary behind; the next
// write of the same file takes away those whose writer is gone, so kills do not pile them up.
void RemoveStaleTemporaries(int folder, const std::string& folderPath, const std::string& name) {
  const std::string prefix = name + kTemporaryInfix;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folderPath, ec)) {
    const std::string found = entry.path().filename().string();
    if (found.size() <= prefix.size() || found.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = found.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t writer = static_cast<pid_t>(std::stol(digits));
    if (writer <= 0 || writer == ::getpid()) continue;
    if (::kill(writer, 0) != 0 && errno == ESRCH) ::unlinkat(folder, found.c_str(), 0);
  }
}

// Creates the temporary new. Whatever already has its name (a killed writer's leftover, or a
// link planted there) is taken away, never opened.
int CreateTemporary(int folder, const std::string& name, mode_t mode) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void RemoveStaleTemporariesOf(const std::string& path) {
  const std::string target = OsPath(path);
  const std::string folderPath = FolderPart(target);
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  RemoveStaleTemporaries(folder, folderPath, NamePart(target));
  ::close(folder);
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode,
                         const std::string& temporaryName) {
  const std::string target = OsPath(path);
  const std::string folderPath = FolderPart(target);
  const std::string name = NamePart(target);
  // Every step goes through the folder's descriptor, so a folder swapped for a link midway
  // cannot move the file or its temporary anywhere else.
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    SetLastError(errno);
    return false;
  }
  // The old file's mode stays, less any right of group and others that newMode does not give.
  mode_t mode = newMode;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & (07700 | newMode);
  }
  const std::string temporary =
      temporaryName.empty() ? name + kTemporaryInfix + std::to_string(::getpid()) : NamePart(OsPath(temporaryName));
  const int fd = CreateTemporary(folder, temporary, mode);
  if (fd < 0) {
    SetLastError(errno);
    ::close(folder);
    return false;
  }
  // openat() applies the umask; the file must end with exactly the mode it had.
  bool ok = true;
  int error = 0;
  if (::fchmod(fd, mode) != 0) {
    ok = false;
    error = errno;
  } else if (!WriteAll(fd, bytes.data(), bytes.size())) {
    ok = false;
    error = GetLastError();
  } else if (::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlinkat(folder, temporary.c_str(), 0);
    ::close(folder);
    SetLastError(error);
    return false;
  }
  // The rename is only durable once the folder's entry is on the disk too.
  ::fsync(folder);
  // Only temporaries named after their process pile up; a named one is its caller's to find,
  // and scanning a transfer's folder (a user's, maybe large) at each record would be waste.
  if (temporaryName.empty()) RemoveStaleTemporaries(folder, folderPath, name);
  ::close(folder);
  return true;
}

}  // namespace tarnvik
