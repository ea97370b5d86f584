#pragma once
// The Status page: the tasks of the current run with their state and a progress bar inside
// the running task's cell, the newest log lines with their icons and details, and the
// Start, Stop, Details and Clear buttons. It decides nothing: the controller fills it, and
// its Start and Stop only send their commands to the main window.
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "app/main_view.h"
#include "platform/message_loop.h"

class QProgressBar;

namespace tarnvik::ui {

// The task-state list: a list that owns at most one progress bar, kept inside its cell.
class CStateList : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CStateList(QWidget* parent = nullptr);
  void ShowProgress(int row, int column);
  void SetProgress(int percent);
  void RemoveProgress();
  QProgressBar* Progress() const { return bar_; }
  int ProgressRow() const { return row_; }

 private:
  QProgressBar* bar_ = nullptr;
  int row_ = -1;
  int column_ = -1;
};

class CState : public QWidget {
  Q_OBJECT
 public:
  explicit CState(QWidget* parent = nullptr);
  void SetMainWindow(WindowHandle window) { window_ = window; }

  void ResetTaskRows(const std::vector<TaskRow>& rows);
  void UpdateTaskRow(std::size_t index, const TaskRow& row);
  void SetProgress(int percent) { tasks_->SetProgress(percent); }
  void AddEventRow(const LogRow& row);
  void RemoveFirstEventRow();

  CStateList* TaskList() const { return tasks_; }
  QTreeWidget* EventList() const { return events_; }
  QPushButton* StartButton() const { return start_; }
  QPushButton* StopButton() const { return stop_; }
  QPushButton* DetailsButton() const { return details_; }
  QPushButton* ClearButton() const { return clear_; }
  // The detail the Details button shows for the current row (empty: none).
  QString CurrentDetail() const;

 private:
  void OnDetails();
  void OnEventRowChanged();

  WindowHandle window_;
  CStateList* tasks_;
  QTreeWidget* events_;
  QPushButton* start_;
  QPushButton* stop_;
  QPushButton* details_;
  QPushButton* clear_;
};

}  // namespace tarnvik::ui
