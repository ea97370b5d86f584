#pragma once
// A TCP port on 127.0.0.1 that this test holds bound and never listens on, so a connection to
// it is refused for as long as the object lives; no other process can take it meanwhile.
#include <string>

namespace tarnvik::test {

class BoundPort {
 public:
  BoundPort();
  ~BoundPort();
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tarnvik::test
