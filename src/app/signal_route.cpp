/*
 * Carries service signals to the controller in two steps: OnSignal posts a command to this
 * object's own loop target, and OnMessage forwards it to the controller. Atomic flags shared by
 * both steps keep a repeated signal from queuing twice.
 */
#include "app/signal_route.h"

#include <cstdio>
#include <cstdlib>

#include "app/controller.h"
#include "common/messages.h"

namespace tarnvik {

SignalRoute::SignalRoute(MessageLoop& loop, bool once) : loop_(loop), once_(once), self_(loop.Register(this)) {}

SignalRoute::~SignalRoute() {
  // Stopped first, so that no signal is posted to a target already unregistered.
  watcher_.Stop();
  loop_.Unregister(self_);
}

bool SignalRoute::Start() {
  return BlockServiceSignals() && watcher_.Start([this](ServiceSignal s) { OnSignal(s); });
}

void SignalRoute::Deliver(TargetId controller) {
  controller_ = controller;
}

void SignalRoute::OnSignal(ServiceSignal s) {
  if (s == ServiceSignal::Exit) {
    // This flag is never cleared, so later exit signals are ignored.
    if (exitTaken_.exchange(true)) return;
    if (controller_.load() == 0) {
      // Still starting: nothing was loaded that a save could keep, nothing runs to stop.
      std::fprintf(stderr, "tarnvik: stopped during the start-up\n");
      // _Exit runs no destructors or exit handlers and need not flush streams, so they are flushed
      // here.
      std::fflush(nullptr);
      std::_Exit(once_ ? 1 : 0);
    }
    loop_.Post(self_, ExitCommand{}.ToMessage());
    return;
  }
  if (once_) return;
  std::atomic<bool>& pending = s == ServiceSignal::Start  ? startPending_
                               : s == ServiceSignal::Stop ? stopPending_
                                                          : reloadPending_;
  if (pending.exchange(true)) return;
  const Message command = s == ServiceSignal::Start  ? StartCommand{}.ToMessage()
                          : s == ServiceSignal::Stop ? StopCommand{}.ToMessage()
                                                     : ReloadCommand{}.ToMessage();
  loop_.Post(self_, command);
}

void SignalRoute::OnMessage(const Message& m) {
  // Cleared before the send, so a signal repeated while the controller handles this one is queued
  // again.
  if (m.msg == StartCommand::kId) startPending_ = false;
  if (m.msg == StopCommand::kId) stopPending_ = false;
  if (m.msg == ReloadCommand::kId) reloadPending_ = false;
  const TargetId controller = controller_.load();
  if (controller != 0) loop_.Send(controller, m);
}

}  // namespace tarnvik
