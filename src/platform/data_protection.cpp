#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/registry.h"

namespace tarnvik {

namespace {

std::mutex keyMutex;
std::string keyFileOverride;

std::string KeyFile() {
  std::lock_guard<std::mutex> lock(keyMutex);
  return keyFileOverride.empty() ? DefaultProtectionKeyFile() : keyFileOverride;
}

bool ReadKey(const std::string& path, unsigned char* key) {
  // A key reached through a link could be one someone else knows.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < crypto_secretbox_KEYBYTES) {
    const ssize_t n = ::read(fd, key + got, crypto_secretbox_KEYBYTES - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == crypto_secretbox_KEYBYTES;
}

// The key is written under a temporary name and linked into place, so two processes that
// start at once agree on one key and nobody ever reads half a key.
bool LoadOrMakeKey(unsigned char* key) {
  if (sodium_init() < 0) return false;
  const std::string path = KeyFile();
  if (ReadKey(path, key)) return true;
  if (!CreateFoldersTo(path)) return false;
  crypto_secretbox_keygen(key);
  // Named as the atomic writes name theirs, so RemoveStaleTemporariesOf finds a killed one.
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  // A name of this pid can only be a leftover of an earlier process that had it.
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(errno);
    return false;
  }
  const bool written = WriteAll(fd, key, crypto_secretbox_KEYBYTES) && ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
  ::unlink(temporary.c_str());
  if (linked) return true;
  // Another process made the key first: that one is the user's key.
  return ReadKey(path, key);
}

}  // namespace

void RemoveProtectionLeftovers() { RemoveStaleTemporariesOf(KeyFile()); }

std::string DefaultProtectionKeyFile() { return TarnvikConfigFolder() + "registry/user.key"; }

void SetProtectionKeyFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(keyMutex);
  keyFileOverride = path;
}

bool ProtectText(const std::string& plain, std::string& sealed) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!LoadOrMakeKey(key)) return false;
  sealed.assign(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), out, key);
  sodium_memzero(key, sizeof key);
  return true;
}

bool UnprotectText(const std::string& sealed, std::string& plain) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!LoadOrMakeKey(key)) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string out(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const bool ok = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                             in + crypto_secretbox_NONCEBYTES,
                                             sealed.size() - crypto_secretbox_NONCEBYTES, in, key) == 0;
  sodium_memzero(key, sizeof key);
  if (ok) plain = std::move(out);
  return ok;
}

}  // namespace tarnvik
