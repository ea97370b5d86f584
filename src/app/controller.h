#pragma once
// The controller of the agent (the main window's logic, without its widgets): it owns the
// configuration, the stop flag, the event log and the connections; it decides when a run
// begins (Start, the period timer 78, the timetable timer 79 re-armed every minute by 80),
// whether a connection is dialed first and dropped afterwards, what a broken link during a
// run or while idle leads to, and when the process ends. Its state is one value of State,
// entered in one place (Enter), which is also the only place where its timers are armed or
// killed. What the user sees of the runs is RunStatus's. Everything here runs on the loop's
// thread; the Qt window and the headless mode both drive it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/event_log.h"
#include "app/main_view.h"
#include "app/fleet_status.h"
#include "app/run_status.h"
#include "common/messages.h"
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

// Where the controller stands. A run counts from its dial (or its launch) to the end of its
// worker; Stop and a link found down during a run set the stop flag without a state of their
// own: the run then ends as it ends.
enum class ControllerState {
  Paused,         // Stop was pressed, or Started is clear: no schedule
  Idle,           // the schedule is armed (or there is none), no run
  WatchDialing,   // idle, redialing a link the supervision found down
  DialingForRun,  // the dial before a run
  Running,        // the run's worker is at work
  RepairDialing,  // a task's network failure stopped the run: hang-up and redial
  ResumePending,  // the repair's dial is up; the stopped run's worker has yet to end
  Exiting,        // the exit sequence waits for the workers
};
std::string_view StateName(ControllerState state);

class CMainDlg : public MessageTarget {
 public:
  using State = ControllerState;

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
  State CurrentState() const { return state_; }
  const std::vector<TaskRow>& TaskRows() const { return status_.Rows(); }
  const std::string& Caption() const { return status_.Caption(); }
  // A run is in progress, from its dial (or launch) to its worker's end.
  bool Running() const;
  bool Dialing() const { return state_ == State::DialingForRun; }
  bool RepairRedial() const { return state_ == State::RepairDialing; }
  bool WatchRedial() const { return state_ == State::WatchDialing; }
  bool Exiting() const { return state_ == State::Exiting; }
  // True when every task reported so far finished with outcome 0.
  bool AllSucceeded() const { return allSucceeded_; }

  std::string IdleCaption() const { return status_.IdleCaption(); }
  std::string SyncingCaption() const { return status_.SyncingCaption(); }
  std::string PausedCaption() const { return status_.PausedCaption(); }

  // Cleared for a start with --Restart: no update task and no urgent update then.
  bool normalStart = true;
  // The program's own arguments: the updater starts the new program with them.
  std::vector<std::string> programArgs;

  // Executors given to every run (tests replace them), and the launcher of a run.
  Executors executors;
  RunLauncher runTasks;
  // Where the outcome of every task and run is recorded for monitoring; none when null.
  FleetStatus* fleetStatus = nullptr;
  // Each change of state, for a debugging trace (none by default).
  std::function<void(const std::string& line)> trace;

 private:
  // What a change of state does to the timers.
  enum class Timers {
    Keep,
    Schedule,  // the schedule armed afresh: the period restarts, the next time is computed
    NextTime,  // the timetable's next time computed again
    Off,       // the schedule's timers killed
    Grace,     // the schedule's timers killed, the exit's grace armed
  };
  void Enter(State next, Timers timers = Timers::Keep);
  void ApplyTimers(Timers timers);
  void ArmTimetable();

  void SetCaption(const std::string& caption) { status_.SetCaption(caption); }
  void OnTaskStarted(const TaskStarted& report);
  void OnTaskFinished(const TaskFinished& report);
  void OnRunFinished();
  void OnDialFinished(bool connected);
  void OnLinkFailed();
  void OnLinkDown();
  void OnDialProgress(std::int64_t state, std::int64_t error, const std::string& detail);
  // A run begins: the dial first when configured, else the tasks; true when they started.
  bool BeginDialOrRun(bool once);

  void BeginRun();
  void EndRun();
  // Paused or idle, by the schedule as the user left it.
  State RestState() const { return config_.started ? State::Idle : State::Paused; }
  void BusyButtons();
  void IdleButtons();
  void LaunchFresh();
  bool Launch();
  void Resume();
  void HangUpAll();
  void Dial();
  void StartDial(int attempts);
  void EndOnceRun();
  void EndOnce();
  // The update steps of the start-up: false when an urgent update took over (the exit follows).
  bool PrepareUpdates();
  void HandOver();
  void FinishExit();
  // The commands an exit under way has made meaningless are dropped; reports are served.
  static bool TakenWhileExiting(const Message& message);
  void Handle(const Message& message);
  // A run, or a dial of any kind, is under way.
  bool Busy() const { return Running() || runnerActive_ || dialUnderWay_; }

  MessageLoop& loop_;
  IMainView& view_;
  std::string programFolder_;
  std::function<LocalTime()> clock_;
  TargetId id_;
  Configuration config_;
  StopFlag stop_{0};
  CEventLog log_;
  RunStatus status_;
  Registry& registry_;
  std::shared_ptr<RasService> ras_;
  CConnections connections_;
  State state_ = State::Idle;
  bool once_ = false;
  // Facts about the workers and the user the state does not hold: the user pressed Stop
  // since the run began (the stop flag is also set by a repair and a link found down); the
  // run's worker has yet to report its end (a repair's dial can end before or after it); a
  // dial has yet to report its end (a supervision redial goes on beside a run that began
  // without a dial of its own).
  bool userStop_ = false;
  bool runnerActive_ = false;
  bool dialUnderWay_ = false;
  bool exitAfterRun_ = false;
  bool reloadPending_ = false;
  // The one-shot run has reached its end (whatever its outcome).
  bool onceRunEnded_ = false;
  bool allSucceeded_ = true;
  // The running task's source was not there when it began: its failure is nothing to send.
  bool sourceAbsent_ = false;
};

}  // namespace tarnvik
