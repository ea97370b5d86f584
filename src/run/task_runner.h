#pragma once
// A run: every task of a copy of the list, once, in order, on a worker thread, each step
// reported to the window. The list in the main window is never touched by a run.
#include <memory>

#include "model/task_list.h"
#include "run/executors.h"

namespace tarnvik {

struct CTaskRunner {
  CTaskList tasks;
  WindowHandle window;
  StopFlag* stop = nullptr;
  Executors executors;
  NetLimits limits;
  std::function<LocalTime()> clock = LocalNow;
  TlsTrust trust;
  int rateLimitKiB = 0;  // the cap of what crosses the link (RateLimit)
};

// Starts a run on its own thread and returns at once; false when the thread cannot start.
bool RunTasks(const CTaskList& tasks, StopFlag* stop, WindowHandle window, Executors executors = DefaultExecutors(),
              TlsTrust trust = {}, int rateLimitKiB = 0);
// The run itself, on the calling thread.
void RunnerThread(std::unique_ptr<CTaskRunner> runner);

}  // namespace tarnvik
