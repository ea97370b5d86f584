/*
 * Turns the runner's reports into three outputs: a task row, an event-log line and the window
 * caption. TasksWaiting rebuilds the rows and their name index together, and later reports find
 * their row through that index. A report whose name has no row still gets its log line and
 * caption.
 */
#include "app/run_status.h"

#include "common/messages.h"

namespace tarnvik {

RunStatus::RunStatus(IMainView& view, CEventLog& log, std::string captionBase)
    : view_(view), log_(log), captionBase_(std::move(captionBase)) {}

void RunStatus::SetCaption(const std::string& caption) {
  caption_ = caption;
  view_.SetCaption(caption);
}

// When the name has no row, this returns null and sets index to the row count. The pointer points
// into rows_, so it must not be kept across TasksWaiting.
TaskRow* RunStatus::RowOf(const std::string& name, std::size_t& index) {
  const auto found = rowIndex_.find(name);
  index = found == rowIndex_.end() ? rows_.size() : found->second;
  return index < rows_.size() ? &rows_[index] : nullptr;
}

void RunStatus::TasksWaiting(const CTaskList& tasks) {
  rows_.clear();
  rowIndex_.clear();
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    const CTask& task = tasks.At(i);
    // Skipped tasks take no row, so a row's index can differ from its task's: with the first of
    // three done, the second task gets row 0.
    if (task.Done) continue;
    rowIndex_.emplace(task.Name, rows_.size());  // the first row of a name, as a search would find
    rows_.push_back({task.Name, "Ожидание", {}, false});
  }
  view_.ResetTaskRows(rows_);
}

void RunStatus::TaskStarted(const std::string& name) {
  std::size_t index;
  if (TaskRow* row = RowOf(name, index)) {
    row->state = "Обработка";
    row->progressBar = true;
    view_.UpdateTaskRow(index, *row);
  }
  log_.AddLogLine(name + ": Начата обработка задания", false);
  SetCaption(SyncingCaption());
}

bool RunStatus::TaskFinished(const std::string& name, std::int64_t outcome) {
  std::size_t index;
  TaskRow* row = RowOf(name, index);
  // Set before the outcome is examined, so an unknown outcome also ends the row's progress bar;
  // its info then stays as it was.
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
      return false;
  }
  log_.AddLogLine(name + suffix, error);
  if (row != nullptr) {
    row->info = info;
    view_.UpdateTaskRow(index, *row);
  }
  SetCaption(caption);
  return true;
}

}  // namespace tarnvik
