/*
 * Runs POSIX file calls on paths that OsPath has converted, with Fail saving errno so that a call
 * can end in "|| Fail()". File owns one descriptor; Open checks, locks and perhaps cuts the file
 * before storing it, so a failed Open leaves the object closed. File::Write goes through WriteAll,
 * which asks RoomFor before the first byte, and CopyBytes asks it before each kernel copy. Folders
 * are created with owner-only modes, and OpenPrivateFolder judges the opened descriptor, not the
 * name.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/disk_reserve.h"
#include "platform/last_error.h"

namespace tarnvik {

namespace {

// Call it straight after the failing call, as another library call may change errno.
bool Fail() {
  SetLastError(errno);
  return false;
}

}  // namespace

// Both separators end up as '/', so "a\b/c" becomes "a/b/c"; a name that really contains a
// backslash cannot be reached this way.
std::string OsPath(const std::string& devicePath) {
  std::string path = devicePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

File::~File() { Close(); }

// The source gets -1, otherwise both destructors would close the same descriptor.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the file and lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, FileMode mode, bool exclusive) {
  // The file held before, and its lock, are gone even when the new open fails.
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    case FileMode::WriteExisting: flags |= O_WRONLY; break;
    case FileMode::WriteCreate: flags |= O_WRONLY | O_CREAT; break;
    case FileMode::WriteTruncate: flags |= O_WRONLY | O_CREAT; break;
  }
  const bool writing = mode != FileMode::Read;
  // A name that is written to is never followed through a link someone may have put there,
  // and a fifo put there must not hold the open.
  if (writing) flags |= O_NOFOLLOW | O_NONBLOCK;
  // The mode counts only when the file is created, and the umask can narrow it further. O_NOFOLLOW
  // covers the last part of the path; links in the folders before it are still followed.
  const int fd = ::open(OsPath(path).c_str(), flags, kPrivateFileMode);
  if (fd < 0) return Fail();
  // The checks examine the descriptor, not the path, so they apply to the very file that was
  // opened.
  struct stat st {};
  int refusal = 0;
  // The first reason found wins: a file with two names gives EMLINK, a device opened for writing
  // gives EINVAL. The last branch, reached only for an accepted file, takes O_NONBLOCK off again.
  if (::fstat(fd, &st) != 0) refusal = errno;
  else if (S_ISDIR(st.st_mode)) refusal = EISDIR;
  // A second name of the file (a hard link) would carry the bytes to wherever it is.
  else if (writing && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) refusal = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
  else if (writing && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = errno;
  if (refusal != 0) {
    SetLastError(refusal);
    ::close(fd);
    return false;
  }
  if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held by another opener is reported as EBUSY; other flock errors keep their own code.
    SetLastError(errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(fd);
    return false;
  }
  // Cutting only after the lock is held, so a file in use elsewhere is left intact.
  if (mode == FileMode::WriteTruncate && ::ftruncate(fd, 0) != 0) {
    SetLastError(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // also drops the flock
    fd_ = -1;
  }
}

// Goes on after short reads until size bytes or the end: asking for 10 with 6 left returns 6. An
// error after some bytes still returns -1, with the file position already moved.
std::int64_t File::Read(void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd_, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  // Asked once for the full size, so a refusal comes before anything is written. An error in the
  // loop below can leave the first part on the disk.
  if (!RoomFor(fd, size)) return false;
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    // After a short write the rest follows: 4096 of 10000 bytes taken leaves 5904 for the next
    // round.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Write(const void* data, std::size_t size) { return WriteAll(fd_, data, size); }

bool File::Seek(std::int64_t offset) { return ::lseek(fd_, offset, SEEK_SET) >= 0 || Fail(); }

bool File::SeekToEnd() { return ::lseek(fd_, 0, SEEK_END) >= 0 || Fail(); }

// fstat leaves the read and write position alone, which seeking to the end would not.
std::int64_t File::Length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Fail();
    return -1;
  }
  return st.st_size;
}

// The position stays where it was, so seek before writing on after a cut.
bool File::Truncate(std::int64_t length) { return ::ftruncate(fd_, length) == 0 || Fail(); }

bool File::Sync() { return ::fsync(fd_) == 0 || Fail(); }

std::int64_t CopyBytes(File& from, File& to, std::size_t size, std::vector<char>& buffer) {
  std::size_t done = 0;
  while (done < size) {
    // The whole rest is asked for: the source may be shorter, but the reserve must hold
    // for all it may still bring.
    if (!RoomFor(to.Descriptor(), size - done)) return -1;
    // With null offsets the kernel uses and advances both files' own positions, so a later round
    // or the fallback goes on exactly where this one stopped.
    const ssize_t n = ::copy_file_range(from.Descriptor(), nullptr, to.Descriptor(), nullptr, size - done, 0);
    if (n == 0) return static_cast<std::int64_t>(done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // These codes mean that the kernel cannot copy between this pair of files; any other one is a
    // real failure and ends the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      Fail();
      return -1;
    }
    // Across file systems, or where the kernel cannot: the ordinary way.
    buffer.resize(std::max(buffer.size(), size - done));
    const std::int64_t got = from.Read(buffer.data(), size - done);
    if (got < 0 || !to.Write(buffer.data(), static_cast<std::size_t>(got))) return -1;
    // Adds what the kernel had already copied: 600 there and 150 read here give 750.
    return static_cast<std::int64_t>(done) + got;
  }
  return static_cast<std::int64_t>(done);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(OsPath(path).c_str(), &st) == 0;
}

bool PathExistsAsWritten(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// lstat examines the link itself, where stat would report on its target.
bool IsSymbolicLink(const std::string& path) {
  std::string os = OsPath(path);
  while (os.size() > 1 && os.back() == '/') os.pop_back();  // a trailing slash would follow it
  struct stat st {};
  return ::lstat(os.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Links are followed, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(OsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A plain read-only open would succeed on a folder too; File::Open turns that into EISDIR, so
// folders give false here. The descriptor closes on return.
bool FileExists(const std::string& path) {
  File f;
  return f.Open(path, FileMode::Read, false);
}

// Two failed lookups compare equal, so test known before trusting a match.
FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(OsPath(path).c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

std::int64_t FileLength(const std::string& path) {
  struct stat st {};
  if (::stat(OsPath(path).c_str(), &st) != 0) {
    Fail();
    return -1;
  }
  return st.st_size;
}

bool MoveFileTo(const std::string& from, const std::string& to) {
  const std::string src = OsPath(from);
  const std::string dst = OsPath(to);
  // RENAME_NOREPLACE makes the test for an existing target and the rename one step in the kernel;
  // an existing target fails with EEXIST.
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail();
  // A file system without RENAME_NOREPLACE: check, then rename.
  if (PathExists(to)) {
    SetLastError(EEXIST);
    return false;
  }
  return ::rename(src.c_str(), dst.c_str()) == 0 || Fail();
}

// rename works within one file system only; across two it fails with EXDEV and the target stays as
// it was.
bool ReplaceFile(const std::string& from, const std::string& to) {
  return ::rename(OsPath(from).c_str(), OsPath(to).c_str()) == 0 || Fail();
}

bool DeleteFileAt(const std::string& path) { return ::unlink(OsPath(path).c_str()) == 0 || Fail(); }

bool CreateDirectoryAt(const std::string& path) { return ::mkdir(OsPath(path).c_str(), kPrivateFolderMode) == 0 || Fail(); }

bool CreateFoldersTo(const std::string& file) {
  const std::string path = OsPath(file);
  // Starting at index 1 skips the root slash. "/a/b/c.txt" creates "/a" and then "/a/b"; no slash
  // follows "c.txt", so the file's own name is never made a folder.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (::mkdir(path.substr(0, slash).c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return Fail();
  }
  return true;
}

int OpenPrivateFolder(const std::string& path) {
  std::string os = OsPath(path);
  while (os.size() > 1 && os.back() == '/') os.pop_back();  // a trailing slash would follow a link
  if (::mkdir(os.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    Fail();
    return -1;
  }
  const int fd = ::open(os.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link at the name shows as "not a folder" on some systems: say what it is.
    struct stat st {};
    SetLastError(::lstat(os.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : errno);
    return -1;
  }
  struct stat st {};
  // The mask 077 picks out the rights of group and others: 0700 leaves 0 and passes, 0750 leaves
  // 050 and is refused.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(EACCES);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool IsPrivateFolder(const std::string& path) {
  // The folder must be there before the next call, because OpenPrivateFolder would create a
  // missing one.
  if (IsSymbolicLink(path) || !IsDirectory(path)) return false;
  const int fd = OpenPrivateFolder(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool RemoveDirectoryTree(const std::string& path) {
  std::error_code ec;
  // The error_code form reports instead of throwing. A path that does not exist is no error, and
  // links inside the tree are removed without being followed.
  std::filesystem::remove_all(OsPath(path), ec);
  if (ec) {
    SetLastError(ec.value());
    return false;
  }
  return true;
}

bool SetFileModificationTime(const std::string& path, std::int64_t unixSeconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = 0;
  // Entry 0 is the access time and entry 1 the modification time; both get the same value.
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, OsPath(path).c_str(), times, 0) == 0 || Fail();
}

bool RestrictToOwner(File& file) {
  struct stat st {};
  if (::fstat(file.Descriptor(), &st) != 0) return Fail();
  if ((st.st_mode & 077) == 0) return true;
  // Drops the rights of group and others and keeps the owner's: 0644 becomes 0600.
  return ::fchmod(file.Descriptor(), st.st_mode & 07700) == 0 || Fail();
}

std::vector<FindEntry> ListFolder(const std::string& folder, const std::function<bool(std::string_view)>& accept) {
  const std::string path = OsPath(folder);
  std::vector<FindEntry> out;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    Fail();
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // accept is asked first, which spares refused names the stat in IsDirectory.
    if (name == "." || name == ".." || !accept(name)) continue;
    out.push_back({std::string(name), IsDirectory(path + "/" + e->d_name)});
  }
  ::closedir(dir);
  // readdir gives names in no fixed order; sorting by bytes makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
  if (out.empty()) SetLastError(ENOENT);
  return out;
}

bool RemoveEmptyDirectory(const std::string& path) { return ::rmdir(OsPath(path).c_str()) == 0 || Fail(); }

// Afterwards the file has two names, so File::Open refuses both for writing until one is removed.
bool LinkFile(const std::string& existing, const std::string& newName) {
  return ::link(OsPath(existing).c_str(), OsPath(newName).c_str()) == 0 || Fail();
}

// 07777 includes the set-user, set-group and sticky bits besides the nine ordinary ones.
unsigned FilePermissions(const std::string& path, unsigned fallback) {
  struct stat st {};
  return ::stat(OsPath(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

bool SetPermissions(File& file, unsigned mode) { return ::fchmod(file.Descriptor(), mode) == 0 || Fail(); }

// chmod is not narrowed by the umask, unlike the mode given at creation.
bool MakeExecutable(const std::string& path) { return ::chmod(OsPath(path).c_str(), 0755) == 0 || Fail(); }

}  // namespace tarnvik
