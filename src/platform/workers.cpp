#include "platform/workers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnvik {

namespace {
std::mutex mutex;
std::condition_variable ended;
int running = 0;
}  // namespace

bool StartWorker(std::function<void()> work) {
  {
    std::lock_guard lock(mutex);
    ++running;
  }
  try {
    std::thread([work = std::move(work)] {
      work();
      {
        std::lock_guard lock(mutex);
        --running;
      }
      ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex);
    --running;
    return false;
  }
  return true;
}

int RunningWorkers() {
  std::lock_guard lock(mutex);
  return running;
}

bool WaitForWorkers(std::int64_t limitMs) {
  std::unique_lock lock(mutex);
  return ended.wait_for(lock, std::chrono::milliseconds(limitMs), [] { return running == 0; });
}

}  // namespace tarnvik
