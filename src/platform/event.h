#pragma once
// An auto-reset event: Set wakes one waiter (or the next one to wait) and resets itself.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnvik {

class AutoResetEvent {
 public:
  void Set();
  void Reset();
  // True when signalled within the limit (the signal is consumed); a negative limit waits for ever.
  bool Wait(std::int64_t limitMs);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace tarnvik
