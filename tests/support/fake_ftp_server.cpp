/*
 * Plays the server's side of FTP on raw sockets. FakeFtpServer opens its listener in the
 * constructor, so the port is known before the client starts; its thread then accepts one control
 * connection, runs the script on a FakeSession and copies the commands out. In a session, a
 * passive transfer goes from an Open call through AcceptData, an active one through ConnectData,
 * and both fill the single data socket that SendData and ReadDataToEnd use. Joining the thread is
 * what makes the command list readable from outside, as no lock guards it.
 */
#include "support/fake_ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/loopback.h"

namespace tarnvik::test {

// The control socket is left alone here; the server's thread closes it through Close after the
// script.
FakeSession::~FakeSession() {
  CloseData();
  CloseFd(filler_);
  CloseFd(listener_);
}

void FakeSession::Send(const std::string& bytes) { SendAllBytes(control_, bytes); }

std::string FakeSession::Expect(int limitMs) {
  // The deadline is fixed once, so a client that trickles bytes cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const std::size_t eol = pending_.find("\r\n");
    if (eol != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      // Bytes past the line stay in pending_: "USER a" and "PASS b" arriving together are returned
      // by two calls, the second without touching the socket.
      pending_.erase(0, eol + 2);
      commands.push_back(line);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Readable(control_, static_cast<int>(left.count()))) return {};
    char buffer[1024];
    const ssize_t n = ::recv(control_, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void FakeSession::Serve(const std::function<std::string(const std::string&)>& handler) {
  // A blank line from the client also reads as empty text and ends the loop like a close.
  for (std::string line; !(line = Expect()).empty();) {
    const std::string reply = handler(line);
    if (reply.empty()) return;
    Send(reply);
  }
}

void FakeSession::Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void FakeSession::Close() { CloseFd(control_); }

std::string FakeSession::OpenPassive() {
  CloseFd(listener_);
  int port = 0;
  listener_ = ListenOnLoopback(port);
  // The port travels as high and low byte: 50000 becomes 195,80.
  return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
         ").\r\n";
}

std::string FakeSession::OpenExtendedPassive() {
  CloseFd(listener_);
  int port = 0;
  listener_ = ListenOnLoopback(port, Loopback::V6);
  return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n";
}

std::string FakeSession::OpenFullPassive() {
  std::string reply = OpenPassive();
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  // A backlog of 0 holds one connection; a SYN past it is dropped, not refused.
  ::listen(listener_, 0);
  CloseFd(filler_);
  // The kernel completes this connect without an accept, so the filler takes up the queue's one
  // place before the client gets the reply.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) CloseFd(filler_);
  return reply;
}

void FakeSession::FreePassive() {
  // The filler is the oldest connection in the queue, so this accept takes it out and leaves room
  // for the client's retried SYN.
  int taken = AcceptWithin(listener_, kFakeWaitMs);
  CloseFd(taken);
  CloseFd(filler_);
}

bool FakeSession::AcceptData() {
  CloseData();
  data_ = AcceptWithin(listener_, kFakeWaitMs);
  return data_ != -1;
}

bool FakeSession::DataWaiting() const { return listener_ != -1 && Readable(listener_, 0); }

void FakeSession::ClosePassive() { CloseFd(listener_); }

bool FakeSession::ConnectData(const std::string& portCommand) {
  CloseData();
  sockaddr_storage addr{};
  socklen_t length = 0;
  unsigned h[4], p[2];
  char text[64] = {};
  unsigned port = 0;
  if (std::sscanf(portCommand.c_str(), "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) == 6) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(addr);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    v4.sin_port = htons(static_cast<uint16_t>(p[0] * 256 + p[1]));
    length = sizeof v4;
  } else if (std::sscanf(portCommand.c_str(), "EPRT |2|%63[^|]|%u|", text, &port) == 2) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
    v6.sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, text, &v6.sin6_addr) != 1) return false;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  } else {
    return false;
  }
  data_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(data_, reinterpret_cast<sockaddr*>(&addr), length) != 0) CloseFd(data_);
  return data_ != -1;
}

bool FakeSession::SendData(const std::string& bytes) { return SendAllBytes(data_, bytes); }

std::string FakeSession::ReadDataToEnd() {
  std::string out;
  char buffer[4096];
  // The wait starts anew for each chunk. A close, an error and a silence of kFakeWaitMs all end
  // the loop alike, and the caller gets what came until then.
  while (Readable(data_, kFakeWaitMs)) {
    const ssize_t n = ::recv(data_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void FakeSession::CloseData() { CloseFd(data_); }

FakeFtpServer::FakeFtpServer(Script script, Loopback family) {
  listener_ = ListenOnLoopback(port_, family);
  thread_ = std::thread([this, script = std::move(script)] {
    const int control = AcceptWithin(listener_, kFakeWaitMs);
    if (control == -1) return;
    FakeSession session(control);
    script(session);
    // A client that sees the connection close cannot conclude that the test may read this list;
    // the join in Finish is needed for that.
    commands_ = session.commands;
    session.Close();
  });
}

FakeFtpServer::~FakeFtpServer() {
  // The join comes first because the thread may still be accepting on the listener.
  if (thread_.joinable()) thread_.join();
  CloseFd(listener_);
}

std::vector<std::string> FakeFtpServer::Finish() {
  if (thread_.joinable()) thread_.join();
  return commands_;
}

}  // namespace tarnvik::test
