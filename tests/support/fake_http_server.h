#pragma once
// A scripted HTTP server on 127.0.0.1 for tests where the exact bytes of an answer or their
// timing are the point (a header in single bytes, a body that trickles). It takes up to a
// given number of connections one after the other, reads each request through its blank
// line, and lets the script answer; every wait in it is bounded.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace tarnvik::test {

class FakeHttpPeer {
 public:
  explicit FakeHttpPeer(int fd) : fd_(fd) {}
  // False once the client has gone (its close or reset seen by the send).
  bool Send(const std::string& bytes);
  // Each byte alone, pauseMs apart; false when the client went before the last.
  bool SendByteByByte(const std::string& bytes, int pauseMs);
  void Pause(int ms);

  std::string request;  // the request through its blank line

 private:
  int fd_;
};

class FakeHttpServer {
 public:
  // The script answers connection number index (from 0) and returns; the connection is then closed.
  using Script = std::function<void(FakeHttpPeer&, int index)>;
  FakeHttpServer(int connections, Script script, Loopback family = Loopback::V4);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string port() const { return std::to_string(port_); }
  std::string Url(const std::string& path) const {
    return (v6_ ? "http://[::1]:" : "http://127.0.0.1:") + port() + path;
  }
  // Waits for the script to end (bounded by its own waits).
  void Finish();

 private:
  int listener_ = -1;
  int port_ = 0;
  bool v6_ = false;
  std::thread thread_;
};

}  // namespace tarnvik::test
