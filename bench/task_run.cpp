// One run of many tasks through the runner and the controller's report handling, on one
// thread (a report sent from the loop's own thread is a direct call), with an executor that
// does nothing: the cost of the bookkeeping alone. Prints the time per task at two sizes;
// a linear run keeps the ratio of those near 1. Usage: task_run [SMALL] [LARGE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/controller.h"
#include "run/task_runner.h"

namespace {

using namespace tarnvik;

struct NullView : IMainView {
  void SetCaption(const std::string&) override {}
  void ResetTaskRows(const std::vector<TaskRow>&) override {}
  void UpdateTaskRow(std::size_t, const TaskRow&) override {}
  void SetProgress(int) override {}
  void AddEventRow(const LogRow&) override {}
  void RemoveFirstEventRow() override {}
};

double SecondsForRun(std::size_t count) {
  char folder[] = "/tmp/tarnvik-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::exit(2);
  MessageLoop loop;
  NullView view;
  CMainDlg dlg(loop, view, folder);
  for (std::size_t i = 0; i < count; ++i) {
    CTask task;
    task.Type = TASK_FILE_FILE;
    task.Name = "task " + std::to_string(i);
    task.From = "file:/in/" + std::to_string(i) + ".csv";
    task.To = "file:/out/" + std::to_string(i) + ".csv";
    dlg.Config().tasks.AddAlways(task);  // loading is measured elsewhere
  }
  StopFlag stop{0};
  auto runner = std::make_unique<CTaskRunner>();
  runner->tasks = dlg.Config().tasks;
  runner->window = dlg.Window();
  runner->stop = &stop;
  runner->executors.copyLocal = [](const TransferRequest&, const RunContext&) { return Outcome::Done; };
  const auto start = std::chrono::steady_clock::now();
  RunnerThread(std::move(runner));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!dlg.AllSucceeded() || dlg.TaskRows().size() != count || dlg.TaskRows().back().info != "Без ошибок") {
    std::fprintf(stderr, "the run did not finish every task\n");
    std::exit(1);
  }
  ::rmdir(folder);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const std::size_t large = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  const double a = SecondsForRun(small);
  const double b = SecondsForRun(large);
  std::printf("tasks %zu: %.3f s (%.2f us a task)\n", small, a, a / static_cast<double>(small) * 1e6);
  std::printf("tasks %zu: %.3f s (%.2f us a task)\n", large, b, b / static_cast<double>(large) * 1e6);
  std::printf("time per task, %zu against %zu: %.2f (1 is linear)\n", large, small,
              (b / static_cast<double>(large)) / (a / static_cast<double>(small)));
  return 0;
}
