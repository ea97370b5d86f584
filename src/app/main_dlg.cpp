#include "app/main_dlg.h"

#include "common/versions.h"
#include "platform/workers.h"
#include "run/reports.h"
#include "run/task_runner.h"

namespace tarnvik {

namespace {
// Internal command of the headless one-shot mode, outside the report range.
constexpr unsigned WM_RUN_ONCE = WM_USER + 400;
constexpr unsigned WM_EXIT = WM_USER + 401;
constexpr std::int64_t kExitGraceMs = 2000;
}  // namespace

CMainDlg::CMainDlg(MessageLoop& loop, IMainView& view, std::string programFolder, std::function<LocalTime()> clock)
    : executors(DefaultExecutors()),
      loop_(loop),
      view_(view),
      programFolder_(std::move(programFolder)),
      id_(loop.Register(this)),
      log_(config_.settings, view, std::move(clock)),
      captionBase_("Tarnvik " + VersionText(FileVersionOf())) {}

CMainDlg::~CMainDlg() { loop_.Unregister(id_); }

void CMainDlg::StartUp() {
  config_ = LoadSettings(programFolder_);
  SetCaption(config_.started ? IdleCaption() : PausedCaption());
  if (config_.settings.LogFile) loop_.Post(id_, {WM_LOG_SWITCH, 1, 0, {}, {}});
  // Posted behind the log switch, so these lines reach the log file too.
  for (const auto& text : ReportLogLines(config_.initFile)) loop_.Post(id_, {WM_LOG_TEXT, 0, 0, text, {}});
}

void CMainDlg::RunOnceThenExit() {
  exitAfterRun_ = true;
  // Posted after the start-up's own messages, so the log file is open before the first line.
  loop_.Post(id_, {WM_RUN_ONCE, 0, 0, {}, {}});
}

void CMainDlg::LaunchRun() {
  config_.tasks.ResetDone();
  stop_ = 0;
  running_ = true;
  SetCaption(SyncingCaption());
  if (!RunTasks(config_.tasks, &stop_, Window(), executors)) {
    running_ = false;
    allSucceeded_ = false;
    if (exitAfterRun_) ExitSequence();
  }
}

void CMainDlg::ExitSequence() {
  log_.CloseFile();
  stop_ = 1;
  SaveSettings(programFolder_, config_);
  // Workers are not joined; a running one gets a moment to notice the stop request.
  if (RunningWorkers() > 0) WaitForWorkers(kExitGraceMs);
  loop_.Quit(allSucceeded_ ? 0 : 1);
}

void CMainDlg::SetCaption(const std::string& caption) {
  caption_ = caption;
  view_.SetCaption(caption);
}

TaskRow* CMainDlg::RowOf(const std::string& name, std::size_t& index) {
  for (index = 0; index < rows_.size(); ++index) {
    if (rows_[index].name == name) return &rows_[index];
  }
  return nullptr;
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
  if (row != nullptr) {
    row->info = info;
    view_.UpdateTaskRow(index, *row);
  }
  SetCaption(caption);
}

void CMainDlg::OnTasksWaiting() {
  rows_.clear();
  for (std::size_t i = 0; i < config_.tasks.Count(); ++i) {
    const CTask& task = config_.tasks.At(i);
    if (!task.Done) rows_.push_back({task.Name, "Ожидание", {}, false});
  }
  view_.ResetTaskRows(rows_);
}

void CMainDlg::OnRunFinished() {
  running_ = false;
  if (config_.tasks.Count() == 0) SetCaption(IdleCaption());
  // Posted, so the runner's send returns and its thread can end before the exit waits for it.
  if (exitAfterRun_) loop_.Post(id_, {WM_EXIT, 0, 0, {}, {}});
}

void CMainDlg::OnMessage(const Message& m) {
  switch (m.msg) {
    case WM_TASK_BAD_URL:
      log_.AddLogLine(m.text + ": Неверный URL, задание не будет выполнено", true);
      break;
    case WM_TASK_ERROR: log_.AddLogLine(m.text, true); break;
    case WM_TASK_STARTED: OnTaskStarted(m.text); break;
    case WM_TASK_PROGRESS: view_.SetProgress(static_cast<int>(m.wparam)); break;
    case WM_TASK_FINISHED: OnTaskFinished(m.text, m.lparam); break;
    case WM_TASKS_WAITING: OnTasksWaiting(); break;
    case WM_RUN_FINISHED: OnRunFinished(); break;
    case WM_HANGUP_STATUS:
    case WM_DIAL_STATUS: log_.AddLogLine(m.text, m.lparam == 0); break;
    case WM_LOG_TEXT: log_.AddLogLine(m.text, m.lparam != LOG_INFORMATION); break;
    case WM_LOG_TEXT_DETAIL: log_.AddLogLine(m.text, true, m.detail); break;
    case WM_LOG_NOTE: log_.AddLogLine(m.text, m.lparam == 0); break;
    case WM_LOG_SWITCH:
      if (m.wparam == 1) {
        log_.OpenFile();
      } else {
        log_.CloseFile();
      }
      break;
    case WM_RUN_ONCE: LaunchRun(); break;
    case WM_EXIT: ExitSequence(); break;
    default: break;
  }
}

}  // namespace tarnvik
