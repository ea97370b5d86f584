#pragma once
// The window-less view: every event row goes to standard output as its log line, with a
// detail, when there is one, indented on the next line.
#include <cstdio>

#include "app/main_view.h"

namespace tarnvik {

class HeadlessView : public IMainView {
 public:
  explicit HeadlessView(std::FILE* out = stdout) : out_(out) {}
  void SetCaption(const std::string&) override {}
  void ResetTaskRows(const std::vector<TaskRow>&) override {}
  void UpdateTaskRow(std::size_t, const TaskRow&) override {}
  void SetProgress(int) override {}
  void AddEventRow(const LogRow& row) override;
  void RemoveFirstEventRow() override {}

 private:
  std::FILE* out_;
};

}  // namespace tarnvik
