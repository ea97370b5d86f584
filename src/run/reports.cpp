#include "run/reports.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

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

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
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
