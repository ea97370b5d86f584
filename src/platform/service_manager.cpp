/*
 * Talks to the service manager through environment variables and one datagram per notification.
 * Nothing is cached: each call reads its variables again and opens its own socket, so there is no
 * order to keep between calls. An absent or unusable variable gives false or 0.
 */
#include "platform/service_manager.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnvik {

bool StandardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || stream[0] == '\0') return false;
  unsigned long long device = 0, inode = 0;
  char tail = 0;
  // The trailing %c catches leftovers: "8:123" converts two fields and passes, "8:123x" converts
  // three and is refused.
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &tail) != 2) return false;
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

bool NotifyServiceManager(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  // Refusing an equal length too keeps room for the terminating NUL of a path.
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length);
  // A leading '@' names a socket in the abstract namespace, whose name begins with a NUL.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // In the abstract namespace each byte within the given length is part of the name, so the size
  // stops at the name's end; the whole structure would add NULs to it.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  ssize_t sent;
  do {
    sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
  } while (sent < 0 && errno == EINTR);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

bool NotifyReady() { return NotifyServiceManager("READY=1\nMAINPID=" + std::to_string(::getpid())); }

std::int64_t WatchdogPingIntervalMs() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (usec == nullptr) return 0;
  // Meant for the process the manager started; a child that inherited it must not ping.
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid != nullptr && std::atoll(pid) != ::getpid()) return 0;
  const long long value = std::atoll(usec);
  // Microseconds to milliseconds, halved: 30000000 gives 15000.
  return value > 0 ? value / 2000 : 0;
}

}  // namespace tarnvik
