#pragma once
// Detached worker threads, counted, so the exit sequence can give running ones a moment
// to notice the stop request without joining them.
#include <cstdint>
#include <functional>

namespace tarnvik {

// False when the thread could not be started; the function is then not run.
bool StartWorker(std::function<void()> work);
int RunningWorkers();
// Waits until no worker runs or the limit passes; true when none runs.
bool WaitForWorkers(std::int64_t limitMs);

}  // namespace tarnvik
