#include "run/reports.h"

#include "common/error_text.h"

namespace tarnvik {

void SendReport(WindowHandle window, unsigned msg, std::int64_t wparam, std::int64_t lparam, std::string text,
                std::string detail) {
  Message m;
  m.msg = msg;
  m.wparam = wparam;
  m.lparam = lparam;
  m.text = std::move(text);
  m.detail = std::move(detail);
  SendTo(window, std::move(m));
}

void LogError(WindowHandle window, const std::string& text) { SendReport(window, WM_LOG_TEXT, 0, 0, text); }

void LogInfo(WindowHandle window, const std::string& text) {
  SendReport(window, WM_LOG_TEXT, 0, LOG_INFORMATION, text);
}

void LogErrorDetail(WindowHandle window, const std::string& text, const std::string& detail) {
  SendReport(window, WM_LOG_TEXT_DETAIL, 0, 0, text, detail);
}

void LogSystemError(WindowHandle window, const std::string& text) {
  std::string detail;
  SystemErrorText(detail);
  LogErrorDetail(window, text, detail);
}

void ProgressReporter::Report(int percent) {
  if (percent == last_) return;
  last_ = percent;
  SendReport(window_, WM_TASK_PROGRESS, percent);
}

int PercentDone(std::int64_t remaining, std::int64_t size) {
  if (size <= 0) return 100;
  return static_cast<int>(100.0 - static_cast<double>(remaining) * 100.0 / static_cast<double>(size));
}

}  // namespace tarnvik
