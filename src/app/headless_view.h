#pragma once
// The window-less view: every event row goes to standard output as its log line, with a
// detail, when there is one, indented on the next line. When asked, every change of the
// caption goes there too, on a line of its own, so a user without a window sees the state,
// and so does a progress line now and then while a transfer runs long (the log file keeps
// the events only).
// When standard output is the journal, every line starts with its priority ("<3>" errors,
// "<4>" warnings, "<5>" nothing to send, "<6>" events, "<7>" captions and progress), and the
// caption is also the service's status for the service manager.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/main_view.h"
#include "platform/clock.h"

namespace tarnvik {

// How long a transfer runs before its first progress line, and the least time between two.
constexpr std::int64_t kProgressLineMs = 5000;

struct HeadlessOptions {
  bool showCaptions = false;
  bool journal = false;          // priority prefixes
  bool notifyStatus = false;     // the caption as the service manager's STATUS=
  std::function<std::int64_t()> clock = NowMs;
  std::function<bool(const std::string&)> notify;  // the notification sender
};

// "12.3 МБ" and the like: bytes in the largest unit that keeps the number at or above 1.
std::string ByteAmountText(std::int64_t bytes);

class HeadlessView : public IMainView {
 public:
  explicit HeadlessView(std::FILE* out = stdout, bool showCaptions = false);
  HeadlessView(std::FILE* out, HeadlessOptions options);
  void SetCaption(const std::string& caption) override;
  void ResetTaskRows(const std::vector<TaskRow>&) override {}
  void UpdateTaskRow(std::size_t, const TaskRow& row) override;
  void SetProgress(int) override {}
  void ShowTransferProgress(int percent, std::int64_t doneBytes) override;
  void AddEventRow(const LogRow& row) override;
  void RemoveFirstEventRow() override {}
  void ShuttingDown() override;

 private:
  void Line(int priority, const std::string& text);

  std::FILE* out_;
  HeadlessOptions options_;
  std::string caption_;
  std::string task_;
  std::int64_t taskStartMs_ = 0;
  std::int64_t lastLineMs_ = 0;
};

}  // namespace tarnvik
