#pragma once
// The service signals from the process's first moment to its end. The watcher starts before
// anything that can block (the hand-over wait, the configuration read), so a stop asked during
// the start-up is taken: before the controller is ready there is nothing to save and the
// process ends at once. Afterwards each signal reaches the controller through the loop, taken
// once however often it is repeated while it waits: Exit once for good, Start, Stop and
// Reload once until handled. The one-shot mode takes only Exit; its run is not scheduled.
#include <atomic>

#include "platform/message_loop.h"
#include "platform/service_signals.h"

namespace tarnvik {

class SignalRoute : public MessageTarget {
 public:
  SignalRoute(MessageLoop& loop, bool once);
  ~SignalRoute() override;
  SignalRoute(const SignalRoute&) = delete;
  SignalRoute& operator=(const SignalRoute&) = delete;

  // Blocks the signals in this thread and the threads it starts, then watches them; call it
  // before any thread exists. False when either cannot be done.
  bool Start();
  // The controller is ready: an exit now runs its exit sequence.
  void Deliver(TargetId controller);
  void Stop() { watcher_.Stop(); }
  // An exit was asked for by a signal (the one-shot run then ends with a status of its own).
  bool ExitTaken() const { return exitTaken_.load(); }

  void OnMessage(const Message& message) override;

 private:
  void OnSignal(ServiceSignal signal);

  MessageLoop& loop_;
  const bool once_;
  const TargetId self_;
  std::atomic<TargetId> controller_{0};
  std::atomic<bool> exitTaken_{false};
  std::atomic<bool> startPending_{false};
  std::atomic<bool> stopPending_{false};
  std::atomic<bool> reloadPending_{false};
  ServiceSignalWatcher watcher_;
};

}  // namespace tarnvik
