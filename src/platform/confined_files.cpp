/*
 * Creates folders and writes files below a configured folder while holding directory descriptors,
 * so each step is relative to a folder already opened and not to a path looked up again. A
 * relative path is first split into components, then walked down one at a time. A writer runs
 * Begin, any number of Write calls and then Commit, which renames the temporary to the target.
 * Discard is the single way back to the idle state: failures, a new Begin and the destructor all
 * go through it.
 */
#include "platform/confined_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/last_error.h"

namespace tarnvik {

namespace {

constexpr int kMaxTemporaryAttempts = 100;
constexpr std::string_view kTemporaryPrefix = ".unpack-";
constexpr std::string_view kTemporarySuffix = ".part";
// Must match the %08x in TemporaryName, or IsTemporaryName would no longer recognise the names
// made there.
constexpr std::size_t kTemporaryDigits = 8;

// Call it straight after the failing call, since a close or unlink in between may overwrite errno.
bool Fail() {
  SetLastError(errno);
  return false;
}

// The components of a relative path; false when one of them is "..".
bool SplitRelative(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  std::string part;
  // Runs one step past the end so the last component is stored without a separator after it.
  // "/a//.\b" gives "a" and "b": a leading slash does not make the path absolute.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') {
      part += path[i];
      continue;
    }
    // Refused wherever it stands, even in "a/../b", which would stay inside. The test comes before
    // any folder is made, so a refused path leaves nothing behind.
    if (part == "..") {
      SetLastError(EACCES);
      return false;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  }
  return true;
}

bool MakeFolderPath(const std::string& folder) {
  const std::string path = OsPath(folder);
  // Starting at 1 skips the root: "/a/b" makes "/a", then "/a/b".
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    // EEXIST also comes for a plain file of that name; the O_DIRECTORY open that follows refuses
    // it.
    if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return Fail();
  }
  return true;
}

// Opens the folder, creating it, then descends through parts[0, count), creating each and
// refusing any that is a link or not a folder. Returns the descriptor of the last, or -1.
int OpenConfinedFolder(const std::string& folder, const std::vector<std::string>& parts, std::size_t count) {
  if (!MakeFolderPath(folder)) return -1;
  int dir = ::open(OsPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    Fail();
    return -1;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (::mkdirat(dir, parts[i].c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      Fail();
      ::close(dir);
      return -1;
    }
    // mkdirat accepts whatever already has the name, so this open is what refuses a link or a
    // plain file. Its error is saved before the close below can change errno.
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) Fail();
    ::close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  return dir;
}

std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  // The name need not be unique, as Begin creates it with O_EXCL. The counter makes the next
  // attempt differ even within the same second.
  const auto mix = static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(std::time(nullptr)) ^
                   (counter.fetch_add(1) * 40503u);
  // Not a transfer's ".tarnvik": one left by a crash must not pass for a leftover to send.
  char name[32];
  std::snprintf(name, sizeof name, "%s%08x%s", kTemporaryPrefix.data(), mix, kTemporarySuffix.data());
  return name;
}

// Matches the whole pattern, so that files merely named alike are not deleted:
// ".unpack-0012abcd.part" passes, the same with capital hex digits does not.
bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  for (char c : name.substr(kTemporaryPrefix.size(), kTemporaryDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A temporary whose writer still runs holds its lock; the kernel dropped that of a killed one.
bool RemoveIfAbandoned(int folder, const char* name) {
  // O_NONBLOCK keeps a FIFO with such a name from blocking the open; the S_ISREG test below then
  // rejects it.
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // flock belongs to the open file description, so a temporary of another writer in this same
  // process counts as busy too. LOCK_NB gives up at once instead of waiting for that writer.
  const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::unlinkat(folder, name, 0) == 0;
  ::close(fd);
  return removed;
}

}  // namespace

bool CreateConfinedFolders(const std::string& folder, const std::string& relativePath) {
  std::vector<std::string> parts;
  if (!SplitRelative(relativePath, parts)) return false;
  const int dir = OpenConfinedFolder(folder, parts, parts.size());
  if (dir < 0) return false;
  ::close(dir);
  return true;
}

ConfinedFileWriter::~ConfinedFileWriter() { Discard(); }

// May be called in any state and more than once. The unlink needs folder_, so it comes before that
// descriptor is closed; an empty temporary_ means there is nothing to remove.
void ConfinedFileWriter::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_ >= 0) {
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    ::close(folder_);
  }
  folder_ = -1;
  temporary_.clear();
}

ConfinedFileWriter::Result ConfinedFileWriter::Begin(const std::string& folder, const std::string& relativePath,
                                                     bool overwrite, const FileIdentity& keep) {
  Discard();
  std::vector<std::string> parts;
  if (!SplitRelative(relativePath, parts)) return Result::CannotCreate;
  // A path such as "." or "/" has no components left and would name the folder itself.
  if (parts.empty()) {
    SetLastError(EISDIR);
    return Result::CannotCreate;
  }
  folder_ = OpenConfinedFolder(folder, parts, parts.size() - 1);
  if (folder_ < 0) return Result::CannotCreate;
  name_ = parts.back();
  overwrite_ = overwrite;
  // Looks at the target itself without following a link, so a link fails the S_ISREG test. The
  // kept file is recognised by device and inode, which also catches it under another hard link.
  // Refusing here spares the caller writing content that Commit could not place.
  struct stat st {};
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!overwrite || !S_ISREG(st.st_mode) ||
       (keep.known && static_cast<std::uint64_t>(st.st_dev) == keep.device &&
        static_cast<std::uint64_t>(st.st_ino) == keep.inode))) {
    SetLastError(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    Discard();
    return Result::CannotCreate;
  }
  // Only a name already taken is worth another try; any other error, such as a full disk or a
  // missing right, would just repeat.
  for (int attempt = 0; attempt < kMaxTemporaryAttempts && fd_ < 0; ++attempt) {
    const std::string candidate = TemporaryName();
    fd_ = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd_ >= 0) temporary_ = candidate;
    else if (errno != EEXIST) break;
  }
  // Without the lock (a file system without flock) the write still goes on; only the
  // clean-up of a later run could not tell this temporary from an abandoned one.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
  if (fd_ < 0) {
    Fail();
    Discard();
    return Result::CannotCreate;
  }
  return Result::Ok;
}

int ConfinedFileWriter::RemoveStaleTemporaries() {
  if (folder_ < 0) return 0;
  // fdopendir takes over the descriptor and closedir closes it, so the listing gets its own and
  // folder_ stays open for Commit.
  const int listing = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsTemporaryName(entry->d_name) && entry->d_name != temporary_ && RemoveIfAbandoned(folder_, entry->d_name)) {
      ++removed;
    }
  }
  ::closedir(dir);
  return removed;
}

// Needs a successful Begin. A failure is not remembered: after false the caller must not call
// Commit, which would give the incomplete content the final name. Dropping the writer or beginning
// again removes the temporary.
bool ConfinedFileWriter::Write(const void* data, std::size_t size) { return WriteAll(fd_, data, size); }

ConfinedFileWriter::Result ConfinedFileWriter::Commit(std::int64_t modificationTime) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(modificationTime);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // The result of close counts because some file systems report a failed write only then.
  const bool written = ::futimens(fd_, times) == 0 && ::close(fd_) == 0;
  fd_ = -1;
  if (!written) {
    Fail();
    Discard();
    return Result::WriteFailed;
  }
  const char* from = temporary_.c_str();
  const char* to = name_.c_str();
  int renamed;
  if (overwrite_) {
    renamed = ::renameat(folder_, from, folder_, to);
  } else {
    // The kernel checks and renames in one step, so a target that appeared after Begin is not
    // replaced.
    renamed = ::renameat2(folder_, from, folder_, to, RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without RENAME_NOREPLACE: check, then rename.
      struct stat st {};
      // renamed is still nonzero from the call above, so setting errno is enough to report the
      // existing target.
      if (::fstatat(folder_, to, &st, AT_SYMLINK_NOFOLLOW) == 0) errno = EEXIST;
      else renamed = ::renameat(folder_, from, folder_, to);
    }
  }
  if (renamed != 0) {
    Fail();
    Discard();
    return Result::CannotCreate;
  }
  // The temporary name is gone after the rename; clearing it leaves Discard only the folder to
  // close.
  temporary_.clear();
  Discard();
  return Result::Ok;
}

}  // namespace tarnvik
