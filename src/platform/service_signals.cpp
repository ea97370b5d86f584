/*
 * Turns process signals into callbacks on one thread. BlockServiceSignals must run before other
 * threads start, because a signalfd yields only signals that stay blocked; an unblocked thread
 * would take their default action. Start then opens the signalfd and an eventfd and polls both,
 * and Stop uses the eventfd to end that wait.
 */
#include "platform/service_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tarnvik {

namespace {

sigset_t ServiceSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

bool BlockServiceSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Standard output may be a pipe whose reader goes away (a pager, a restarted journal): the
  // write then fails and is dropped instead of ending the agent without its exit sequence.
  ::sigaction(SIGPIPE, &ignore, nullptr);
  const sigset_t set = ServiceSet();
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool ServiceSignalWatcher::Start(std::function<void(ServiceSignal)> onSignal) {
  Stop();
  const sigset_t set = ServiceSet();
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || wakeFd_ < 0) {
    // Closes whichever of the two descriptors was made; no thread exists yet.
    Stop();
    return false;
  }
  thread_ = std::thread([this, onSignal = std::move(onSignal)] {
    while (true) {
      pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the signal, so once Stop has written, a signal still waiting is not handed
      // out.
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      switch (info.ssi_signo) {
        case SIGTERM:
        case SIGINT: onSignal(ServiceSignal::Exit); break;
        case SIGUSR1: onSignal(ServiceSignal::Start); break;
        case SIGUSR2: onSignal(ServiceSignal::Stop); break;
        case SIGHUP: onSignal(ServiceSignal::Reload); break;
        default: break;
      }
    }
  });
  return true;
}

// Joins before closing, so the thread cannot poll a closed or reused descriptor. Must not be
// called from the callback: the thread would be joining itself. A second call finds nothing left
// to do.
void ServiceSignalWatcher::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (signalFd_ >= 0) ::close(signalFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  signalFd_ = wakeFd_ = -1;
}

ServiceSignalWatcher::~ServiceSignalWatcher() { Stop(); }

}  // namespace tarnvik
