#pragma once
// The signals a service manager or a user sends to the agent without a window: SIGTERM and
// SIGINT ask for the exit, SIGUSR1 is the Start button, SIGUSR2 the Stop button, SIGHUP asks
// for the configuration to be read again; SIGPIPE is ignored. No work happens in a signal
// handler: the signals are blocked in every thread and read from a signalfd by one watcher
// thread, which hands each to a callback.
#include <functional>
#include <thread>

namespace tarnvik {

enum class ServiceSignal { Exit, Start, Stop, Reload };

// Blocks the service signals in the calling thread and every thread it starts afterwards;
// call it first, before any thread exists. False when the signals cannot be blocked.
bool BlockServiceSignals();

class ServiceSignalWatcher {
 public:
  ServiceSignalWatcher() = default;
  ~ServiceSignalWatcher();
  ServiceSignalWatcher(const ServiceSignalWatcher&) = delete;
  ServiceSignalWatcher& operator=(const ServiceSignalWatcher&) = delete;

  // The callback runs on the watcher's thread. False when the signalfd cannot be made.
  bool Start(std::function<void(ServiceSignal)> onSignal);
  void Stop();

 private:
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace tarnvik
