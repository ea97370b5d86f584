#pragma once
// The window-less view: every event row goes to standard output as its log line, with a
// detail, when there is one, indented on the next line. When asked, every change of the
// caption goes there too, on a line of its own, so a user without a window sees the state.
#include <cstdio>
#include <string>

#include "app/main_view.h"

namespace tarnvik {

class HeadlessView : public IMainView {
 public:
  explicit HeadlessView(std::FILE* out = stdout, bool showCaptions = false)
      : out_(out), showCaptions_(showCaptions) {}
  void SetCaption(const std::string& caption) override;
  void ResetTaskRows(const std::vector<TaskRow>&) override {}
  void UpdateTaskRow(std::size_t, const TaskRow&) override {}
  void SetProgress(int) override {}
  void AddEventRow(const LogRow& row) override;
  void RemoveFirstEventRow() override {}

 private:
  std::FILE* out_;
  bool showCaptions_;
  std::string caption_;
};

}  // namespace tarnvik
