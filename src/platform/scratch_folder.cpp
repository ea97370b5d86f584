/*
 * Makes a temporary folder, copies files into it under a size cap, and removes the whole tree on
 * destruction. path_ is the shared state: it stays empty when the folder could not be made, and
 * the destructor then removes nothing. Made() must hold before CopyIn, since the target is path_
 * plus the name.
 */
#include "platform/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace tarnvik {

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tarnvik-check.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path_ = std::string(buffer.data()) + "/";
}

ScratchFolder::~ScratchFolder() {
  if (!path_.empty()) RemoveDirectoryTree(path_.substr(0, path_.size() - 1));
}

bool ScratchFolder::CopyIn(const std::string& source, const std::string& name, std::int64_t maxBytes,
                           std::string& why) {
  // O_NONBLOCK: a FIFO in the file's place must not hold the copy; it is refused below.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT) return true;
    why = source + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // fstat asks about the opened descriptor, so the file checked is the one copied even if the path
  // is replaced meanwhile.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = source + ": not a regular file";
    ::close(in);
    return false;
  }
  if (st.st_size > maxBytes) {
    why = source + ": larger than " + std::to_string(maxBytes) + " bytes";
    ::close(in);
    return false;
  }
  const std::string target = path_ + name;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  bool ok = out >= 0;
  char block[65536];
  std::int64_t total = 0;
  while (ok) {
    const ssize_t n = ::read(in, block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    total += n;
    // Counted again here because the file may grow after fstat gave its size.
    ok = total <= maxBytes && WriteAll(out, block, static_cast<std::size_t>(n));
  }
  if (!ok) why = source + ": cannot be read (" + std::strerror(errno) + ")";
  if (out >= 0) ::close(out);
  ::close(in);
  return ok;
}

}  // namespace tarnvik
