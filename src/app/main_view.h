#pragma once
// What the main window shows, as the controller and the log drive it: the caption, the
// task-state rows and the event rows. The Qt window implements it; so does the headless
// mode, which prints the event rows.
#include <cstdint>
#include <string>
#include <vector>

namespace tarnvik {

struct TaskRow {
  std::string name;
  std::string state;
  std::string info;
  bool progressBar = false;
};

struct LogRow {
  std::string stamp;
  std::string text;
  std::string detail;  // empty: none
  bool error = false;
  // An error line that only says a task's source holds nothing to send this time.
  bool nothingToSend = false;
  // Not an error, but out of the ordinary: shown as information, given to the journal as a
  // warning.
  bool warning = false;
};

class IMainView {
 public:
  virtual ~IMainView() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void ResetTaskRows(const std::vector<TaskRow>& rows) = 0;
  virtual void UpdateTaskRow(std::size_t index, const TaskRow& row) = 0;
  // The position of the progress bar of the task-state list, if one is shown.
  virtual void SetProgress(int percent) = 0;
  // The same report with the bytes moved so far (-1: not known), for a view that tells more.
  virtual void ShowTransferProgress(int /*percent*/, std::int64_t /*doneBytes*/) {}
  virtual void AddEventRow(const LogRow& row) = 0;
  virtual void RemoveFirstEventRow() = 0;
  // The Status page's Start and Stop buttons, and the wait cursor around blocking calls.
  virtual void EnableStart(bool) {}
  virtual void EnableStop(bool) {}
  virtual void SetWaitCursor(bool) {}
  // The exit sequence has begun: the window hides and shows that the program is ending.
  virtual void ShuttingDown() {}
};

}  // namespace tarnvik
