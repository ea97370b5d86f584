/*
 * Drives the dialog controller through periodic and timetable starts, dials, repairs, stops,
 * reloads and the exit, and checks what it tells its view and which timers it arms. One simulated
 * clock feeds both the message loop and the local time, so hours of schedule pass by calls to
 * Advance. Runs go to a scripted runner whose worker thread sends task events back to the dialog's
 * window, and dials go to a simulated service read from a phonebook file. A test that acts in the
 * middle of a run calls Hold before the start, acts, calls Release, and then pumps the loop with
 * Settle before it reads the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/controller.h"
#include "app/recording_view.h"
#include "app/schedule.h"
#include "platform/workers.h"
#include "run/reports.h"
#include "support/agent_home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// A run as the real runner reports it, scripted per task: "ok", "fail", or "link" (a failed
// network operation: WM_LINK_FAILED, then the outcome the stop flag decides). A run can be
// held before its first task so a test can act while it is in progress.
class ScriptedRunner {
 public:
  // A held worker would wait for ever, so the gate is opened first. The workers use this object's
  // mutex and script, hence the wait, bounded at 30 seconds, for the last one to count itself out.
  ~ScriptedRunner() {
    Release();
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(30), [&] { return active_ == 0; });
  }
  // A worker as the real runner's is, so the exit sees it running.
  bool Launch(const CTaskList& tasks, StopFlag* stop, WindowHandle window) {
    std::lock_guard lock(mutex_);
    // Both counts rise before the thread exists, so a test that reads them right after Start sees
    // the new run, and Active() cannot read 0 between the launch and the worker's first step.
    ++launches_;
    ++active_;
    // The task list is captured by value, so the run keeps its own copy whatever happens to the
    // configuration meanwhile. The stop flag is captured as a pointer, because a later Stop has to
    // reach the run.
    return StartWorker([this, tasks, stop, window] { Run(tasks, stop, window); });
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Opens the gate for held runs and for later ones too, until Hold is called again.
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  int Launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  int Active() {
    std::lock_guard lock(mutex_);
    return active_;
  }
  // Scripts apply to the runs counted from 1; run 0 means every run.
  void Script(const std::string& task, const std::string& what, int run = 0) { script_[{task, run}] = what; }

 private:
  // An entry for the exact run wins over one for run 0, and a task without either succeeds. After
  // Script("T2", "link", 1), T2 breaks the link in run 1 and succeeds in run 2. The map is read on
  // the worker without the mutex, so scripts have to be set before the run starts.
  std::string What(const std::string& task, int run) {
    if (auto it = script_.find({task, run}); it != script_.end()) return it->second;
    if (auto it = script_.find({task, 0}); it != script_.end()) return it->second;
    return "ok";
  }
  void Run(const CTaskList& tasks, StopFlag* stop, WindowHandle window) {
    int run;
    {
      std::unique_lock lock(mutex_);
      // The launch count read here serves as the run's number, 1 for the first launch, and selects
      // the script entries. It is read before the wait at the gate.
      run = launches_;
      cv_.wait(lock, [&] { return !held_; });
    }
    SendEvent(window, TasksWaiting{});
    for (std::size_t i = 0; i < tasks.Count(); ++i) {
      const std::string& name = tasks.At(i).Name;
      // A stop seen between tasks gives each remaining task a stopped report without a
      // TaskStarted. A run held and stopped before its first task therefore reports all three
      // tasks as stopped.
      if (stop->load() == 1) {
        SendEvent(window, TaskFinished{name, OUTCOME_STOPPED});
        continue;
      }
      SendEvent(window, TaskStarted{name});
      const std::string what = What(name, run);
      int outcome = what == "ok" ? OUTCOME_SUCCESS : OUTCOME_FAILED;
      if (what == "link") SendEvent(window, LinkFailed{});
      // The flag is read again because handling LinkFailed may have set it. With Repair on, T2
      // scripted as "link" thus ends as stopped, and T3 is then stopped at the top of the loop; if
      // the flag stays clear, T2 ends as failed.
      if (outcome != OUTCOME_SUCCESS && stop->load() == 1) outcome = OUTCOME_STOPPED;
      SendEvent(window, TaskFinished{name, outcome});
    }
    // Sent before the count goes down, so once Active() is 0 the run has no report left to send.
    SendEvent(window, RunFinished{});
    std::lock_guard lock(mutex_);
    --active_;
    // Under the lock: once the count is seen at 0 this thread no longer touches the runner.
    ended_.notify_all();
  }

  std::mutex mutex_;
  // Wakes runs waiting at the gate; ended_ is separate and wakes the destructor.
  std::condition_variable cv_;
  std::condition_variable ended_;
  std::map<std::pair<std::string, int>, std::string> script_;
  int launches_ = 0;
  int active_ = 0;
  bool held_ = false;
};

// Fixture holding a dialog wired to the simulated clock, a recording view and the scripted runner.
// Tests without dialing use dlg; those that dial take a second dialog from WithPhonebook, which
// shares the loop, view, registry and runner with the first.
class Controller : public ::testing::Test {
 protected:
  // The day starts at 10:00:00 on 3 November 2008; the loop's timers and the local time
  // both follow the test's clock.
  Controller()
      : loop([this] { return nowMs.load(); }),
        dlg(loop, view, dir.path(), [this] { return Now(); }, MakeSimulatedRas(dir / "no-phonebook.txt"), &registry) {}

  void SetUp() override {
    // Swaps the real runner for the scripted one, so no test here transfers files. WithPhonebook
    // copies this function, which is why launches of both dialogs add up in one counter.
    dlg.runTasks = [this](const CTaskList& t, StopFlag* s, WindowHandle w) { return runner.Launch(t, s, w); };
    CSettings& s = dlg.Config().settings;
    s.Period = 30;
    s.WatchPeriod = 15;
    s.SyncType = SYNC_PERIODIC;
    s.Attempts = 1;
    s.LogMaxSize = 0.5;
    for (const char* n : {"T1", "T2", "T3"}) {
      CTask t;
      t.Name = n;
      dlg.Config().tasks.Add(t);
    }
  }
  void TearDown() override {
    // A test that ended early may leave a run held. It is released and its reports are pumped
    // here, while the dialogs that receive them still exist.
    runner.Release();
    loop.RunUntil([&] { return runner.Active() == 0 && !dlg.Connections().DialThreadRunning(); }, 30000);
  }

  // Adds the elapsed clock to the starting second and splits the sum. From 19:59:30, which is
  // second 71970, 30000 ms give 72000, so 20:00:00. Second 86400 gives 4 November. The month is
  // fixed, so dates hold for 27 days ahead, up to the 30th.
  LocalTime Now() const {
    const std::int64_t s = startSecond + nowMs.load() / 1000;
    return {2008, 11, 3 + static_cast<int>(s / 86400), static_cast<int>(s / 3600 % 24), static_cast<int>(s / 60 % 60),
            static_cast<int>(s % 60)};
  }
  // Sets the time of day at which the clock reads 0. It belongs before Start, since timetable
  // delays are worked out from the local time.
  void StartAt(int hour, int minute, int second) {
    startSecond = hour * 3600 + minute * 60 + second;
  }
  // Moves the clock on and lets every due timer fire.
  void Advance(std::int64_t ms) {
    // The clock jumps in a single step and the pending work runs afterwards. A test that needs
    // timers to fire at moments in between has to advance in smaller steps.
    nowMs += ms;
    loop.ProcessPending();
  }
  void Phonebook(const std::string& lines) {
    test::WriteFile(dir / "phonebook.txt", lines);
    ras = MakeSimulatedRas(dir / "phonebook.txt");
  }
  // The dialog with its dial service over the phonebook written by Phonebook().
  CMainDlg& WithPhonebook(const std::string& lines) {
    Phonebook(lines);
    // A second call destroys the dialog of the first, so the earlier reference must no longer be
    // used, and its run and dial should have been settled before.
    dialDlg = std::make_unique<CMainDlg>(loop, view, dir.path(), [this] { return Now(); }, ras, &registry);
    // Takes over the settings and three tasks made by SetUp. Changes a test makes to the returned
    // dialog's configuration afterwards do not reach dlg.
    dialDlg->Config() = dlg.Config();
    dialDlg->runTasks = dlg.runTasks;
    dialDlg->Connections().limits.dialWaitMs = 2000;
    dialDlg->Connections().powerUp = [] {};
    return *dialDlg;
  }
  // Pumps until no run and no dial is under way.
  void Settle(CMainDlg& d) {
    // A fatal assertion leaves only this function, so after a timeout the calling test goes on
    // with its own checks. All three conditions count: the worker, the dial thread and the
    // dialog's own state end at different moments.
    ASSERT_TRUE(loop.RunUntil(
        [&] { return runner.Active() == 0 && !d.Connections().DialThreadRunning() && !d.Running(); }, 20000));
    loop.ProcessPending();
  }
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    // Each row becomes a letter and its text, with error taking precedence over warning. The list
    // is rebuilt from the view on each call, so an index holds only until rows are cleared.
    for (const auto& r : view.eventRows) out.push_back((r.error ? "E " : r.warning ? "W " : "I ") + r.text);
    return out;
  }
  bool Logged(const std::string& line) const {
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // A line that is absent gives SIZE_MAX, which is above every real index, so order checks have to
  // keep that in mind. The from argument skips earlier occurrences, as when T1 starts a second
  // time after a redial.
  std::size_t IndexOf(const std::string& line, std::size_t from = 0) const {
    const auto log = Log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i] == line) return i;
    }
    return SIZE_MAX;
  }
  bool HasTimer(CMainDlg& d, unsigned id) { return loop.HasTimer(d.Window().target, id); }

  // The order of these members matters. The dialogs are built from the directory, registry, loop
  // and view declared above them, and members are destroyed in reverse, so the dialogs go before
  // the runner and the loop they use.
  test::TempDir dir;
  Registry registry{dir / "registry/"};
  std::atomic<std::int64_t> nowMs{0};
  std::int64_t startSecond = 10 * 3600;
  MessageLoop loop;
  test::RecordingView view;
  ScriptedRunner runner;
  CMainDlg dlg;
  std::shared_ptr<RasService> ras;
  std::unique_ptr<CMainDlg> dialDlg;
};

TEST(NextTimetableTime, PicksTheNextEntryOfTheDay) {
  auto table = [](std::initializer_list<TimetableEntry> entries) {
    CTimetable t;
    for (const auto& e : entries) t.Append(e);
    return t;
  };
  // Each row holds a time of day and the entry and delay expected from it. At 13:00 with 12:00 and
  // 8:30 nothing is left today, so the earliest entry, 8:30, comes next: 11 hours to midnight plus
  // 8.5 make 19.5 hours, whatever the order of the entries. Minute 60 is accepted as the next full
  // hour, so 9:60 is 30 minutes away at 9:30.
  const struct {
    CTimetable timetable;
    int hour, minute, second;
    std::optional<TimetableEntry> next;
    std::int64_t delayMs;
  } cases[] = {
      {table({{12, 0}, {8, 30}}), 10, 0, 0, TimetableEntry{12, 0}, 2 * 3600 * 1000},
      {table({{12, 0}, {8, 30}}), 13, 0, 0, TimetableEntry{8, 30}, (19 * 3600 + 30 * 60) * 1000LL},
      {table({{8, 30}, {12, 0}}), 13, 0, 0, TimetableEntry{8, 30}, (19 * 3600 + 30 * 60) * 1000LL},
      {table({{8, 0}, {20, 0}}), 19, 59, 30, TimetableEntry{20, 0}, 30 * 1000},
      {table({{10, 0}}), 10, 0, 15, TimetableEntry{10, 0}, 86400 * 1000LL - 15000},
      {table({{10, 0}, {10, 30}}), 10, 0, 0, TimetableEntry{10, 30}, 30 * 60 * 1000},
      {table({{9, 60}}), 9, 30, 0, TimetableEntry{9, 60}, 30 * 60 * 1000},
      // Across midnight: 23:60 is the midnight that follows, a day away once it has come.
      {table({{12, 0}, {0, 0}}), 23, 59, 30, TimetableEntry{0, 0}, 30 * 1000},
      {table({{12, 0}, {23, 60}}), 23, 59, 30, TimetableEntry{23, 60}, 30 * 1000},
      {table({{23, 60}}), 0, 0, 0, TimetableEntry{23, 60}, 86400 * 1000LL},
      {table({}), 10, 0, 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The choice takes no seconds, and an entry of the current minute counts as past: at 10:00:00
    // the entry 10:00 gives way to 10:30. An entry that has just fired is therefore not picked
    // again within its own minute.
    const auto next = NextTimetableTime(c.timetable, c.hour, c.minute);
    ASSERT_EQ(next.has_value(), c.next.has_value());
    if (!next) continue;
    EXPECT_EQ(*next, *c.next) << c.hour << ":" << c.minute;
    EXPECT_EQ(TimetableDelayMs(*next, c.hour, c.minute, c.second), c.delayMs) << c.hour << ":" << c.minute;
  }
}

TEST_F(Controller, PeriodicRunsAtStartAndEveryPeriodAndATickDuringARunIsSkipped) {
  runner.Hold();
  dlg.Start();
  EXPECT_EQ(runner.Launches(), 1);
  EXPECT_TRUE(dlg.Running());
  EXPECT_EQ(view.caption, dlg.SyncingCaption());
  EXPECT_TRUE(view.stopEnabled);
  EXPECT_FALSE(view.startEnabled);
  EXPECT_TRUE(HasTimer(dlg, PeriodTimer));
  EXPECT_FALSE(HasTimer(dlg, TimetableTimer));
  EXPECT_FALSE(dlg.Connections().Idle().Get()) << "the link check stays quiet during a run";
  // Moves to 10:30 with the run still held, so that the tick falls inside it.
  Advance(30 * 60000);
  EXPECT_EQ(runner.Launches(), 1) << "a tick never starts a second run";
  runner.Release();
  Settle(dlg);
  EXPECT_EQ(view.caption, dlg.IdleCaption());
  EXPECT_FALSE(view.stopEnabled);
  EXPECT_TRUE(view.startEnabled);
  EXPECT_TRUE(dlg.Connections().Idle().Get());
  // The skipped tick does not shift the rhythm. The clock is now at 10:59, and the minute after it
  // reaches 11:00, two whole periods after the start.
  Advance(29 * 60000);
  EXPECT_EQ(runner.Launches(), 1);
  Advance(60000);
  EXPECT_EQ(runner.Launches(), 2);
  Settle(dlg);
}

TEST_F(Controller, TimetableRunsAtSecondZeroOfTheChosenMinuteAndIsReArmed) {
  StartAt(19, 59, 30);
  dlg.Config().settings.SyncType = SYNC_TIMETABLE;
  dlg.Config().timetable.Append({8, 0});
  dlg.Config().timetable.Append({20, 0});
  dlg.Start();
  EXPECT_EQ(runner.Launches(), 0);
  EXPECT_EQ(view.caption, dlg.IdleCaption());
  EXPECT_TRUE(HasTimer(dlg, TimetableTimer));
  EXPECT_TRUE(HasTimer(dlg, ResyncTimer));
  EXPECT_FALSE(HasTimer(dlg, PeriodTimer));
  // Stops at 19:59:59.999, one millisecond short of the entry, to show that the run does not come
  // early.
  Advance(29999);
  EXPECT_EQ(runner.Launches(), 0);
  Advance(1);
  EXPECT_EQ(runner.Launches(), 1) << "20:00:00";
  Settle(dlg);
  // Minute by minute up to 07:59 the next day, with the resync re-arming all along.
  for (int minute = 1; minute < 12 * 60; ++minute) Advance(60000);
  // The loop made 719 steps from 20:00, so the time is 07:59 and the next minute lands on the
  // 08:00 entry.
  EXPECT_EQ(Now().hour, 7);
  EXPECT_EQ(runner.Launches(), 1);
  Advance(60000);
  EXPECT_EQ(runner.Launches(), 2) << "08:00 the next day";
}

TEST_F(Controller, BothSchedulesRunAtOnceAndArmAllThreeTimers) {
  dlg.Config().settings.SyncType = SYNC_BOTH;
  dlg.Config().timetable.Append({12, 0});
  dlg.Start();
  EXPECT_EQ(runner.Launches(), 1);
  // A run has been launched, yet the caption is the idle one; a start with the periodic schedule
  // alone shows the syncing caption.
  EXPECT_EQ(view.caption, dlg.IdleCaption()) << "the idle caption right after Start";
  for (unsigned id : {PeriodTimer, TimetableTimer, ResyncTimer}) EXPECT_TRUE(HasTimer(dlg, id)) << id;
  Settle(dlg);
}

TEST_F(Controller, AnEmptyTimetableArmsNothingAndSyncTypeNoneDoesNothing) {
  dlg.Config().settings.SyncType = SYNC_TIMETABLE;
  dlg.Start();
  EXPECT_EQ(view.caption, dlg.IdleCaption());
  for (unsigned id : {PeriodTimer, TimetableTimer, ResyncTimer}) EXPECT_FALSE(HasTimer(dlg, id)) << id;
  // Cleared so that a Start that does nothing can be told from one that sets the idle caption
  // again.
  view.caption.clear();
  dlg.Config().settings.SyncType = SYNC_NONE;
  dlg.Start();
  EXPECT_EQ(runner.Launches(), 0);
  EXPECT_TRUE(view.caption.empty());
}

TEST_F(Controller, StopKillsTheTimersAndAbortsTheRemainingTasks) {
  runner.Hold();
  dlg.Start();
  dlg.OnMessage({WM_STOP_ALL, 0, 0, {}, {}});
  EXPECT_EQ(view.caption, dlg.PausedCaption());
  EXPECT_FALSE(view.stopEnabled);
  EXPECT_FALSE(view.startEnabled) << "Start comes back when the run has ended";
  EXPECT_FALSE(HasTimer(dlg, PeriodTimer));
  // A stop clears the started mark, whereas an exit leaves it set.
  EXPECT_EQ(dlg.Config().started, 0);
  runner.Release();
  Settle(dlg);
  EXPECT_TRUE(Logged("E T1: Выполнение задания прервано"));
  EXPECT_TRUE(Logged("E T3: Выполнение задания прервано"));
  EXPECT_EQ(view.caption, dlg.PausedCaption());
  EXPECT_TRUE(view.startEnabled);
}

TEST_F(Controller, StopWhileDialingCancelsTheDial) {
  CMainDlg& d = WithPhonebook("Dead = silent\n");
  d.Config().settings.MakeConnect = 1;
  // Long enough that the silent entry does not run into its time limit before the test has stopped
  // the dial.
  d.Connections().limits.dialWaitMs = 20000;
  d.Start();
  EXPECT_TRUE(d.Dialing());
  EXPECT_EQ(view.caption, d.SyncingCaption());
  // Waits for the first progress line, so Stop meets a dial that is really under way and not one
  // about to begin.
  ASSERT_TRUE(loop.RunUntil([&] { return Logged("I Открытие порта"); }, 5000));
  d.Stop();
  Settle(d);
  EXPECT_TRUE(Logged("E Установка соединения прервано"));
  EXPECT_EQ(runner.Launches(), 0);
  EXPECT_EQ(view.caption, d.PausedCaption());
  EXPECT_FALSE(d.Dialing());
  EXPECT_TRUE(view.startEnabled);
  EXPECT_FALSE(view.stopEnabled);
}

TEST_F(Controller, DialingFirstRunsAfterTheConnectionAndAFailedDialReturnsToArmed) {
  CMainDlg& d = WithPhonebook("GSM = connect 40\n");
  d.Config().settings.MakeConnect = 1;
  d.Start();
  Settle(d);
  EXPECT_EQ(runner.Launches(), 1);
  const std::size_t connected = IndexOf("I Установка соединения завершена: успешно");
  ASSERT_NE(connected, SIZE_MAX);
  EXPECT_LT(IndexOf("I Соединение установлено"), connected) << "the dial progress is logged";
  EXPECT_GT(IndexOf("I T1: Начата обработка задания"), connected);

  // Both dialogs write to the same view, so the rows of the successful dial must go before those
  // of the failed one are checked.
  view.eventRows.clear();
  CMainDlg& failing = WithPhonebook("Bad = fail 678 20\n");
  failing.Config().settings.MakeConnect = 1;
  failing.Start();
  Settle(failing);
  EXPECT_TRUE(Logged("E При установлении соединения произошла ошибка 678"));
  EXPECT_TRUE(Logged("E Установка соединения завершена: ошибка"));
  EXPECT_EQ(runner.Launches(), 1) << "no run after a failed dial";
  EXPECT_EQ(view.caption, failing.IdleCaption());
  EXPECT_TRUE(HasTimer(failing, PeriodTimer)) << "the next tick tries again";
}

TEST_F(Controller, MakeConnectWithNoAttemptsDoesNothing) {
  CMainDlg& d = WithPhonebook("GSM = connect 10\n");
  d.Config().settings.MakeConnect = 1;
  d.Config().settings.Attempts = 0;
  d.Start();
  EXPECT_EQ(view.caption, d.IdleCaption());
  EXPECT_FALSE(d.Running());
  EXPECT_FALSE(HasTimer(d, PeriodTimer));
  EXPECT_TRUE(view.eventRows.empty());
  // Called directly, since no timer is armed that could deliver the tick.
  d.OnTimer(PeriodTimer);
  EXPECT_FALSE(d.Running()) << "a tick ends the run it began at once";
  EXPECT_EQ(runner.Launches(), 0);
}

TEST_F(Controller, ALinkFailureMidRunHangsUpRedialsAndRunsAgainFromTheFirstTask) {
  CMainDlg& d = WithPhonebook("GSM = connect 30\n");
  d.Config().settings.Repair = 1;
  d.Config().settings.Attempts = 2;
  // Only the first run loses its link. The second gets the default outcome for T2 and can finish,
  // so one redial is enough.
  runner.Script("T2", "link", 1);
  d.Start();
  ASSERT_TRUE(loop.RunUntil([&] { return runner.Launches() == 2; }, 20000));
  Settle(d);
  const std::size_t aborted = IndexOf("E T3: Выполнение задания прервано");
  ASSERT_NE(aborted, SIZE_MAX) << "the rest of the run is aborted";
  EXPECT_NE(IndexOf("E T2: Выполнение задания прервано"), SIZE_MAX);
  const std::size_t hangUp = IndexOf("I Разрыв соединений начат");
  const std::size_t redialled = IndexOf("I Установка соединения завершена: успешно");
  // The redial is told as a warning, before the hang-up it begins with.
  const std::size_t told = IndexOf("W Соединение прервалось во время передачи и устанавливается заново");
  ASSERT_NE(told, SIZE_MAX);
  EXPECT_LT(told, hangUp);
  ASSERT_NE(hangUp, SIZE_MAX);
  ASSERT_NE(redialled, SIZE_MAX);
  EXPECT_LT(hangUp, redialled);
  // Searched from the redial onwards, because the first run logged the same line earlier.
  const std::size_t second = IndexOf("I T1: Начата обработка задания", redialled);
  ASSERT_NE(second, SIZE_MAX) << "the new run begins with the first task";
  EXPECT_LT(aborted, second);
  EXPECT_NE(IndexOf("I T3: Задание успешно выполнено", second), SIZE_MAX);
  EXPECT_EQ(runner.Launches(), 2);
  EXPECT_EQ(view.caption, d.IdleCaption());
  EXPECT_TRUE(view.startEnabled);
}

TEST_F(Controller, StopDuringARepairRedialCancelsItAndDoesNotResume) {
  CMainDlg& d = WithPhonebook("Dead = silent\n");
  d.Config().settings.Repair = 1;
  d.Config().settings.Attempts = 2;
  d.Connections().limits.dialWaitMs = 20000;
  runner.Script("T2", "link", 1);
  d.Start();
  // Both conditions are needed: the first shows that the dial belongs to a repair, the second that
  // it has begun.
  ASSERT_TRUE(loop.RunUntil([&] { return d.RepairRedial() && Logged("I Открытие порта"); }, 10000));
  d.Stop();
  Settle(d);
  EXPECT_TRUE(Logged("E Установка соединения прервано"));
  EXPECT_EQ(runner.Launches(), 1);
  EXPECT_FALSE(d.Running());
  EXPECT_EQ(view.caption, d.PausedCaption());
  EXPECT_TRUE(view.startEnabled);
}

TEST_F(Controller, MakeDisconnectHangsUpAfterEveryRun) {
  CMainDlg& d = WithPhonebook("Office = up\n");
  d.Config().settings.MakeDisconnect = 1;
  d.Start();
  Settle(d);
  const std::size_t last = IndexOf("I T3: Задание успешно выполнено");
  const std::size_t gone = IndexOf("I Соединение \"Office\" разорвано");
  ASSERT_NE(gone, SIZE_MAX);
  EXPECT_LT(last, gone);
  // The closing line follows directly, as the phonebook holds a single connection to hang up.
  EXPECT_EQ(IndexOf("I Разрыв соединений завершен"), gone + 1);
}

TEST_F(Controller, ALinkFoundDownWhileIdleIsRedialled) {
  CMainDlg& d = WithPhonebook("GSM = connect 20\n");
  d.Config().settings.WatchConnection = 1;
  d.Config().settings.WatchPeriod = 1;
  d.Connections().checkHost = "127.0.0.1";
  d.Connections().checkPort = std::to_string(test::FreePort());
  d.Connections().checkConnectMs = 2000;
  d.OnMessage({WM_LINK_WATCH, 1, 0, {}, {}});
  ASSERT_TRUE(loop.RunUntil([&] { return Logged("I Установка соединения завершена: успешно"); }, 20000));
  Settle(d);
  const auto log = Log();
  // The rows are read by index below, so a shorter log has to end the test here.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], "I Проверка наличия соединения с интернетом");
  EXPECT_EQ(log[1], "W Соединения с интернетом нет, оно устанавливается заново");
  EXPECT_EQ(log[2], "I Разрыв соединений начат");
  EXPECT_EQ(log[3], "I Разрыв соединений завершен");
  EXPECT_EQ(log[4], "I Установка соединения начата");
  EXPECT_FALSE(d.WatchRedial());
  EXPECT_EQ(runner.Launches(), 0) << "a supervision redial runs no tasks";
  // The dialog was not started, and the redial leaves the caption untouched.
  EXPECT_EQ(view.caption, "");
}

TEST_F(Controller, ARunDueDuringASupervisionRedialTakesThatDialOver) {
  CMainDlg& d = WithPhonebook("GSM = connect 200\n");
  d.Config().settings.WatchConnection = 1;
  d.Config().settings.MakeConnect = 1;
  d.OnMessage({WM_LINK_DOWN, 0, 0, {}, {}});
  ASSERT_TRUE(d.WatchRedial());
  d.OnTimer(PeriodTimer);
  EXPECT_TRUE(d.Dialing());
  EXPECT_FALSE(d.WatchRedial());
  Settle(d);
  const auto log = Log();
  // A single start line shows that the waiting run adopted the dial in progress instead of
  // beginning its own.
  EXPECT_EQ(std::count(log.begin(), log.end(), "I Установка соединения начата"), 1) << "one dial only";
  EXPECT_TRUE(Logged("I Установка соединения завершена: успешно"));
  EXPECT_EQ(runner.Launches(), 1) << "the run follows the connection";
}

TEST_F(Controller, ALinkDownDuringARunWithRepairStopsTheRun) {
  dlg.Config().settings.Repair = 1;
  runner.Hold();
  dlg.Start();
  dlg.OnMessage({WM_LINK_DOWN, 0, 0, {}, {}});
  // The link-down message only sets the stop flag here; the tasks are reported as stopped once the
  // run is released. Compare the link failure reported by the run itself, which leads to a redial.
  EXPECT_EQ(dlg.GetStopFlag().load(), 1);
  EXPECT_FALSE(view.stopEnabled);
  runner.Release();
  Settle(dlg);
  EXPECT_TRUE(Logged("E T1: Выполнение задания прервано"));
  EXPECT_FALSE(dlg.RepairRedial()) << "no redial is started here";
}

TEST_F(Controller, StartUpWithStartedClearShowsThePausedCaptionAndArmsNothing) {
  std::string options = test::InitOptions(0);
  // The 11 characters of "Started = 1" are overwritten in place. Should the text be missing from
  // the options, replace throws and the test fails instead of passing on unchanged settings.
  options.replace(options.find("Started = 1"), 11, "Started = 0");
  test::WriteFile(dir / "Init.txt", options + "[Tasks]\r\nType = 1\r\nName = \"A\"\r\nFrom = \"a\"\r\nTo = \"b\"\r\n-\r\n");
  dlg.StartUp();
  loop.ProcessPending();
  EXPECT_EQ(view.caption, dlg.PausedCaption());
  EXPECT_FALSE(view.stopEnabled);
  EXPECT_FALSE(HasTimer(dlg, PeriodTimer));
  EXPECT_EQ(runner.Launches(), 0);
  dlg.OnMessage({WM_APPLY_SCHEDULE, 0, 0, {}, {}});
  EXPECT_EQ(runner.Launches(), 1);
  Settle(dlg);
}

TEST_F(Controller, ADamagedHiveIsLogged) {
  std::filesystem::create_directories(dir / "registry");
  test::WriteFile(dir / "registry/HKLM.reg", "not a hive\n");
  dlg.StartUp();
  RegValue v;
  // The value read is not checked. The read is there to touch the damaged hive, and the pending
  // messages are then pumped so that the row reaches the view.
  registry.GetValue(HiveId::LocalMachine, "Comm\\Autoras", "RasEntry", v);
  loop.ProcessPending();
  EXPECT_TRUE(Logged("E Файл реестра " + dir.path() + "registry/HKLM.reg повреждён (строка 1) и сохранён как " +
                     dir.path() + "registry/HKLM.reg.bad"));
  Settle(dlg);
}

// The exit during a run: the run is stopped as by Stop, its reports are still served while the
// exit waits for its worker, nothing new begins, and the loop quits once the worker has ended.
TEST_F(Controller, AnExitDuringARunServesItsReportsAndQuitsWhenItsWorkerEnds) {
  runner.Hold();
  dlg.Start();
  dlg.ExitSequence();
  EXPECT_TRUE(dlg.Exiting());
  EXPECT_FALSE(loop.HasQuit()) << "the worker has not ended";
  EXPECT_FALSE(HasTimer(dlg, PeriodTimer));
  // These three would otherwise start the schedule, reload the settings and begin a run; the
  // checks below show that none of them took effect.
  dlg.OnMessage({WM_APPLY_SCHEDULE, 0, 0, {}, {}});
  dlg.OnMessage({WM_SERVICE_RELOAD, 0, 0, {}, {}});
  dlg.OnMessage({WM_TIMER, PeriodTimer, 0, {}, {}});
  runner.Release();
  ASSERT_TRUE(loop.RunUntil([&] { return loop.HasQuit(); }, 20000));
  EXPECT_EQ(runner.Launches(), 1) << "nothing begins during the exit";
  EXPECT_TRUE(Logged("E T1: Выполнение задания прервано"));
  EXPECT_TRUE(Logged("E T3: Выполнение задания прервано"));
  EXPECT_FALSE(Logged("I Настройки перечитаны из Init.txt и реестра"));
  EXPECT_EQ(dlg.Config().started, 1) << "an exit is not a Stop: the schedule stays started";
  EXPECT_EQ(loop.ExitCode(), 0);
}

// A reload asked during a run waits for its end; it neither starts a run nor drops the
// schedule, and the timers follow the settings read.
TEST_F(Controller, AReloadDuringARunWaitsForItsEndAndReArmsTheSchedule) {
  std::string options = test::InitOptions(0);
  options.replace(options.find("Period = 30"), 11, "Period = 45");
  test::WriteFile(dir / "Init.txt", options + "[Tasks]\r\nType = 1\r\nName = \"N1\"\r\nFrom = \"a\"\r\nTo = \"b\"\r\n"
                                         "Rewrite = 0\r\nCopy = 1\r\nMask = 0\r\n-\r\n");
  runner.Hold();
  dlg.Start();
  dlg.OnMessage({WM_SERVICE_RELOAD, 0, 0, {}, {}});
  EXPECT_EQ(dlg.Config().tasks.Count(), 3u) << "the run in progress keeps what it began with";
  EXPECT_FALSE(Logged("I Настройки перечитаны из Init.txt и реестра"));
  runner.Release();
  Settle(dlg);
  EXPECT_TRUE(Logged("I Настройки перечитаны из Init.txt и реестра"));
  ASSERT_EQ(dlg.Config().tasks.Count(), 1u);
  EXPECT_EQ(dlg.Config().tasks.At(0).Name, "N1");
  EXPECT_EQ(runner.Launches(), 1) << "a reload starts no run";
  EXPECT_EQ(dlg.Config().started, 1);
  // The clock has not moved since the start, so the new 45-minute period is counted from 10:00:
  // nothing happens after 44 minutes and a run begins with the next one.
  Advance(44 * 60000);
  EXPECT_EQ(runner.Launches(), 1);
  Advance(60000);
  EXPECT_EQ(runner.Launches(), 2) << "the period read is the one armed";
  Settle(dlg);

  // While paused a reload arms nothing.
  dlg.Stop();
  dlg.OnMessage({WM_SERVICE_RELOAD, 0, 0, {}, {}});
  EXPECT_FALSE(HasTimer(dlg, PeriodTimer));
  EXPECT_EQ(view.caption, dlg.PausedCaption());
}

// The state after one event, from each state a scenario reaches, beside the scenarios above
// that follow whole sequences. The dial service never answers, so a dial stays under way.
TEST_F(Controller, StateByEvent) {
  using S = ControllerState;
  const auto start = [](CMainDlg& d) { d.Start(); };
  const auto stop = [](CMainDlg& d) { d.Stop(); };
  // Sent as a message, so a tick can be tried in states where no period timer is armed.
  const auto tick = [](CMainDlg& d) { d.OnMessage({WM_TIMER, PeriodTimer, 0, {}, {}}); };
  const auto linkFailed = [](CMainDlg& d) { d.OnMessage({WM_LINK_FAILED, 0, 0, {}, {}}); };
  const auto linkDown = [](CMainDlg& d) { d.OnMessage({WM_LINK_DOWN, 0, 0, {}, {}}); };
  const auto exit = [](CMainDlg& d) { d.ExitSequence(); };
  const auto nothing = [](CMainDlg&) {};
  const auto dialFirst = [](CMainDlg& d) {
    d.Config().settings.MakeConnect = 1;
    d.Start();
  };
  const auto watchDial = [](CMainDlg& d) {
    d.Config().settings.WatchConnection = 1;
    d.OnMessage({WM_LINK_DOWN, 0, 0, {}, {}});
  };
  const auto paused = [](CMainDlg& d) { d.Stop(); };
  // Each row brings a fresh dialog into the before state with reach and then applies event. Some
  // functions serve as both: dialFirst reaches DialingForRun, and as an event it turns a watch
  // dial into the dial for a run.
  const struct {
    const char* name;
    std::function<void(CMainDlg&)> reach, event;
    S before, after;
  } cases[] = {
      {"idle, Start", nothing, start, S::Idle, S::Running},
      {"idle, tick", nothing, tick, S::Idle, S::Running},
      {"idle, Stop", nothing, stop, S::Idle, S::Paused},
      {"idle, link down without supervision", nothing, linkDown, S::Idle, S::Idle},
      {"idle, exit", nothing, exit, S::Idle, S::Exiting},
      {"paused, Start", paused, start, S::Paused, S::Running},
      {"running, tick", start, tick, S::Running, S::Running},
      {"running, Start", start, start, S::Running, S::Running},
      {"running, Stop: the run ends as it ends", start, stop, S::Running, S::Running},
      {"running, link failed", start, linkFailed, S::Running, S::RepairDialing},
      {"running, exit", start, exit, S::Running, S::Exiting},
      {"dialing for a run, Stop", dialFirst, stop, S::DialingForRun, S::DialingForRun},
      {"dialing for a run, tick", dialFirst, tick, S::DialingForRun, S::DialingForRun},
      {"watch dialing, Start takes the dial over", watchDial, dialFirst, S::WatchDialing, S::DialingForRun},
      {"watch dialing, Start without a dial: the redial goes on beside the run", watchDial, start, S::WatchDialing,
       S::Running},
      {"watch dialing, link down", watchDial, linkDown, S::WatchDialing, S::WatchDialing},
      {"repair dialing, link failed", [&](CMainDlg& d) { start(d); linkFailed(d); }, linkFailed, S::RepairDialing,
       S::RepairDialing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held before the state is reached, so a started run cannot finish between the two checks.
    // That is why Stop leaves a running dialog in Running here.
    runner.Hold();
    CMainDlg& d = WithPhonebook("Dead = silent\n");
    d.Connections().limits.dialWaitMs = 20000;
    // Without this a failed link would not lead from Running to RepairDialing.
    d.Config().settings.Repair = 1;
    c.reach(d);
    // The names are compared instead of the enum values, so a failure prints readable states.
    EXPECT_EQ(StateName(d.CurrentState()), StateName(c.before));
    c.event(d);
    EXPECT_EQ(StateName(d.CurrentState()), StateName(c.after));
    // Cancels a dial that would otherwise last up to its 20-second limit. An exiting dialog is
    // left alone.
    if (d.CurrentState() != S::Exiting) d.Stop();
    runner.Release();
    // The worker and the dial thread must have ended before the dialog is destroyed below, since
    // they report to it, and the next case needs the runner with no run left over.
    ASSERT_TRUE(loop.RunUntil([&] { return runner.Active() == 0 && !d.Connections().DialThreadRunning(); }, 20000));
    loop.ProcessPending();
    dialDlg.reset();
  }
}

}  // namespace
}  // namespace tarnvik
