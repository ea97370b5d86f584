#pragma once
// The event log: every reported event becomes a row of the event list (the newest 25) and,
// while the log file is open, a line "time stamp : text" of that file. A file that would
// grow past its limit becomes LogPath.old (one generation) and a new file is started.
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "app/main_view.h"
#include "model/settings.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace tarnvik {

constexpr std::size_t kEventRows = 25;
// Megabytes as the user sees them count 524288 bytes each.
constexpr double kLogSizeUnit = 524288.0;

// Every text (and detail) is kept with its control characters escaped, so a name from
// outside holding a line feed cannot start a line that reads like one of the program's, and
// cut to this many bytes on a character boundary, marked at the end, so that no single line
// carries the file far past its limit.
constexpr std::size_t kMaxLogTextBytes = 8192;
constexpr std::string_view kLogCutMark = "...";

std::string FormatLogStamp(const LocalTime& time);

class CEventLog {
 public:
  CEventLog(const CSettings& settings, IMainView& view, std::function<LocalTime()> clock = LocalNow);

  void AddLogLine(const std::string& text, bool error, const std::string& detail = {});
  void OpenFile();
  void CloseFile();
  bool IsOpen() const { return logOpen_; }
  const std::deque<LogRow>& Rows() const { return rows_; }
  void ClearRows() { rows_.clear(); }

 private:
  const CSettings& settings_;
  IMainView& view_;
  std::function<LocalTime()> clock_;
  std::deque<LogRow> rows_;
  File file_;
  bool logOpen_ = false;
};

}  // namespace tarnvik
