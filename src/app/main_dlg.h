#pragma once
// The main window without its widgets: it owns the configuration, the stop flag and the
// event log, receives the workers' reports on the UI thread and turns each into log lines,
// task-state rows and captions. The Qt window and the headless mode both drive it.
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/event_log.h"
#include "app/main_view.h"
#include "config/settings_store.h"
#include "platform/message_loop.h"
#include "run/executors.h"

namespace tarnvik {

class CMainDlg : public MessageTarget {
 public:
  CMainDlg(MessageLoop& loop, IMainView& view, std::string programFolder,
           std::function<LocalTime()> clock = LocalNow);
  ~CMainDlg() override;
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  // Loads the configuration and opens the log when it is switched on.
  void StartUp();
  // One run of the task list now, as a timer tick would start it; the loop quits after the
  // exit sequence that follows the run.
  void RunOnceThenExit();
  // Requests the stop, saves, gives a running worker up to 2 s, and quits the loop.
  void ExitSequence();

  void OnMessage(const Message& message) override;

  WindowHandle Window() { return {&loop_, id_}; }
  Configuration& Config() { return config_; }
  CEventLog& Log() { return log_; }
  StopFlag& Stop() { return stop_; }
  const std::vector<TaskRow>& TaskRows() const { return rows_; }
  const std::string& Caption() const { return caption_; }
  bool Running() const { return running_; }
  // True when every task reported so far finished with outcome 0.
  bool AllSucceeded() const { return allSucceeded_; }

  std::string IdleCaption() const { return captionBase_ + ": Работает"; }
  std::string SyncingCaption() const { return captionBase_ + ": Синхронизация"; }
  std::string PausedCaption() const { return captionBase_ + ": Приостановлен"; }

  // Executors given to every run (tests replace them).
  Executors executors;

 private:
  void SetCaption(const std::string& caption);
  TaskRow* RowOf(const std::string& name, std::size_t& index);
  void OnTaskStarted(const std::string& name);
  void OnTaskFinished(const std::string& name, std::int64_t outcome);
  void OnTasksWaiting();
  void OnRunFinished();
  void LaunchRun();

  MessageLoop& loop_;
  IMainView& view_;
  std::string programFolder_;
  TargetId id_;
  Configuration config_;
  StopFlag stop_{0};
  CEventLog log_;
  std::vector<TaskRow> rows_;
  std::unordered_map<std::string, std::size_t> rowIndex_;  // a report finds its row at once
  std::string captionBase_;
  std::string caption_;
  bool running_ = false;
  bool exitAfterRun_ = false;
  bool allSucceeded_ = true;
};

}  // namespace tarnvik
