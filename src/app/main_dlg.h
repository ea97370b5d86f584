#pragma once
// The main window without its widgets, and the controller of the agent: it owns the
// configuration, the stop flag, the event log and the connections; it decides when a run
// begins (Start, the period timer 78, the timetable timer 79 re-armed every minute by 80),
// whether a connection is dialed first and dropped afterwards, what a broken link during a
// run or while idle leads to, and it turns the workers' reports into log lines, task-state
// rows, captions and button states. Everything here runs on the loop's thread; the Qt
// window and the headless mode both drive it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/event_log.h"
#include "app/main_view.h"
#include "config/settings_store.h"
#include "link/connections.h"
#include "platform/message_loop.h"
#include "run/executors.h"

namespace tarnvik {

constexpr unsigned PeriodTimer = 78;
constexpr unsigned TimetableTimer = 79;
constexpr unsigned ResyncTimer = 80;
// The end of the exit's grace for running workers.
constexpr unsigned ExitGraceTimer = 81;
constexpr std::int64_t kResyncMs = 60000;
constexpr std::int64_t kExitGraceMs = 2000;

// Starts a run of the task list; false when it could not start.
using RunLauncher = std::function<bool(const CTaskList& tasks, StopFlag* stop, WindowHandle window)>;

class CMainDlg : public MessageTarget {
 public:
  // ras: the dial service (default: the simulated phonebook); registry: default the process's.
  CMainDlg(MessageLoop& loop, IMainView& view, std::string programFolder,
           std::function<LocalTime()> clock = LocalNow, std::shared_ptr<RasService> ras = nullptr,
           Registry* registry = nullptr);
  ~CMainDlg() override;
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  // Loads the configuration and queues the rest of the start-up: the log file and the link
  // check when switched on, then Start when Started is set (else the paused caption).
  void StartUp();
  // The one-shot start-up: the configuration and the log, no schedule.
  void StartUpOnce();
  // The read of Init.txt and the registry that both start-ups begin with, safe to call again
  // between runs (a reload; not while a run or a dial is in progress, whose worker reads the
  // task list). It replaces the settings, the timetable and the task list with what the files
  // say now (the update task put in again when updates are on), takes Init.txt's stamp anew
  // so the next save judges the file against this read, and posts the log switch as the new
  // settings say followed by the log lines on damaged hives and on what Init.txt did not
  // take (damage found later is logged as it is found). Timers, the link
  // check and the caption are the caller's. False when an urgent update takes over instead
  // (the hand-over is posted and the exit follows).
  bool LoadConfiguration();
  // One run of the task list now, dialing first when configured; the exit sequence follows.
  void RunOnceThenExit();
  // Requests the stop, saves, and quits the loop (0, or in the one-shot mode 1 unless every
  // task succeeded) once no worker runs, or when the 2 s grace for them has passed. The loop
  // goes on serving the workers' reports meanwhile, so a stopped run ends as a Stop ends it.
  void ExitSequence();
  // Reads Init.txt and the registry again; while a run or a dial is under way, once it ends.
  void Reload();
  // The Save button: the settings, the timetable and the task list go to the stores.
  // Init.txt is rewritten only where that loses nothing (SaveSettings); a kept file is logged.
  bool SaveAll();

  // The controller's operations, as the buttons, the timers and the reports reach them.
  void Start();
  void Stop();
  void OnTimer(unsigned id);

  void OnMessage(const Message& message) override;

  WindowHandle Window() { return {&loop_, id_}; }
  Configuration& Config() { return config_; }
  CEventLog& Log() { return log_; }
  StopFlag& GetStopFlag() { return stop_; }
  CConnections& Connections() { return connections_; }
  const std::vector<TaskRow>& TaskRows() const { return rows_; }
  const std::string& Caption() const { return caption_; }
  bool Running() const { return running_; }
  bool Dialing() const { return dialing_; }
  bool RepairRedial() const { return repairRedial_; }
  bool WatchRedial() const { return watchRedial_; }
  bool Exiting() const { return exiting_; }
  // True when every task reported so far finished with outcome 0.
  bool AllSucceeded() const { return allSucceeded_; }

  std::string IdleCaption() const { return captionBase_ + ": Работает"; }
  std::string SyncingCaption() const { return captionBase_ + ": Синхронизация"; }
  std::string PausedCaption() const { return captionBase_ + ": Приостановлен"; }

  // Cleared for a start with --Restart: no update task and no urgent update then.
  bool normalStart = true;
  // The program's own arguments: the updater starts the new program with them.
  std::vector<std::string> programArgs;

  // Executors given to every run (tests replace them), and the launcher of a run.
  Executors executors;
  RunLauncher runTasks;

 private:
  void SetCaption(const std::string& caption);
  TaskRow* RowOf(const std::string& name, std::size_t& index);
  void OnTaskStarted(const std::string& name);
  void OnTaskFinished(const std::string& name, std::int64_t outcome);
  void OnTasksWaiting();
  void OnRunFinished();
  void OnDialFinished(bool connected);
  void OnLinkFailed();
  void OnLinkDown();
  void OnDialProgress(std::int64_t state, std::int64_t error, const std::string& detail);
  void RunOnce();
  // A run begins: the dial first when configured, else the tasks; true when they started.
  bool BeginDialOrRun(bool once);

  void BeginRun();
  void EndRun();
  void BusyButtons();
  void IdleButtons();
  void LaunchFresh();
  bool Launch();
  void ArmTimetable();
  void ReArmTimetable();
  void SetPeriodTimer();
  void KillAllTimers();
  void Resume();
  void HangUpAll();
  void Dial();
  void EndOnceRun();
  // The update steps of the start-up: false when an urgent update took over (the exit follows).
  bool PrepareUpdates();
  void HandOver();
  void FinishExit();
  void EndOnce();
  // The commands an exit under way has made meaningless are dropped; reports are served.
  static bool TakenWhileExiting(const Message& message);
  void Handle(const Message& message);
  // Arms the schedule's timers for the settings as they are now, without starting a run.
  void ArmSchedule();
  // A run, a dial of its own or a supervision redial is under way.
  bool Busy() const { return running_ || dialing_ || repairRedial_ || watchRedial_ || runnerActive_; }

  MessageLoop& loop_;
  IMainView& view_;
  std::string programFolder_;
  std::function<LocalTime()> clock_;
  TargetId id_;
  Configuration config_;
  StopFlag stop_{0};
  CEventLog log_;
  Registry& registry_;
  std::shared_ptr<RasService> ras_;
  CConnections connections_;
  std::vector<TaskRow> rows_;
  std::unordered_map<std::string, std::size_t> rowIndex_;  // a report finds its row at once
  std::string captionBase_;
  std::string caption_;
  bool running_ = false;
  bool dialing_ = false;
  bool repairRedial_ = false;
  bool watchRedial_ = false;
  // The user pressed Stop since the run began (StopFlag is also set by a repair).
  bool userStop_ = false;
  // A run's worker has not yet reported its end; a repair waits for it before resuming.
  bool runnerActive_ = false;
  bool resumePending_ = false;
  bool once_ = false;
  bool exitAfterRun_ = false;
  bool exiting_ = false;
  bool reloadPending_ = false;
  // The one-shot run has reached its end (whatever its outcome).
  bool onceRunEnded_ = false;
  bool allSucceeded_ = true;
};

}  // namespace tarnvik
