/*
 * Carries bytes between clients and a local server on one background thread, with an optional
 * limit per connection. Each accepted client is paired with a new connection to the server, and
 * the thread alone touches the pairs while it runs. Other threads reach it through two atomics,
 * one to end it and one to hand over a new rate. Pacing works by a byte budget that is refilled
 * every tick.
 */
#include "support/slow_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/loopback.h"

namespace tarnvik::test {

namespace {

constexpr int kTickMs = 100;

int ConnectToServer(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

SlowRelay::SlowRelay(int serverPort, std::size_t bytesPerSecond) : serverPort_(serverPort), rate_(bytesPerSecond) {
  listener_ = ListenOnLoopback(port_);
  // The thread starts last, when the listener it polls already exists.
  thread_ = std::thread([this] { Run(); });
}

SlowRelay::~SlowRelay() {
  done_ = true;
  // The join comes before the closing, since the thread uses these descriptors without a lock.
  thread_.join();
  for (Pair& p : pairs_) {
    CloseFd(p.fd[0]);
    CloseFd(p.fd[1]);
  }
  CloseFd(listener_);
}

void SlowRelay::SlowCarried(std::size_t bytesPerSecond) {
  slowCarried_ = bytesPerSecond;
  // The relay thread swaps the value back to 0 when it takes it, which is the acknowledgement
  // awaited here.
  for (int waited = 0; waited < kFakeWaitMs && slowCarried_ != 0; ++waited) ::usleep(1000);
}

void SlowRelay::Run() {
  auto tick = std::chrono::steady_clock::now();
  while (!done_) {
    if (const std::size_t slow = slowCarried_.exchange(0); slow != 0) {
      // 50000 bytes a second become 5000 per tick of 100 ms.
      for (Pair& p : pairs_) p.rate = p.budget = slow * kTickMs / 1000;
    }
    if (std::chrono::steady_clock::now() - tick >= std::chrono::milliseconds(kTickMs)) {
      tick = std::chrono::steady_clock::now();
      // The budget is reset, not added to, so an idle connection can't save up for a burst.
      for (Pair& p : pairs_) p.budget = p.rate;
    }
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const Pair& p : pairs_) {
      // A pair with no budget left asks for no input; otherwise poll would return at once, again
      // and again, until the next tick.
      const short wanted = p.rate != 0 && p.budget == 0 ? 0 : POLLIN;
      for (int fd : p.fd) fds.push_back({fd, wanted, 0});
    }
    // The short timeout lets the loop notice the end flag, a new rate and the next tick on a quiet
    // link.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      Pair& p = pairs_[i];
      for (int side = 0; side < 2 && p.fd[0] >= 0; ++side) {
        // Slot 0 is the listener, so pair 1's server side is slot 1 + 2 + 1 = 4.
        if ((fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[65536];
        const std::size_t most = p.rate != 0 ? std::min(p.budget, sizeof buffer) : sizeof buffer;
        if (most == 0) continue;
        const ssize_t n = ::recv(p.fd[side], buffer, most, 0);
        // An end on either side ends both: what was still on its way is lost, as on a cut link.
        if (n <= 0 || !SendAllBytes(p.fd[1 - side], std::string(buffer, static_cast<std::size_t>(n)))) {
          CloseFd(p.fd[0]);
          CloseFd(p.fd[1]);
          break;
        }
        if (p.rate != 0) p.budget -= static_cast<std::size_t>(n);
      }
    }
    // Closed pairs are removed only after the loop, because the slots in fds are matched to pairs
    // by position.
    std::erase_if(pairs_, [](const Pair& p) { return p.fd[0] < 0; });
    if ((fds[0].revents & POLLIN) != 0) {
      Pair p;
      p.fd[0] = AcceptWithin(listener_, 0);
      p.fd[1] = ConnectToServer(serverPort_);
      p.rate = p.budget = rate_ * kTickMs / 1000;
      if (p.fd[0] >= 0 && p.fd[1] >= 0) {
        pairs_.push_back(p);
      } else {
        CloseFd(p.fd[0]);
        CloseFd(p.fd[1]);
      }
    }
  }
}

}  // namespace tarnvik::test
