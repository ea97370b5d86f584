/*
 * Binds a loopback socket to port 0, so the kernel picks a free port, and reads the number back
 * with getsockname; if any of these steps fails, port_ stays 0.
 */
#include "support/bound_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnvik::test {

BoundPort::BoundPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd_ != -1 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

BoundPort::~BoundPort() {
  if (fd_ != -1) ::close(fd_);
}

}  // namespace tarnvik::test
