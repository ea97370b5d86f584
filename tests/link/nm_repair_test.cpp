#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/controller.h"
#include "app/recording_view.h"
#include "platform/nm_ras.h"
#include "run/reports.h"
#include "support/nm_bus.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// The controller over NetworkManager: the link the run dialled drops in the middle of the
// run's task, the repair hangs up, dials again and starts the run again, unchanged from what
// a broken transfer sets off.
TEST(NmRepair, ALinkThatDropsDuringARunIsRedialledAndTheRunStartsAgain) {
  test::NmMockBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no private bus with the NetworkManager mock: " << bus.why();
  ASSERT_TRUE(bus.AddDialup("GSM", "gsm", "connect 20"));
  test::TempDir dir;
  Registry registry{dir / "registry/"};
  MessageLoop loop;
  test::RecordingView view;
  CMainDlg dlg(loop, view, dir.path(), LocalNow, MakeNetworkManagerRas(bus.address()), &registry);
  CSettings& s = dlg.Config().settings;
  s.SyncType = SYNC_PERIODIC;
  s.Period = 30;
  s.MakeConnect = 1;
  s.Repair = 1;
  s.Attempts = 1;
  CTask task;
  task.Name = "T1";
  dlg.Config().tasks.Add(task);

  std::atomic<int> launches{0}, ended{0};
  std::vector<std::thread> runs;
  dlg.runTasks = [&](const CTaskList&, StopFlag* stop, WindowHandle window) {
    const int run = ++launches;
    runs.emplace_back([&, stop, window, run] {
      SendEvent(window, TasksWaiting{});
      SendEvent(window, TaskStarted{"T1"});
      int outcome = OUTCOME_SUCCESS;
      if (run == 1) {
        // The drop comes while the task is in progress; the task ends when it sees the stop.
        bus.DropLink("GSM");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stop->load() != 1 && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        outcome = stop->load() == 1 ? OUTCOME_STOPPED : OUTCOME_FAILED;
      }
      SendEvent(window, TaskFinished{"T1", outcome});
      SendEvent(window, RunFinished{});
      ++ended;
    });
    return true;
  };
  dlg.Start();
  EXPECT_TRUE(loop.RunUntil([&] { return ended == 2 && !dlg.Running(); }, 20000));
  loop.RunUntil([&] { return ended == launches; }, 10000);
  for (auto& t : runs) t.join();

  EXPECT_EQ(launches, 2);
  EXPECT_EQ(bus.CallCount("ActivateConnection"), 2);
  std::vector<std::string> log;
  for (const auto& row : view.eventRows) log.push_back(row.text);
  // In this order, with other lines between them (the stopped task ends while the redial runs).
  const std::vector<std::string> expected = {"T1: Начата обработка задания", "Соединение разорвано",
                                             "Разрыв соединений начат",      "Установка соединения начата",
                                             "Соединение установлено",       "T1: Начата обработка задания",
                                             "T1: Задание успешно выполнено"};
  auto next = log.begin();
  for (const auto& line : expected) {
    next = std::find(next, log.end(), line);
    ASSERT_NE(next, log.end()) << line << " missing or out of order";
    ++next;
  }
  EXPECT_NE(std::find(log.begin(), log.end(), "T1: Выполнение задания прервано"), log.end());
}

}  // namespace
}  // namespace tarnvik
