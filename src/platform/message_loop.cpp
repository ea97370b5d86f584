/*
 * Runs message handlers on one owner thread, fed by a locked queue and a table of timers. Post
 * queues and returns; Send dispatches at once on the owner thread, while on another it queues a
 * Pending and blocks until ProcessPending or Quit marks it done. Run alternates ProcessPending
 * with a sleep until a message, a timer or Quit. Handlers and the wake function are called with
 * the loop's mutex released, so they can call back into the loop.
 */
#include "platform/message_loop.h"

#include <chrono>
#include <vector>

namespace tarnvik {

// A sender waits on its own message, not on the loop, so a loop destroyed right after it
// handled the message (or quit) never leaves the sender waking up in freed memory.
struct MessageLoop::Pending {
  TargetId target = 0;
  Message message;
  bool synchronous = false;
  std::mutex mutex;
  std::condition_variable handled;
  bool done = false;

  void MarkDone() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    // The caller's shared_ptr keeps this object alive even if the sender has already seen done and
    // left.
    handled.notify_all();
  }
};

// The constructing thread becomes the owner, so build the loop on the thread that will run it.
MessageLoop::MessageLoop(ClockMs clock) : clock_(std::move(clock)), owner_(std::this_thread::get_id()) {}

// Frees senders that are still blocked on queued messages.
MessageLoop::~MessageLoop() { Quit(exitCode_); }

// Only the raw pointer is kept: the target must stay alive until it is unregistered.
TargetId MessageLoop::Register(MessageTarget* target) {
  std::lock_guard lock(mutex_);
  const TargetId id = nextId_++;
  targets_[id] = target;
  return id;
}

// The target's timers go with it. Messages already queued for it stay, and Dispatch drops them
// when the id is no longer found.
void MessageLoop::Unregister(TargetId id) {
  std::lock_guard lock(mutex_);
  targets_.erase(id);
  for (auto it = timers_.begin(); it != timers_.end();) {
    it = it->first.first == id ? timers_.erase(it) : std::next(it);
  }
}

void MessageLoop::Send(TargetId target, Message message) {
  // Queueing here would make the owner wait for itself for ever.
  if (std::this_thread::get_id() == owner_) {
    Dispatch(target, message);
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->target = target;
  pending->message = std::move(message);
  pending->synchronous = true;
  // After Quit nobody would mark the message done, so waiting would never end.
  if (!Enqueue(pending)) return;
  std::unique_lock lock(pending->mutex);
  pending->handled.wait(lock, [&] { return pending->done; });
}

void MessageLoop::Post(TargetId target, Message message) {
  auto pending = std::make_shared<Pending>();
  pending->target = target;
  pending->message = std::move(message);
  Enqueue(pending);
}

bool MessageLoop::Enqueue(std::shared_ptr<Pending> pending) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (quit_) return false;
    queue_.push_back(std::move(pending));
    wake = wake_;
  }
  queued_.notify_all();
  if (wake) wake();
  return true;
}

void MessageLoop::SetWakeHandler(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::int64_t MessageLoop::NextTimerInMs() const {
  std::lock_guard lock(mutex_);
  return MsToNextTimer();
}

void MessageLoop::SetTimer(TargetId target, unsigned id, std::int64_t periodMs) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // Setting an existing timer again restarts it: at clock 1000 with period 250 it is due at
    // 1250.
    timers_[{target, id}] = Timer{clock_() + periodMs, periodMs};
    wake = wake_;
  }
  // Run may be asleep until a later timer, or with none at all, and must work out its wait anew.
  queued_.notify_all();
  if (wake) wake();
}

void MessageLoop::KillTimer(TargetId target, unsigned id) {
  std::lock_guard lock(mutex_);
  timers_.erase({target, id});
}

bool MessageLoop::HasTimer(TargetId target, unsigned id) const {
  std::lock_guard lock(mutex_);
  return timers_.count({target, id}) != 0;
}

void MessageLoop::Dispatch(TargetId target, const Message& message) {
  MessageTarget* receiver = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(target);
    if (it != targets_.end()) receiver = it->second;
  }
  if (receiver != nullptr) receiver->OnMessage(message);
}

bool MessageLoop::TakeOne(std::shared_ptr<Pending>& out) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

// Picks the earliest timer that is due. With period 250, one due at 1000 but seen at 1600 fires
// once and is next due at 1850. A period of 0 counts as 1 ms, so the timer is not due again at the
// same instant and the loop in ProcessPending can end.
bool MessageLoop::FireOneTimer() {
  TargetId target = 0;
  unsigned id = 0;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
    }
    if (due == timers_.end()) return false;
    target = due->first.first;
    id = due->first.second;
    // A late timer fires once and keeps its rhythm from now, as window timers do.
    due->second.due = now + (due->second.period > 0 ? due->second.period : 1);
  }
  Message m;
  m.msg = WM_TIMER;
  m.wparam = id;
  Dispatch(target, m);
  return true;
}

bool MessageLoop::ProcessPending() {
  bool any = false;
  // Only what is queued now: a handler that posts to itself runs in the next round.
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    count = queue_.size();
  }
  std::shared_ptr<Pending> pending;
  // TakeOne can fail before count runs out, when a handler has called Quit or processed messages
  // itself.
  while (count-- > 0 && TakeOne(pending)) {
    any = true;
    Dispatch(pending->target, pending->message);
    if (pending->synchronous) pending->MarkDone();
  }
  while (FireOneTimer()) any = true;
  return any;
}

// Call it with mutex_ held. -1 means no timers; an overdue one gives 0.
std::int64_t MessageLoop::MsToNextTimer() const {
  std::int64_t best = -1;
  const std::int64_t now = clock_();
  for (const auto& [key, timer] : timers_) {
    const std::int64_t wait = timer.due > now ? timer.due - now : 0;
    if (best < 0 || wait < best) best = wait;
  }
  return best;
}

int MessageLoop::Run() {
  while (true) {
    ProcessPending();
    std::unique_lock lock(mutex_);
    // Tested under the same lock that the waits below release, so a message or Quit arriving in
    // between is not missed.
    if (quit_) return exitCode_;
    if (!queue_.empty()) continue;
    const std::int64_t wait = MsToNextTimer();
    if (wait < 0) {
      queued_.wait(lock, [&] { return quit_ || !queue_.empty() || !timers_.empty(); });
    } else if (wait > 0) {
      // No condition is needed: an early wake-up just starts another round. A wait of 0 skips the
      // sleep and fires the timer at once.
      queued_.wait_for(lock, std::chrono::milliseconds(wait));
    }
  }
}

bool MessageLoop::RunUntil(const std::function<bool()>& done, std::int64_t limitMs) {
  const std::int64_t end = NowMs() + limitMs;
  while (!done()) {
    if (NowMs() >= end) return false;
    if (ProcessPending()) continue;
    std::unique_lock lock(mutex_);
    // The short sleep is there because done may turn true without any message arriving.
    if (queue_.empty()) queued_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

void MessageLoop::Quit(int code) {
  std::deque<std::shared_ptr<Pending>> dropped;
  {
    std::lock_guard lock(mutex_);
    // The first code wins: Quit(1) followed by Quit(0) leaves 1.
    if (!quit_) exitCode_ = code;
    quit_ = true;
    // Taken out undelivered; the senders are then released without the loop's mutex held.
    dropped.swap(queue_);
  }
  for (auto& pending : dropped) {
    if (pending->synchronous) pending->MarkDone();
  }
  queued_.notify_all();
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

int MessageLoop::ExitCode() const {
  std::lock_guard lock(mutex_);
  return exitCode_;
}

bool MessageLoop::HasQuit() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void SendTo(WindowHandle window, Message message) {
  // An empty handle drops the message silently.
  if (window) window.loop->Send(window.target, std::move(message));
}

void PostTo(WindowHandle window, Message message) {
  if (window) window.loop->Post(window.target, std::move(message));
}

}  // namespace tarnvik
