/*
 * Socket helpers for fake servers: a loopback listener, waits with a limit, and a send that
 * finishes or fails. A descriptor of -1 means no socket throughout, so the result of a failed
 * accept can go straight into the other helpers.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnvik::test {

bool Readable(int fd, int limitMs) {
  pollfd p{fd, POLLIN, 0};
  // poll also reports a hangup or an error, so true can mean that the next read finds the end of
  // the stream.
  return fd != -1 && ::poll(&p, 1, limitMs) > 0;
}

void CloseFd(int& fd) {
  if (fd == -1) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  fd = -1;
}

bool SendAllBytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (fd != -1 && done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // test program.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd != -1;
}

int ListenOnLoopback(int& port, Loopback family) {
  sockaddr_storage addr{};
  socklen_t length = 0;
  if (family == Loopback::V6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(addr);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  }
  // The port is still zero in the address, so bind picks a free one and getsockname reads it back.
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length);
  ::listen(fd, 5);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(family == Loopback::V6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                      : reinterpret_cast<sockaddr_in&>(addr).sin_port);
  return fd;
}

int AcceptWithin(int listener, int limitMs) {
  if (!Readable(listener, limitMs)) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace tarnvik::test
