#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tarnvik::test {

namespace {

constexpr int kWaitMs = 5000;

bool Readable(int fd, int limitMs) {
  pollfd p{fd, POLLIN, 0};
  return fd != -1 && ::poll(&p, 1, limitMs) > 0;
}

void CloseFd(int& fd) {
  if (fd == -1) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  fd = -1;
}

std::string ReadRequest(int fd) {
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && Readable(fd, kWaitMs)) {
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

bool FakeHttpPeer::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // A client that has closed answers the bytes with a reset, which the next send would meet;
  // its close is also readable at once.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) {
    char probe;
    if (::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
  }
  return true;
}

bool FakeHttpPeer::SendByteByByte(const std::string& bytes, int pauseMs) {
  for (char c : bytes) {
    if (!Send(std::string(1, c))) return false;
    Pause(pauseMs);
  }
  return true;
}

void FakeHttpPeer::Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

FakeHttpServer::FakeHttpServer(int connections, Script script) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 5);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this, connections, script = std::move(script)] {
    for (int i = 0; i < connections; ++i) {
      if (!Readable(listener_, kWaitMs)) return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd == -1) return;
      FakeHttpPeer peer(fd);
      peer.request = ReadRequest(fd);
      script(peer, i);
      CloseFd(fd);
    }
  });
}

FakeHttpServer::~FakeHttpServer() {
  Finish();
  CloseFd(listener_);
}

void FakeHttpServer::Finish() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarnvik::test
