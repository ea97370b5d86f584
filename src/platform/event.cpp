/*
 * A flag guarded by a mutex, with a condition variable for the waiters: Set raises it, a
 * successful Wait lowers it, and several Sets before one Wait count as one.
 */
#include "platform/event.h"

#include <chrono>

namespace tarnvik {

void AutoResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool AutoResetEvent::Wait(std::int64_t limitMs) {
  std::unique_lock lock(mutex_);
  if (limitMs < 0) {
    cv_.wait(lock, [&] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

}  // namespace tarnvik
