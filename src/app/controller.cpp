#include "app/controller.h"

#include <algorithm>

#include "app/schedule.h"
#include "app/self_update.h"
#include "common/text_format.h"
#include "common/versions.h"
#include "platform/module.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/workers.h"
#include "run/task_runner.h"

namespace tarnvik {

namespace {
// Internal commands of the controller to itself, outside the report range.
constexpr unsigned WM_RUN_ONCE = WM_USER + 400;
constexpr unsigned WM_EXIT = WM_USER + 401;
constexpr unsigned WM_START_UP = WM_USER + 403;
constexpr unsigned WM_HAND_OVER = WM_USER + 404;
// The last worker has ended while the exit waited for it.
constexpr unsigned WM_WORKERS_ENDED = WM_USER + 406;
using RunOnceCommand = Notice<WM_RUN_ONCE>;
using OnceExitCommand = Notice<WM_EXIT>;
using StartUpCommand = Notice<WM_START_UP>;
using HandOverCommand = Notice<WM_HAND_OVER>;
using WorkersEnded = Notice<WM_WORKERS_ENDED>;

const char* const kUpdateRefused = "Обновление программы не установлено";
const char* const kReloaded = "Настройки перечитаны из Init.txt и реестра";
// The shortest timer interval, as the platform's timers round a smaller one up.
constexpr std::int64_t kMinTimerMs = 10;

const char* const kDialSucceeded = "Установка соединения завершена: успешно";
const char* const kDialStopped = "Установка соединения прервано";
const char* const kDialFailed = "Установка соединения завершена: ошибка";
const char* const kDialError = "При установлении соединения произошла ошибка %d";
// The two redials the program makes of its own accord: warnings, since the link failed.
const char* const kRedialAfterFailure = "Соединение прервалось во время передачи и устанавливается заново";
const char* const kRedialLinkDown = "Соединения с интернетом нет, оно устанавливается заново";
const char* const kHiveDamaged = "Файл реестра %s повреждён (строка %d) и сохранён как %s";
const char* const kHiveDamagedNotMoved = "Файл реестра %s повреждён (строка %d)";
const char* const kHiveRepaired = "; повреждённые строки удалены, остальные значения сохранены";
const char* const kHiveRefused = "Файл реестра %s не прочитан (%s) и сохранён как %s";
const char* const kHiveRefusedNotMoved = "Файл реестра %s не прочитан (%s)";

std::string HiveProblemText(const RegistryProblem& p) {
  if (!p.reason.empty()) {
    return p.keptAs.empty() ? Format(kHiveRefusedNotMoved, p.path.c_str(), p.reason.c_str())
                            : Format(kHiveRefused, p.path.c_str(), p.reason.c_str(), p.keptAs.c_str());
  }
  if (p.keptAs.empty()) return Format(kHiveDamagedNotMoved, p.path.c_str(), p.line);
  return Format(kHiveDamaged, p.path.c_str(), p.line, p.keptAs.c_str()) + (p.repaired ? kHiveRepaired : "");
}

// Beside the registry: the servers an operator pinned, one "host:port fingerprint" a line,
// and the authorities (PEM) a fleet trusts beside the system's, when it has its own and names
// no other file in the settings.
constexpr const char* kPinsFileName = "tls_pins.txt";
constexpr const char* kExtraAuthoritiesName = "tls_ca.pem";

TlsTrust TlsTrustOf(const CSettings& settings) {
  const std::string folder = TarnvikConfigFolder();
  // A file named in the settings is used as named: one that cannot be read fails the TLS
  // tasks with its name rather than leaving them to the system's authorities alone.
  if (!settings.TlsCaFile.empty()) return {settings.TlsCaFile, folder + kPinsFileName};
  const std::string authorities = folder + kExtraAuthoritiesName;
  return {FileExists(authorities) ? authorities : std::string(), folder + kPinsFileName};
}

bool UsesTimetable(int syncType) { return syncType == SYNC_TIMETABLE || syncType == SYNC_BOTH; }
bool UsesPeriod(int syncType) { return syncType == SYNC_PERIODIC || syncType == SYNC_BOTH; }
// Only settings that dial, hang up or watch the link make the start name the dial service.
bool UsesDialService(const CSettings& s) { return s.MakeConnect || s.MakeDisconnect || s.Repair || s.WatchConnection; }

// The link check looks at the link only while no run is in progress.
bool IdleFlagOf(ControllerState state) {
  switch (state) {
    case ControllerState::DialingForRun:
    case ControllerState::Running:
    case ControllerState::RepairDialing:
    case ControllerState::ResumePending: return false;
    default: return true;
  }
}

}  // namespace

std::string_view StateName(ControllerState state) {
  switch (state) {
    case ControllerState::Paused: return "paused";
    case ControllerState::Idle: return "idle";
    case ControllerState::WatchDialing: return "watch dialing";
    case ControllerState::DialingForRun: return "dialing for a run";
    case ControllerState::Running: return "running";
    case ControllerState::RepairDialing: return "repair dialing";
    case ControllerState::ResumePending: return "resume pending";
    case ControllerState::Exiting: return "exiting";
  }
  return "?";
}

CMainDlg::CMainDlg(MessageLoop& loop, IMainView& view, std::string programFolder, std::function<LocalTime()> clock,
                   std::shared_ptr<RasService> ras, Registry* registry)
    : executors(DefaultExecutors()),
      loop_(loop),
      view_(view),
      programFolder_(std::move(programFolder)),
      clock_(clock),
      id_(loop.Register(this)),
      log_(config_.settings, view, std::move(clock)),
      status_(view, log_, "Tarnvik " + VersionText(FileVersionOf())),
      registry_(registry != nullptr ? *registry : ProcessRegistry()),
      ras_(ras ? std::move(ras) : MakeDialService(registry_)),
      connections_(loop, Window(), ras_, registry_) {
  runTasks = [this](const CTaskList& tasks, StopFlag* stop, WindowHandle window) {
    return RunTasks(tasks, stop, window, executors, TlsTrustOf(config_.settings), config_.settings.RateLimit);
  };
  connections_.onDialProgress = [this](std::int64_t state, std::int64_t error, const std::string& detail) {
    OnDialProgress(state, error, detail);
  };
}

CMainDlg::~CMainDlg() {
  if (state_ == State::Exiting) WhenNoWorkers(nullptr);
  registry_.SetProblemHandler(nullptr);
  loop_.Unregister(id_);
}

bool CMainDlg::Running() const {
  return state_ == State::DialingForRun || state_ == State::Running || state_ == State::RepairDialing ||
         state_ == State::ResumePending;
}

// --- the state and its timers --------------------------------------------------------------

void CMainDlg::Enter(State next, Timers timers) {
  if (next != state_ && trace) {
    trace("controller: " + std::string(StateName(state_)) + " -> " + std::string(StateName(next)));
  }
  state_ = next;
  ApplyTimers(timers);
  // The exit leaves the link check's flag as it was: the check is stopped anyway.
  if (next != State::Exiting) connections_.Idle().Set(IdleFlagOf(next));
}

void CMainDlg::ApplyTimers(Timers timers) {
  const CSettings& s = config_.settings;
  // The one-shot mode has no schedule: whatever would arm it kills it.
  if (once_ && timers == Timers::Schedule) timers = Timers::Off;
  if (once_ && timers == Timers::NextTime) return;
  switch (timers) {
    case Timers::Keep: return;
    case Timers::Schedule:
      // No period with a dial that can never be made: a tick would only end the run it began.
      if (UsesPeriod(s.SyncType) && !(s.MakeConnect && s.Attempts <= 0)) {
        loop_.SetTimer(id_, PeriodTimer, std::max(kMinTimerMs, MinutesToIntervalMs(s.Period)));
      } else {
        loop_.KillTimer(id_, PeriodTimer);
      }
      loop_.KillTimer(id_, TimetableTimer);
      loop_.KillTimer(id_, ResyncTimer);
      if (UsesTimetable(s.SyncType)) {
        ArmTimetable();
        if (loop_.HasTimer(id_, TimetableTimer)) loop_.SetTimer(id_, ResyncTimer, kResyncMs);
      }
      return;
    case Timers::NextTime:
      if (!UsesTimetable(s.SyncType)) return;
      if (s.SyncType == SYNC_TIMETABLE) loop_.KillTimer(id_, PeriodTimer);
      loop_.KillTimer(id_, TimetableTimer);
      ArmTimetable();
      return;
    case Timers::Off:
    case Timers::Grace:
      loop_.KillTimer(id_, PeriodTimer);
      loop_.KillTimer(id_, TimetableTimer);
      loop_.KillTimer(id_, ResyncTimer);
      if (timers == Timers::Grace) {
        loop_.SetTimer(id_, ExitGraceTimer, kExitGraceMs);
      } else {
        loop_.KillTimer(id_, ExitGraceTimer);
      }
      return;
  }
}

void CMainDlg::ArmTimetable() {
  const LocalTime now = clock_();
  const auto next = NextTimetableTime(config_.timetable, now.hour, now.minute);
  if (!next) return;
  loop_.SetTimer(id_, TimetableTimer,
                 std::max(kMinTimerMs, TimetableDelayMs(*next, now.hour, now.minute, now.second)));
}

// --- start-up, configuration, exit ---------------------------------------------------------

bool CMainDlg::PrepareUpdates() {
  if (UrgentUpdatePending(config_.settings, normalStart, programFolder_, HighestInstalledVersion(registry_))) {
    PostEvent(Window(), HandOverCommand{});
    return false;
  }
  std::string why;
  if (config_.settings.Updates && normalStart && !InsertUpdateTask(config_.settings, programFolder_, config_.tasks, why)) {
    log_.AddLogLine(kUpdateRefused, true, why);
  }
  return true;
}

void CMainDlg::HandOver() {
  std::string why;
  if (!HandOverToUpdater(programFolder_, ModuleFileName(), programArgs, HighestInstalledVersion(registry_), why)) {
    log_.AddLogLine(kUpdateRefused, true, why);
  }
  // Whether or not the updater started, this instance ends: the updater needs it gone.
  ExitSequence();
}

bool CMainDlg::LoadConfiguration() {
  config_ = LoadSettings(programFolder_, registry_);
  // The log file opens (or closes) first, so what follows reaches it: damaged hives the
  // load found (held by the registry until a handler takes them), then the report.
  PostEvent(Window(), LogFileSwitch{config_.settings.LogFile != 0});
  const WindowHandle self = Window();
  registry_.SetProblemHandler([self](const RegistryProblem& p) { PostEvent(self, LogText{HiveProblemText(p), true}); });
  for (const auto& text : ReportLogLines(config_.initFile)) {
    // A value replaced by its default leaves the read whole: a warning, not an error.
    const auto& notices = config_.initFile.notices;
    const bool notice = std::find(notices.begin(), notices.end(), text) != notices.end();
    PostEvent(Window(), LogText{text, !notice, notice});
  }
  if (UsesDialService(config_.settings)) PostEvent(Window(), LogText{ras_->Description(), false});
  return PrepareUpdates();
}

void CMainDlg::StartUpOnce() {
  once_ = true;
  if (!LoadConfiguration()) return;
  SetCaption(config_.started ? IdleCaption() : PausedCaption());
}

void CMainDlg::StartUp() {
  if (!LoadConfiguration()) return;
  view_.EnableStop(false);
  if (config_.settings.WatchConnection) PostEvent(Window(), LinkWatchSwitch{true});
  PostEvent(Window(), StartUpCommand{});
}

bool CMainDlg::SaveAll() {
  const InitFileSave save = SaveSettings(programFolder_, config_, registry_);
  if (const std::string line = SaveLogLine(save); !line.empty()) log_.AddLogLine(line, true);
  return static_cast<bool>(save);
}

void CMainDlg::RunOnceThenExit() {
  exitAfterRun_ = true;
  // Posted after the start-up's own messages, so the log file is open before the first line.
  PostEvent(Window(), RunOnceCommand{});
}

void CMainDlg::Reload() {
  if (state_ == State::Exiting || once_) return;
  if (Busy()) {
    // A run in progress finishes with the settings it began with.
    reloadPending_ = true;
    return;
  }
  reloadPending_ = false;
  // Started is the schedule as the operator set it by Start and Stop since the start; the
  // file holds what was saved before.
  const int started = config_.started;
  const bool loaded = LoadConfiguration();
  config_.started = started;
  PostEvent(Window(), LogText{kReloaded, false});
  // An urgent update found by the read takes over: the hand-over is posted.
  if (!loaded) return;
  if (config_.settings.WatchConnection) {
    connections_.StartLinkCheck(config_.settings.WatchPeriod);
  } else {
    connections_.StopLinkCheck();
  }
  Enter(RestState(), config_.started ? Timers::Schedule : Timers::Off);
}

void CMainDlg::ExitSequence() {
  if (state_ == State::Exiting) return;
  Enter(State::Exiting, Timers::Off);
  view_.ShuttingDown();
  // As Stop does: a run reports its remaining tasks as stopped and ends; the schedule is
  // saved as the user left it.
  stop_ = 1;
  if (dialUnderWay_) connections_.AbortDial();
  connections_.StopLinkCheck();
  // The log is still open: a kept Init.txt is said in the log file too.
  SaveAll();
  if (RunningWorkers() == 0) {
    FinishExit();
    return;
  }
  // Workers are not joined; a running one gets a moment to notice the stop request, while
  // its reports are still taken, so it never waits on the loop to reach its end.
  Enter(State::Exiting, Timers::Grace);
  const WindowHandle self = Window();
  WhenNoWorkers([self] { PostEvent(self, WorkersEnded{}); });
}

void CMainDlg::FinishExit() {
  WhenNoWorkers(nullptr);
  ApplyTimers(Timers::Off);
  // Closed last, so the stopped run's lines are in the file too.
  log_.CloseFile();
  loop_.Quit(once_ && !allSucceeded_ ? 1 : 0);
}

// --- sub-steps -----------------------------------------------------------------------------

void CMainDlg::BeginRun() {
  userStop_ = false;
  stop_ = 0;
  connections_.ClearAbort();
}

void CMainDlg::IdleButtons() {
  view_.EnableStop(false);
  view_.EnableStart(true);
}

void CMainDlg::EndRun() {
  IdleButtons();
  Enter(RestState());
}

void CMainDlg::BusyButtons() {
  view_.EnableStop(true);
  view_.EnableStart(false);
}

bool CMainDlg::Launch() {
  runnerActive_ = runTasks(config_.tasks, &stop_, Window());
  if (runnerActive_) {
    Enter(State::Running);
    return true;
  }
  allSucceeded_ = false;
  EndRun();
  if (exitAfterRun_) EndOnce();
  return false;
}

void CMainDlg::LaunchFresh() {
  config_.tasks.ResetDone();
  Launch();
}

void CMainDlg::HangUpAll() {
  view_.SetWaitCursor(true);
  connections_.HangUpAll();
  view_.SetWaitCursor(false);
}

void CMainDlg::StartDial(int attempts) {
  // Before the call: a dial with nothing to dial reports its end from inside it.
  dialUnderWay_ = true;
  connections_.StartDial(attempts);
}

void CMainDlg::Dial() {
  // One dial at a time: a supervision redial under way becomes the dial before this run.
  const bool taken = state_ == State::WatchDialing;
  Enter(State::DialingForRun);
  if (!taken) StartDial(config_.settings.Attempts);
}

void CMainDlg::EndOnceRun() {
  // The tasks did not run: the one-shot run cannot count as done.
  allSucceeded_ = false;
  EndRun();
  EndOnce();
}

void CMainDlg::EndOnce() {
  onceRunEnded_ = true;
  PostEvent(Window(), OnceExitCommand{});
}

// --- operations ----------------------------------------------------------------------------

void CMainDlg::Start() {
  if (Running()) return;
  const CSettings& s = config_.settings;
  const int sync = s.SyncType;
  if (!UsesPeriod(sync) && !UsesTimetable(sync)) return;
  if (UsesPeriod(sync)) {
    BeginRun();
    BusyButtons();
    config_.started = 1;
    if (s.MakeConnect) {
      if (s.Attempts <= 0) {
        SetCaption(IdleCaption());
        EndRun();
        return;
      }
      SetCaption(SyncingCaption());
      Dial();
    } else {
      SetCaption(SyncingCaption());
      LaunchFresh();
    }
  }
  if (UsesTimetable(sync)) {
    config_.started = 1;
    SetCaption(IdleCaption());
  }
  Enter(Running() ? state_ : RestState(), Timers::Schedule);
}

void CMainDlg::Stop() {
  stop_ = 1;
  userStop_ = true;
  // A repair redial is cancelled too, and its run is not resumed.
  if (dialUnderWay_) {
    view_.SetWaitCursor(true);
    connections_.AbortDial();
    view_.SetWaitCursor(false);
  }
  view_.EnableStop(false);
  config_.started = 0;
  // What is under way ends as it ends, and settles the state then.
  Enter(Busy() ? state_ : State::Paused, Timers::Off);
  SetCaption(PausedCaption());
}

void CMainDlg::OnTimer(unsigned id) {
  if (id == ExitGraceTimer) {
    if (state_ == State::Exiting) FinishExit();
    return;
  }
  if (id == ResyncTimer) {
    Enter(state_, Timers::NextTime);
    return;
  }
  if (id != PeriodTimer && id != TimetableTimer) return;
  // A tick never starts a second run; the next timetable time is computed either way.
  if (Running() || BeginDialOrRun(false)) Enter(state_, Timers::NextTime);
}

bool CMainDlg::BeginDialOrRun(bool once) {
  BeginRun();
  if (config_.settings.MakeConnect) {
    if (config_.settings.Attempts > 0) {
      BusyButtons();
      SetCaption(SyncingCaption());
      Dial();
    } else if (once) {
      EndOnceRun();
    } else {
      EndRun();
    }
    return false;
  }
  BusyButtons();
  SetCaption(SyncingCaption());
  LaunchFresh();
  return true;
}

void CMainDlg::Resume() {
  const int sync = config_.settings.SyncType;
  stop_ = 0;
  connections_.ClearAbort();
  BusyButtons();
  Launch();
  if (UsesPeriod(sync)) SetCaption(SyncingCaption());
  if (UsesTimetable(sync)) {
    config_.started = 1;
    SetCaption(IdleCaption());
  }
  Enter(state_, Timers::Schedule);
}

// --- reports -------------------------------------------------------------------------------

void CMainDlg::OnTaskStarted(const TaskStarted& report) {
  sourceAbsent_ = report.sourceAbsent;
  log_.MarkNothingToSend(report.sourceAbsent);
  if (fleetStatus != nullptr) fleetStatus->TaskStarted(report.name);
  status_.TaskStarted(report.name);
}

void CMainDlg::OnTaskFinished(const TaskFinished& report) {
  // The log line and the row keep their texts; what else reads the outcome tells an empty
  // outbox from a failure.
  const bool nothingToSend = report.outcome == OUTCOME_FAILED && sourceAbsent_;
  const bool known = status_.TaskFinished(report.name, report.outcome);
  log_.MarkNothingToSend(false);
  sourceAbsent_ = false;
  if (!known) return;
  if (fleetStatus != nullptr) {
    fleetStatus->TaskFinished(report.name, report.outcome == OUTCOME_SUCCESS   ? TaskResult::Success
                                           : nothingToSend                     ? TaskResult::NothingToSend
                                           : report.outcome == OUTCOME_STOPPED ? TaskResult::Stopped
                                                                               : TaskResult::Failed);
  }
  if (report.outcome != OUTCOME_SUCCESS && !nothingToSend) allSucceeded_ = false;
  if (report.name != kUpdateTaskName) return;
  // Posted: the hand-over ends this instance, which must not wait on the runner's report.
  if (report.outcome == OUTCOME_SUCCESS) {
    PostEvent(Window(), HandOverCommand{});
  } else {
    RemoveUpdateFolder(programFolder_);
  }
}

void CMainDlg::OnRunFinished() {
  runnerActive_ = false;
  if (fleetStatus != nullptr) fleetStatus->Write();
  switch (state_) {
    case State::Exiting: return;  // the exit waits for the worker, not for a new state
    case State::ResumePending:
      // The repair's dial came back before the stopped run had ended; now the new run begins.
      Resume();
      return;
    case State::RepairDialing:
      // The redial goes on, unless Stop is cancelling it.
      if (!userStop_) SetCaption(SyncingCaption());
      break;
    default:
      if (config_.settings.MakeDisconnect) HangUpAll();
      IdleButtons();
      Enter(RestState());
      break;
  }
  if (config_.tasks.Count() == 0) SetCaption(IdleCaption());
  // Posted, so the runner's send returns and its thread can end before the exit waits for it.
  if (exitAfterRun_ && state_ != State::RepairDialing) EndOnce();
}

void CMainDlg::OnDialFinished(bool connected) {
  dialUnderWay_ = false;
  const bool watch = state_ == State::WatchDialing;
  const bool stopped = userStop_ && !watch;
  log_.AddLogLine(connected ? kDialSucceeded : (stopped ? kDialStopped : kDialFailed), !connected);
  if (fleetStatus != nullptr) fleetStatus->DialFinished(connected);
  if (!connected && (!stopped || watch)) SetCaption(IdleCaption());
  switch (state_) {
    case State::WatchDialing: Enter(RestState()); return;
    case State::Exiting: return;  // nothing begins now; a stopped run still reports its end
    case State::RepairDialing:
      if (connected && !userStop_) {
        if (runnerActive_) {
          Enter(State::ResumePending);
        } else {
          Resume();
        }
        return;
      }
      // The stopped run still reports its end, which settles the state then; until it has,
      // its stop request stays.
      if (runnerActive_) {
        Enter(State::Running);
        return;
      }
      stop_ = 0;
      EndRun();
      if (exitAfterRun_) EndOnce();
      return;
    case State::DialingForRun:
      if (stop_.load() == 0) Enter(state_, Timers::NextTime);
      if (connected) {
        LaunchFresh();
      } else if (exitAfterRun_) {
        EndOnceRun();
      } else {
        EndRun();
      }
      return;
    default:
      // A supervision redial that a run without a dial of its own overtook: its end changes
      // nothing.
      return;
  }
}

void CMainDlg::OnLinkFailed() {
  if (state_ == State::RepairDialing) return;
  if (!config_.settings.Repair || config_.settings.Attempts <= 0) return;
  Enter(State::RepairDialing);
  log_.AddLogLine(kRedialAfterFailure, false, {}, true);
  stop_ = 1;
  view_.SetWaitCursor(true);
  connections_.HangUpAll();
  StartDial(config_.settings.Attempts);
  view_.SetWaitCursor(false);
}

void CMainDlg::OnLinkDown() {
  const CSettings& s = config_.settings;
  if (s.Repair && Running() && state_ != State::DialingForRun) {
    view_.EnableStop(false);
    stop_ = 1;
    return;
  }
  if (s.WatchConnection && !Running() && state_ != State::WatchDialing && s.Attempts > 0) {
    Enter(State::WatchDialing);
    log_.AddLogLine(kRedialLinkDown, false, {}, true);
    connections_.HangUpAll();
    StartDial(s.Attempts);
  }
}

void CMainDlg::OnDialProgress(std::int64_t state, std::int64_t error, const std::string& detail) {
  if (error != 0) {
    log_.AddLogLine(Format(kDialError, static_cast<int>(error)), true, detail);
  } else {
    log_.AddLogLine(DialStateText(state), false);
  }
}

// --- dispatch ------------------------------------------------------------------------------

bool CMainDlg::TakenWhileExiting(const Message& m) {
  switch (m.msg) {
    case WM_TIMER: return m.wparam == static_cast<std::int64_t>(ExitGraceTimer);
    case WM_APPLY_SCHEDULE:
    case WM_STOP_ALL:
    case WM_LINK_DOWN:
    case WM_LINK_FAILED:
    case WM_LINK_WATCH:
    case WM_LOG_SWITCH:
    case WM_START_UP:
    case WM_RUN_ONCE:
    case WM_EXIT:
    case WM_SERVICE_EXIT:
    case WM_SERVICE_RELOAD:
    case WM_HAND_OVER: return false;
    default: return true;
  }
}

void CMainDlg::OnMessage(const Message& m) {
  if (state_ == State::Exiting && !TakenWhileExiting(m)) return;
  Handle(m);
  if (reloadPending_ && state_ != State::Exiting && !Busy()) Reload();
}

void CMainDlg::Handle(const Message& m) {
  // Each message as its struct, to the handler of its type.
  struct Handler {
    CMainDlg& c;
    void operator()(const TimerTick& e) { c.OnTimer(e.id); }
    void operator()(const StartCommand&) { c.Start(); }
    void operator()(const StopCommand&) { c.Stop(); }
    void operator()(const TaskBadUrl& e) {
      c.log_.AddLogLine(e.name + ": Неверный URL, задание не будет выполнено", true);
    }
    void operator()(const TaskError& e) { c.log_.AddLogLine(e.text, true); }
    void operator()(const TaskStarted& e) { c.OnTaskStarted(e); }
    void operator()(const TaskProgress& e) {
      c.view_.SetProgress(e.percent);
      c.view_.ShowTransferProgress(e.percent, e.doneBytes);
      if (c.fleetStatus != nullptr) c.fleetStatus->TaskProgress(e.doneBytes);
    }
    void operator()(const TaskFinished& e) { c.OnTaskFinished(e); }
    void operator()(const TasksWaiting&) { c.status_.TasksWaiting(c.config_.tasks); }
    void operator()(const RunFinished&) { c.OnRunFinished(); }
    void operator()(const DialFinished& e) { c.OnDialFinished(e.connected); }
    void operator()(const LinkDown&) { c.OnLinkDown(); }
    void operator()(const LinkFailed&) { c.OnLinkFailed(); }
    void operator()(const HangUpStatus& e) { c.log_.AddLogLine(e.text, e.error, e.detail); }
    void operator()(const DialStatus& e) { c.log_.AddLogLine(e.text, e.error, e.detail); }
    void operator()(const LogText& e) { c.log_.AddLogLine(e.text, e.error, {}, e.warning); }
    void operator()(const LogTextDetail& e) { c.log_.AddLogLine(e.text, true, e.detail); }
    void operator()(const LogNote& e) { c.log_.AddLogLine(e.text, e.error, {}, e.warning); }
    void operator()(const LinkWatchSwitch& e) {
      if (e.on) {
        c.connections_.StartLinkCheck(c.config_.settings.WatchPeriod);
      } else {
        c.connections_.StopLinkCheck();
      }
    }
    void operator()(const LogFileSwitch& e) {
      if (e.on) {
        c.log_.OpenFile();
      } else {
        c.log_.CloseFile();
      }
    }
    void operator()(const StartUpCommand&) {
      if (c.config_.started) {
        c.Start();
      } else {
        c.SetCaption(c.PausedCaption());
        c.Enter(State::Paused);
      }
    }
    void operator()(const RunOnceCommand&) { c.BeginDialOrRun(true); }
    void operator()(const OnceExitCommand&) { c.ExitSequence(); }
    void operator()(const ExitCommand&) {
      // Asked from outside before the one-shot run came to its end: it cannot count as done.
      if (c.once_ && !c.onceRunEnded_) c.allSucceeded_ = false;
      c.ExitSequence();
    }
    void operator()(const ReloadCommand&) { c.Reload(); }
    void operator()(const HandOverCommand&) { c.HandOver(); }
    void operator()(const WorkersEnded&) {
      if (c.state_ == State::Exiting) c.FinishExit();
    }
  };
  Dispatch<TimerTick, StartCommand, StopCommand, TaskBadUrl, TaskError, TaskStarted, TaskProgress, TaskFinished,
           TasksWaiting, RunFinished, DialFinished, LinkDown, LinkFailed, HangUpStatus, DialStatus, LogText,
           LogTextDetail, LogNote, LinkWatchSwitch, LogFileSwitch, StartUpCommand, RunOnceCommand, OnceExitCommand,
           ExitCommand, ReloadCommand, HandOverCommand, WorkersEnded>(m, Handler{*this});
}

}  // namespace tarnvik
