#include "app/main_dlg.h"

#include "app/schedule.h"
#include "app/self_update.h"
#include "common/text_format.h"
#include "common/versions.h"
#include "platform/module.h"
#include "platform/workers.h"
#include "run/reports.h"
#include "run/task_runner.h"

namespace tarnvik {

namespace {
// Internal commands of the window to itself, outside the report range.
constexpr unsigned WM_RUN_ONCE = WM_USER + 400;
constexpr unsigned WM_EXIT = WM_USER + 401;
constexpr unsigned WM_START_UP = WM_USER + 403;
constexpr unsigned WM_HAND_OVER = WM_USER + 404;
// The last worker has ended while the exit waited for it.
constexpr unsigned WM_WORKERS_ENDED = WM_USER + 406;
const char* const kUpdateRefused = "Обновление программы не установлено";
const char* const kReloaded = "Настройки перечитаны из Init.txt и реестра";
// The shortest timer interval, as the platform's timers round a smaller one up.
constexpr std::int64_t kMinTimerMs = 10;

const char* const kDialSucceeded = "Установка соединения завершена: успешно";
const char* const kDialStopped = "Установка соединения прервано";
const char* const kDialFailed = "Установка соединения завершена: ошибка";
const char* const kDialError = "При установлении соединения произошла ошибка %d";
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

bool UsesTimetable(int syncType) { return syncType == SYNC_TIMETABLE || syncType == SYNC_BOTH; }
bool UsesPeriod(int syncType) { return syncType == SYNC_PERIODIC || syncType == SYNC_BOTH; }
// Only settings that dial, hang up or watch the link make the start name the dial service.
bool UsesDialService(const CSettings& s) { return s.MakeConnect || s.MakeDisconnect || s.Repair || s.WatchConnection; }

}  // namespace

CMainDlg::CMainDlg(MessageLoop& loop, IMainView& view, std::string programFolder, std::function<LocalTime()> clock,
                   std::shared_ptr<RasService> ras, Registry* registry)
    : executors(DefaultExecutors()),
      loop_(loop),
      view_(view),
      programFolder_(std::move(programFolder)),
      clock_(clock),
      id_(loop.Register(this)),
      log_(config_.settings, view, std::move(clock)),
      registry_(registry != nullptr ? *registry : ProcessRegistry()),
      ras_(ras ? std::move(ras) : MakeDialService(registry_)),
      connections_(loop, Window(), ras_, registry_),
      captionBase_("Tarnvik " + VersionText(FileVersionOf())) {
  runTasks = [this](const CTaskList& tasks, StopFlag* stop, WindowHandle window) {
    return RunTasks(tasks, stop, window, executors);
  };
  connections_.onDialProgress = [this](std::int64_t state, std::int64_t error, const std::string& detail) {
    OnDialProgress(state, error, detail);
  };
}

CMainDlg::~CMainDlg() {
  if (exiting_) WhenNoWorkers(nullptr);
  registry_.SetProblemHandler(nullptr);
  loop_.Unregister(id_);
}

bool CMainDlg::PrepareUpdates() {
  if (UrgentUpdatePending(config_.settings, normalStart, programFolder_, HighestInstalledVersion(registry_))) {
    loop_.Post(id_, {WM_HAND_OVER, 0, 0, {}, {}});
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
  loop_.Post(id_, {WM_LOG_SWITCH, config_.settings.LogFile ? 1u : 0u, 0, {}, {}});
  const WindowHandle self = Window();
  registry_.SetProblemHandler(
      [self](const RegistryProblem& p) { PostTo(self, {WM_LOG_TEXT, 0, 0, HiveProblemText(p), {}}); });
  for (const auto& text : ReportLogLines(config_.initFile)) loop_.Post(id_, {WM_LOG_TEXT, 0, 0, text, {}});
  if (UsesDialService(config_.settings)) loop_.Post(id_, {WM_LOG_TEXT, 0, LOG_INFORMATION, ras_->Description(), {}});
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
  if (config_.settings.WatchConnection) loop_.Post(id_, {WM_LINK_WATCH, 1, 0, {}, {}});
  loop_.Post(id_, {WM_START_UP, 0, 0, {}, {}});
}

bool CMainDlg::SaveAll() {
  const InitFileSave save = SaveSettings(programFolder_, config_, registry_);
  if (const std::string line = SaveLogLine(save); !line.empty()) log_.AddLogLine(line, true);
  return static_cast<bool>(save);
}

void CMainDlg::RunOnceThenExit() {
  exitAfterRun_ = true;
  // Posted after the start-up's own messages, so the log file is open before the first line.
  loop_.Post(id_, {WM_RUN_ONCE, 0, 0, {}, {}});
}

// --- sub-steps -------------------------------------------------------------------------

void CMainDlg::BeginRun() {
  running_ = true;
  connections_.Idle().Set(false);
  repairRedial_ = false;
  resumePending_ = false;
  userStop_ = false;
  stop_ = 0;
  connections_.ClearAbort();
}

void CMainDlg::IdleButtons() {
  view_.EnableStop(false);
  view_.EnableStart(true);
}

void CMainDlg::EndRun() {
  running_ = false;
  IdleButtons();
  connections_.Idle().Set(true);
}

void CMainDlg::BusyButtons() {
  view_.EnableStop(true);
  view_.EnableStart(false);
}

bool CMainDlg::Launch() {
  runnerActive_ = runTasks(config_.tasks, &stop_, Window());
  if (!runnerActive_) {
    allSucceeded_ = false;
    EndRun();
    if (exitAfterRun_) EndOnce();
  }
  return runnerActive_;
}

void CMainDlg::LaunchFresh() {
  config_.tasks.ResetDone();
  Launch();
}

void CMainDlg::ArmTimetable() {
  const LocalTime now = clock_();
  const auto next = NextTimetableTime(config_.timetable, now.hour, now.minute);
  if (!next) return;
  loop_.SetTimer(id_, TimetableTimer,
                 std::max(kMinTimerMs, TimetableDelayMs(*next, now.hour, now.minute, now.second)));
}

void CMainDlg::ReArmTimetable() {
  if (config_.settings.SyncType == SYNC_TIMETABLE) loop_.KillTimer(id_, PeriodTimer);
  loop_.KillTimer(id_, TimetableTimer);
  ArmTimetable();
}

void CMainDlg::SetPeriodTimer() {
  loop_.SetTimer(id_, PeriodTimer, std::max(kMinTimerMs, MinutesToIntervalMs(config_.settings.Period)));
}

void CMainDlg::KillAllTimers() {
  loop_.KillTimer(id_, PeriodTimer);
  loop_.KillTimer(id_, TimetableTimer);
  loop_.KillTimer(id_, ResyncTimer);
}

void CMainDlg::HangUpAll() {
  view_.SetWaitCursor(true);
  connections_.HangUpAll();
  view_.SetWaitCursor(false);
}

void CMainDlg::Dial() {
  dialing_ = true;
  // One dial at a time: a supervision redial under way becomes the dial before this run.
  if (watchRedial_) {
    watchRedial_ = false;
    return;
  }
  connections_.StartDial(config_.settings.Attempts);
}

// --- operations ------------------------------------------------------------------------

void CMainDlg::Start() {
  if (running_) return;
  const CSettings& s = config_.settings;
  const int sync = s.SyncType;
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
    loop_.KillTimer(id_, PeriodTimer);
    if (sync == SYNC_PERIODIC) {
      loop_.KillTimer(id_, TimetableTimer);
      loop_.KillTimer(id_, ResyncTimer);
    }
    SetPeriodTimer();
  }
  if (UsesTimetable(sync)) {
    if (sync == SYNC_TIMETABLE) loop_.KillTimer(id_, PeriodTimer);
    loop_.KillTimer(id_, TimetableTimer);
    loop_.KillTimer(id_, ResyncTimer);
    config_.started = 1;
    SetCaption(IdleCaption());
    ArmTimetable();
    if (loop_.HasTimer(id_, TimetableTimer)) loop_.SetTimer(id_, ResyncTimer, kResyncMs);
  }
}

void CMainDlg::Stop() {
  stop_ = 1;
  userStop_ = true;
  // A repair redial is cancelled too, and its run is not resumed.
  if (dialing_ || watchRedial_ || repairRedial_) {
    view_.SetWaitCursor(true);
    connections_.AbortDial();
    view_.SetWaitCursor(false);
  }
  view_.EnableStop(false);
  KillAllTimers();
  config_.started = 0;
  SetCaption(PausedCaption());
}

void CMainDlg::OnTimer(unsigned id) {
  if (id == ExitGraceTimer) {
    if (exiting_) FinishExit();
    return;
  }
  const int sync = config_.settings.SyncType;
  if (id == ResyncTimer) {
    loop_.KillTimer(id_, TimetableTimer);
    ArmTimetable();
    return;
  }
  if (id != PeriodTimer && id != TimetableTimer) return;
  if (running_) {
    if (UsesTimetable(sync)) ReArmTimetable();
    return;
  }
  if (BeginDialOrRun(false) && UsesTimetable(sync)) ReArmTimetable();
}

void CMainDlg::RunOnce() { BeginDialOrRun(true); }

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

void CMainDlg::EndOnceRun() {
  // The tasks did not run: the one-shot run cannot count as done.
  allSucceeded_ = false;
  EndRun();
  EndOnce();
}

void CMainDlg::EndOnce() {
  onceRunEnded_ = true;
  loop_.Post(id_, {WM_EXIT, 0, 0, {}, {}});
}

void CMainDlg::Resume() {
  const int sync = config_.settings.SyncType;
  stop_ = 0;
  connections_.ClearAbort();
  BusyButtons();
  Launch();
  if (UsesPeriod(sync)) {
    SetCaption(SyncingCaption());
    loop_.KillTimer(id_, PeriodTimer);
    if (sync == SYNC_PERIODIC) loop_.KillTimer(id_, TimetableTimer);
    if (!once_) SetPeriodTimer();
  }
  if (UsesTimetable(sync)) {
    if (sync == SYNC_TIMETABLE) loop_.KillTimer(id_, PeriodTimer);
    loop_.KillTimer(id_, TimetableTimer);
    config_.started = 1;
    SetCaption(IdleCaption());
    if (!once_) ArmTimetable();
  }
}

void CMainDlg::OnRunFinished() {
  runnerActive_ = false;
  if (exiting_) {
    // The exit stopped this run; it waits for the worker, not for a new state.
    running_ = false;
    repairRedial_ = resumePending_ = false;
    return;
  }
  if (resumePending_) {
    // The repair's dial came back before the stopped run had ended; now the new run begins.
    resumePending_ = false;
    Resume();
    return;
  }
  if (repairRedial_) {
    // The redial goes on, unless Stop is cancelling it.
    if (!userStop_) SetCaption(SyncingCaption());
  } else {
    running_ = false;
    if (config_.settings.MakeDisconnect) HangUpAll();
    IdleButtons();
    connections_.Idle().Set(true);
  }
  if (config_.tasks.Count() == 0) SetCaption(IdleCaption());
  // Posted, so the runner's send returns and its thread can end before the exit waits for it.
  if (exitAfterRun_ && !repairRedial_) EndOnce();
}

void CMainDlg::OnDialFinished(bool connected) {
  const bool stopped = userStop_ && !watchRedial_;
  log_.AddLogLine(connected ? kDialSucceeded : (stopped ? kDialStopped : kDialFailed), !connected);
  if (!connected && (!stopped || watchRedial_)) SetCaption(IdleCaption());
  if (watchRedial_) {
    watchRedial_ = false;
    return;
  }
  dialing_ = false;
  if (exiting_) {
    // Nothing begins now; a stopped run still reports its end.
    repairRedial_ = false;
    if (!runnerActive_) running_ = false;
    return;
  }
  if (repairRedial_) {
    repairRedial_ = false;
    if (connected && !userStop_) {
      if (runnerActive_) {
        resumePending_ = true;
      } else {
        Resume();
      }
      return;
    }
    // The stopped run still reports its end, which settles the state then; until it has,
    // its stop request stays.
    if (runnerActive_) return;
    stop_ = 0;
    EndRun();
    if (exitAfterRun_) EndOnce();
    return;
  }
  if (UsesTimetable(config_.settings.SyncType) && stop_.load() == 0 && !once_) ReArmTimetable();
  if (connected) {
    LaunchFresh();
  } else if (exitAfterRun_) {
    EndOnceRun();
  } else {
    EndRun();
  }
}

void CMainDlg::OnLinkFailed() {
  if (repairRedial_) return;
  if (!config_.settings.Repair || config_.settings.Attempts <= 0) return;
  repairRedial_ = true;
  stop_ = 1;
  view_.SetWaitCursor(true);
  connections_.HangUpAll();
  connections_.StartDial(config_.settings.Attempts);
  view_.SetWaitCursor(false);
}

void CMainDlg::OnLinkDown() {
  const CSettings& s = config_.settings;
  if (s.Repair && running_ && !dialing_) {
    view_.EnableStop(false);
    stop_ = 1;
    return;
  }
  if (s.WatchConnection && !running_ && !dialing_ && !watchRedial_ && s.Attempts > 0) {
    watchRedial_ = true;
    connections_.HangUpAll();
    connections_.StartDial(s.Attempts);
  }
}

void CMainDlg::OnDialProgress(std::int64_t state, std::int64_t error, const std::string& detail) {
  if (error != 0) {
    log_.AddLogLine(Format(kDialError, static_cast<int>(error)), true, detail);
  } else {
    log_.AddLogLine(DialStateText(state), false);
  }
}

void CMainDlg::ExitSequence() {
  if (exiting_) return;
  exiting_ = true;
  view_.ShuttingDown();
  // As Stop does: a run reports its remaining tasks as stopped and ends; the schedule is
  // saved as the user left it.
  stop_ = 1;
  if (dialing_ || watchRedial_ || repairRedial_) connections_.AbortDial();
  KillAllTimers();
  connections_.StopLinkCheck();
  // The log is still open: a kept Init.txt is said in the log file too.
  SaveAll();
  if (RunningWorkers() == 0) {
    FinishExit();
    return;
  }
  // Workers are not joined; a running one gets a moment to notice the stop request, while
  // its reports are still taken, so it never waits on the loop to reach its end.
  loop_.SetTimer(id_, ExitGraceTimer, kExitGraceMs);
  const WindowHandle self = Window();
  WhenNoWorkers([self] { PostTo(self, {WM_WORKERS_ENDED, 0, 0, {}, {}}); });
}

void CMainDlg::FinishExit() {
  WhenNoWorkers(nullptr);
  loop_.KillTimer(id_, ExitGraceTimer);
  // Closed last, so the stopped run's lines are in the file too.
  log_.CloseFile();
  loop_.Quit(once_ && !allSucceeded_ ? 1 : 0);
}

void CMainDlg::ArmSchedule() {
  const CSettings& s = config_.settings;
  KillAllTimers();
  if (UsesPeriod(s.SyncType) && !(s.MakeConnect && s.Attempts <= 0)) SetPeriodTimer();
  if (UsesTimetable(s.SyncType)) {
    ArmTimetable();
    if (loop_.HasTimer(id_, TimetableTimer)) loop_.SetTimer(id_, ResyncTimer, kResyncMs);
  }
}

void CMainDlg::Reload() {
  if (exiting_ || once_) return;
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
  if (config_.started) {
    ArmSchedule();
  } else {
    KillAllTimers();
  }
}

// --- reports ---------------------------------------------------------------------------

void CMainDlg::SetCaption(const std::string& caption) {
  caption_ = caption;
  view_.SetCaption(caption);
}

TaskRow* CMainDlg::RowOf(const std::string& name, std::size_t& index) {
  const auto found = rowIndex_.find(name);
  index = found == rowIndex_.end() ? rows_.size() : found->second;
  return index < rows_.size() ? &rows_[index] : nullptr;
}

void CMainDlg::OnTaskStarted(const std::string& name) {
  std::size_t index;
  if (TaskRow* row = RowOf(name, index)) {
    row->state = "Обработка";
    row->progressBar = true;
    view_.UpdateTaskRow(index, *row);
  }
  log_.AddLogLine(name + ": Начата обработка задания", false);
  SetCaption(SyncingCaption());
}

void CMainDlg::OnTaskFinished(const std::string& name, std::int64_t outcome) {
  std::size_t index;
  TaskRow* row = RowOf(name, index);
  if (row != nullptr) {
    row->state = "Завершено";
    row->progressBar = false;
  }
  const char* suffix;
  const char* info;
  std::string caption;
  bool error = true;
  switch (outcome) {
    case OUTCOME_SUCCESS:
      suffix = ": Задание успешно выполнено";
      info = "Без ошибок";
      caption = IdleCaption();
      error = false;
      break;
    case OUTCOME_FAILED:
      suffix = ": Задание выполнено с ошибками";
      info = "Ошибка";
      caption = IdleCaption();
      break;
    case OUTCOME_STOPPED:
      suffix = ": Выполнение задания прервано";
      info = "Выполнение прервано";
      caption = PausedCaption();
      break;
    default:
      if (row != nullptr) view_.UpdateTaskRow(index, *row);
      return;
  }
  if (outcome != OUTCOME_SUCCESS) allSucceeded_ = false;
  log_.AddLogLine(name + suffix, error);
  if (name == kUpdateTaskName) {
    // Posted: the hand-over ends this instance, which must not wait on the runner's report.
    if (outcome == OUTCOME_SUCCESS) {
      loop_.Post(id_, {WM_HAND_OVER, 0, 0, {}, {}});
    } else {
      RemoveUpdateFolder(programFolder_);
    }
  }
  if (row != nullptr) {
    row->info = info;
    view_.UpdateTaskRow(index, *row);
  }
  SetCaption(caption);
}

void CMainDlg::OnTasksWaiting() {
  rows_.clear();
  rowIndex_.clear();
  for (std::size_t i = 0; i < config_.tasks.Count(); ++i) {
    const CTask& task = config_.tasks.At(i);
    if (task.Done) continue;
    rowIndex_.emplace(task.Name, rows_.size());  // the first row of a name, as a search would find
    rows_.push_back({task.Name, "Ожидание", {}, false});
  }
  view_.ResetTaskRows(rows_);
}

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
  if (exiting_ && !TakenWhileExiting(m)) return;
  Handle(m);
  if (reloadPending_ && !exiting_ && !Busy()) Reload();
}

void CMainDlg::Handle(const Message& m) {
  switch (m.msg) {
    case WM_TIMER: OnTimer(static_cast<unsigned>(m.wparam)); break;
    case WM_APPLY_SCHEDULE: Start(); break;
    case WM_STOP_ALL: Stop(); break;
    case WM_TASK_BAD_URL:
      log_.AddLogLine(m.text + ": Неверный URL, задание не будет выполнено", true);
      break;
    case WM_TASK_ERROR: log_.AddLogLine(m.text, true); break;
    case WM_TASK_STARTED: OnTaskStarted(m.text); break;
    case WM_TASK_PROGRESS: view_.SetProgress(static_cast<int>(m.wparam)); break;
    case WM_TASK_FINISHED: OnTaskFinished(m.text, m.lparam); break;
    case WM_TASKS_WAITING: OnTasksWaiting(); break;
    case WM_RUN_FINISHED: OnRunFinished(); break;
    case WM_DIAL_FINISHED: OnDialFinished(m.wparam == 1); break;
    case WM_LINK_DOWN: OnLinkDown(); break;
    case WM_LINK_FAILED: OnLinkFailed(); break;
    case WM_HANGUP_STATUS:
    case WM_DIAL_STATUS: log_.AddLogLine(m.text, m.lparam == 0, m.detail); break;
    case WM_LOG_TEXT: log_.AddLogLine(m.text, m.lparam != LOG_INFORMATION); break;
    case WM_LOG_TEXT_DETAIL: log_.AddLogLine(m.text, true, m.detail); break;
    case WM_LOG_NOTE: log_.AddLogLine(m.text, m.lparam == 0); break;
    case WM_LINK_WATCH:
      if (m.wparam == 1) {
        connections_.StartLinkCheck(config_.settings.WatchPeriod);
      } else {
        connections_.StopLinkCheck();
      }
      break;
    case WM_LOG_SWITCH:
      if (m.wparam == 1) {
        log_.OpenFile();
      } else {
        log_.CloseFile();
      }
      break;
    case WM_START_UP:
      if (config_.started) {
        Start();
      } else {
        SetCaption(PausedCaption());
      }
      break;
    case WM_RUN_ONCE: RunOnce(); break;
    case WM_EXIT: ExitSequence(); break;
    case WM_SERVICE_EXIT:
      // Asked from outside before the one-shot run came to its end: it cannot count as done.
      if (once_ && !onceRunEnded_) allSucceeded_ = false;
      ExitSequence();
      break;
    case WM_HAND_OVER: HandOver(); break;
    case WM_SERVICE_RELOAD: Reload(); break;
    case WM_WORKERS_ENDED:
      if (exiting_) FinishExit();
      break;
    default: break;
  }
}

}  // namespace tarnvik
