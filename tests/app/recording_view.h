#pragma once
#include <vector>

#include "app/main_view.h"

namespace tarnvik::test {

// A view that keeps what it was told, as the window's lists would show it.
struct RecordingView : IMainView {
  std::string caption;
  std::vector<TaskRow> taskRows;
  std::vector<LogRow> eventRows;
  std::vector<std::string> captions;  // every change, in order
  int progress = -1;
  bool startEnabled = true;
  bool stopEnabled = true;
  void SetCaption(const std::string& c) override {
    if (captions.empty() || captions.back() != c) captions.push_back(c);
    caption = c;
  }
  void EnableStart(bool on) override { startEnabled = on; }
  void EnableStop(bool on) override { stopEnabled = on; }
  void ResetTaskRows(const std::vector<TaskRow>& rows) override { taskRows = rows; }
  void UpdateTaskRow(std::size_t index, const TaskRow& row) override { taskRows.at(index) = row; }
  void SetProgress(int percent) override { progress = percent; }
  void AddEventRow(const LogRow& row) override { eventRows.push_back(row); }
  void RemoveFirstEventRow() override { eventRows.erase(eventRows.begin()); }
};

}  // namespace tarnvik::test
