#pragma once
// A relay on 127.0.0.1 to a server's port, which can hold the bytes it carries to a rate: the
// slow link of a test, for protocols whose bytes a test cannot pace itself (SSH).
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tarnvik::test {

class SlowRelay {
 public:
  // bytesPerSecond: the rate of every connection it carries, both ways together; 0 none.
  explicit SlowRelay(int serverPort, std::size_t bytesPerSecond = 0);
  ~SlowRelay();
  SlowRelay(const SlowRelay&) = delete;
  SlowRelay& operator=(const SlowRelay&) = delete;
  int port() const { return port_; }
  // Slows the connections carried now to bytesPerSecond; later ones keep the relay's rate.
  // Returns once the relay has taken it (within a bound), so that a test's hook holds the
  // transfer until then.
  void SlowCarried(std::size_t bytesPerSecond);

 private:
  struct Pair {
    int fd[2] = {-1, -1};  // the client's, the server's
    std::size_t rate = 0;
    std::size_t budget = 0;  // what it may still pass in this tick
  };
  void Run();

  int serverPort_;
  std::size_t rate_;
  int port_ = 0;
  int listener_ = -1;
  std::vector<Pair> pairs_;
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> slowCarried_{0};
  std::thread thread_;
};

}  // namespace tarnvik::test
