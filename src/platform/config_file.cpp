/*
 * Opens a path once, examines the open descriptor and reads from that same descriptor, so the
 * checks and the bytes concern one file even if the path is replaced meanwhile. The status steers
 * the rest: only Read goes on to the reading loop, and only a read that ends as Read keeps its
 * bytes and gets a digest. A failed read hands its errno on in the result, from which the log text
 * is later made.
 */
#include "platform/config_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/signing.h"

namespace tarnvik {

ConfigFileRead ReadConfigFile(const std::string& path, std::size_t maxBytes, bool ownerOnly, bool cutAtMax) {
  ConfigFileRead out;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
  const int fd = ::open(OsPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    out.error = errno;
    // Only ENOENT counts as absent. A file that exists but may not be opened is Failed, so a
    // caller can tell it from a missing one.
    out.status = errno == ENOENT ? ConfigFileRead::Status::Absent : ConfigFileRead::Status::Failed;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = errno;
    out.status = ConfigFileRead::Status::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    out.status = ConfigFileRead::Status::NotRegular;
  } else {
    // The mask keeps the owner's bits alone: 0644 becomes 0600. This comes before the size check,
    // so a file that proves too large is narrowed too.
    if (ownerOnly && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    out.size = st.st_size;
    out.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.status = ConfigFileRead::Status::Read;
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes && !cutAtMax) out.status = ConfigFileRead::Status::TooLarge;
  }
  if (out.status == ConfigFileRead::Status::Read) {
    // The cap holds also for a file that grows while it is read.
    char block[64 * 1024];
    while (true) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.error = errno;
        out.status = ConfigFileRead::Status::Failed;
        break;
      }
      if (n == 0) break;
      // A file of exactly maxBytes passes, since its next read returns 0. With cutAtMax, a cap of
      // 100000, 65536 bytes held and 40000 just read, 34464 are appended.
      if (out.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
        if (cutAtMax) {
          out.bytes.append(block, maxBytes - out.bytes.size());
        } else {
          out.status = ConfigFileRead::Status::TooLarge;
        }
        break;
      }
      out.bytes.append(block, static_cast<std::size_t>(n));
    }
    if (out.status != ConfigFileRead::Status::Read) {
      out.bytes.clear();
    } else if (sodium_init() >= 0) {
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(out.bytes.data()), out.bytes.size());
      out.sha256 = ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
    }
  }
  ::close(fd);
  if (out.error != 0) SetLastError(out.error);
  return out;
}

// Takes the error from the result, not from the last error, which later calls may have changed.
// maxBytes must be the cap given to the read, as the text quotes it.
std::string ConfigFileProblem(const ConfigFileRead& read, std::size_t maxBytes) {
  switch (read.status) {
    case ConfigFileRead::Status::NotRegular: return "не обычный файл";
    case ConfigFileRead::Status::TooLarge: return "файл больше " + std::to_string(maxBytes) + " байт";
    case ConfigFileRead::Status::Failed: {
      const std::string text = SystemMessageText(read.error);
      return "не удалось прочитать файл" + (text.empty() ? std::string() : " (" + text + ")");
    }
    default: return {};
  }
}

}  // namespace tarnvik
