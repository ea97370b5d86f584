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
// Calls done once no worker runs: at once when none does, else on the thread of the last
// one to end. One call is kept at a time; a later one (or nullptr) replaces it.
void WhenNoWorkers(std::function<void()> done);

}  // namespace tarnvik
