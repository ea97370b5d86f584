/*
 * Serves its connections one at a time on a single thread: accept, read the request, run the
 * script with the peer and its index, close. If no client arrives within kFakeWaitMs, the thread
 * ends early, whatever number of connections was asked for. The destructor joins the thread before
 * it closes the listener that thread accepts on.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/loopback.h"

namespace tarnvik::test {

namespace {

// A close, a silence or 64 KiB without a blank line also ends the reading, and the script then
// gets the incomplete text. Body bytes that come in the same read as the blank line stay in it.
std::string ReadRequest(int fd) {
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && Readable(fd, kFakeWaitMs)) {
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

bool FakeHttpPeer::Send(const std::string& bytes) {
  if (!SendAllBytes(fd_, bytes)) return false;
  // A client that has closed answers the bytes with a reset, which the next send would meet;
  // its close is also readable at once.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) {
    // Peeking leaves bytes the client did send in the queue; 0 or an error here means that it has
    // gone.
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

FakeHttpServer::FakeHttpServer(int connections, Script script, Loopback family) : v6_(family == Loopback::V6) {
  listener_ = ListenOnLoopback(port_, family);
  thread_ = std::thread([this, connections, script = std::move(script)] {
    for (int i = 0; i < connections; ++i) {
      int fd = AcceptWithin(listener_, kFakeWaitMs);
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
