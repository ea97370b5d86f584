#pragma once
// Files as the program's first platform had them, on POSIX. A device path may separate
// folders with '\' or '/'; OsPath turns it into what the kernel takes. Exclusive sharing is
// an flock(LOCK_EX|LOCK_NB) held while the file is open, so a second exclusive opener (this
// process or another) fails as with a sharing violation. Failures set the last error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik {

std::string OsPath(const std::string& devicePath);

// The longest name a file may have on the disk (NAME_MAX of the file systems in use).
constexpr std::size_t kMaxFileNameBytes = 255;

// What the agent creates can hold what a server sent or a password: its owner's alone.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateFolderMode = 0700;

enum class FileMode {
  Read,             // existing file, reading
  ReadWriteCreate,  // reading and writing, created when absent, never cut
  WriteExisting,    // writing, only when the file exists, never cut
  WriteCreate,      // writing, created when absent, never cut
  WriteTruncate,    // writing, created when absent, cut to 0
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Every mode but Read creates the file kPrivateFileMode and refuses a name that is a
  // symbolic link, has a second name (a hard link) or is no plain file (a fifo, a device).
  bool Open(const std::string& path, FileMode mode, bool exclusive);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Bytes read (0 at the end), or -1 on failure.
  std::int64_t Read(void* buffer, std::size_t size);
  // Writes everything or fails.
  bool Write(const void* data, std::size_t size);
  bool Seek(std::int64_t offset);
  bool SeekToEnd();
  std::int64_t Length() const;
  bool Truncate(std::int64_t length);
  bool Sync();
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// Writes everything to a descriptor, across short writes and interruptions; nothing when it
// would eat into the disk reserve (disk_reserve.h).
bool WriteAll(int fd, const void* data, std::size_t size);

// Copies up to size bytes from the current position of one file to that of another, inside
// the kernel where the file systems allow it, else through buffer. Returns the bytes copied
// (fewer only at the end of the source), or -1 on failure.
std::int64_t CopyBytes(File& from, File& to, std::size_t size, std::vector<char>& buffer);

bool PathExists(const std::string& path);
// Whether the path names something with every '\' taken as a character of a name (as the
// kernel reads it), not as a separator.
bool PathExistsAsWritten(const std::string& path);
// True when the name itself is a symbolic link (not followed).
bool IsSymbolicLink(const std::string& path);
bool IsDirectory(const std::string& path);
// True when the path can be opened for reading as a file.
bool FileExists(const std::string& path);
// -1 when the file cannot be examined.
std::int64_t FileLength(const std::string& path);
// The file a path names, as the system knows it (device and inode, links followed); not known
// when it cannot be examined. Two paths, or one path at two moments, with the same identity
// are the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known = false;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const std::string& path);
// Renames; fails when the target exists, as the first platform's move did.
bool MoveFileTo(const std::string& from, const std::string& to);
// Renames, replacing an existing target atomically.
bool ReplaceFile(const std::string& from, const std::string& to);
bool DeleteFileAt(const std::string& path);
// Creates one folder, private to the owner (kPrivateFolderMode).
bool CreateDirectoryAt(const std::string& path);
// Creates every missing folder on the way to a file (not the file), private to the owner
// (0700), as the per-user folders of settings and keys want; existing ones are left as they are.
bool CreateFoldersTo(const std::string& file);
bool RemoveDirectoryTree(const std::string& path);
// A folder only its owner can use: created (kPrivateFolderMode) when missing, never reached
// through a link at its own name, and refused (EACCES) unless it belongs to this process's
// user and grants group and others nothing. The open descriptor, or -1 with the last error.
int OpenPrivateFolder(const std::string& path);
// Whether path is such a folder now (not created when missing).
bool IsPrivateFolder(const std::string& path);
// Removes a folder only when it is empty.
bool RemoveEmptyDirectory(const std::string& path);
// A second name for an existing file; fails when the new name exists.
bool LinkFile(const std::string& existing, const std::string& newName);
// The permission bits of a file (fallback when it cannot be examined), and setting them on
// an open file.
unsigned FilePermissions(const std::string& path, unsigned fallback);
bool SetPermissions(File& file, unsigned mode);
// Gives a file the mode of a program: read and execute for all, write for the owner.
bool MakeExecutable(const std::string& path);
bool SetFileModificationTime(const std::string& path, std::int64_t unixSeconds);
// Takes every right of group and others away from an open file (a file holding passwords).
bool RestrictToOwner(File& file);

struct FindEntry {
  std::string name;  // the bare name, without the folder
  bool isDirectory = false;
};

// The entries of a folder whose bare names accept takes, in name order; never "." or "..".
// None sets the last error (ENOENT when the folder holds no such name).
std::vector<FindEntry> ListFolder(const std::string& folder, const std::function<bool(std::string_view name)>& accept);

}  // namespace tarnvik
