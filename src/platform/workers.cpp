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
std::function<void()> whenNone;
// Held while the last worker calls whenNone: once WhenNoWorkers(nullptr) has returned, no
// call is under way that could still reach what the caller is about to destroy.
std::mutex calling;

void EndOne() {
  std::lock_guard call(calling);
  std::function<void()> done;
  {
    std::lock_guard lock(mutex);
    if (--running == 0) done.swap(whenNone);
  }
  ended.notify_all();
  if (done) done();
}
}  // namespace

bool StartWorker(std::function<void()> work) {
  {
    std::lock_guard lock(mutex);
    ++running;
  }
  try {
    std::thread([work = std::move(work)] {
      work();
      EndOne();
    }).detach();
  } catch (const std::system_error&) {
    EndOne();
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

namespace tarnvik {

void WhenNoWorkers(std::function<void()> done) {
  {
    std::lock_guard call(calling);
    std::lock_guard lock(mutex);
    whenNone = nullptr;
    if (running > 0) {
      whenNone = std::move(done);
      return;
    }
  }
  if (done) done();
}

}  // namespace tarnvik
