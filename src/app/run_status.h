#pragma once
// What the user sees of the runs: the task-state rows, the window caption and the event-log
// lines the runner's reports stand for. The controller hands it each report; the window and
// the headless view read it through IMainView. It decides nothing about the runs themselves.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/event_log.h"
#include "app/main_view.h"
#include "model/task_list.h"

namespace tarnvik {

class RunStatus {
 public:
  // captionBase: "Tarnvik" and the version, before the state's suffix.
  RunStatus(IMainView& view, CEventLog& log, std::string captionBase);

  // A run has begun: one row "Ожидание" for each task not yet done, in order.
  void TasksWaiting(const CTaskList& tasks);
  void TaskStarted(const std::string& name);
  // The row, the log line and the caption of the outcome; false for an outcome it does not
  // know (the row only is updated then).
  bool TaskFinished(const std::string& name, std::int64_t outcome);

  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }
  const std::vector<TaskRow>& Rows() const { return rows_; }

  std::string IdleCaption() const { return captionBase_ + ": Работает"; }
  std::string SyncingCaption() const { return captionBase_ + ": Синхронизация"; }
  std::string PausedCaption() const { return captionBase_ + ": Приостановлен"; }

 private:
  TaskRow* RowOf(const std::string& name, std::size_t& index);

  IMainView& view_;
  CEventLog& log_;
  std::string captionBase_;
  std::string caption_;
  std::vector<TaskRow> rows_;
  std::unordered_map<std::string, std::size_t> rowIndex_;  // a report finds its row at once
};

}  // namespace tarnvik
