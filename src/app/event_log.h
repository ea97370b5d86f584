#pragma once
// The event log: every reported event becomes a row of the event list (the newest 25) and,
// while the log file is open, a line "time stamp : text" of that file, with the detail, when
// there is one, in brackets after the text. A file that would
// grow past its limit becomes LogPath.old (one generation) and a new file is started.
// A burst of one line (the same text, level and detail, each within kBurstGapSeconds of the
// one before) is written once; when the burst ends (another line, a pause, the file closed)
// one more line gives how many repeats were left out.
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

constexpr int kBurstGapSeconds = 2;
extern const char* const kRepeatsText;

std::string FormatLogStamp(const LocalTime& time);

class CEventLog {
 public:
  CEventLog(const CSettings& settings, IMainView& view, std::function<LocalTime()> clock = LocalNow);

  // warning: a line that is no error but out of the ordinary (with error false).
  void AddLogLine(const std::string& text, bool error, const std::string& detail = {}, bool warning = false);
  void OpenFile();
  // Ends a burst first, so its count is in the file.
  void CloseFile();
  bool IsOpen() const { return logOpen_; }
  const std::deque<LogRow>& Rows() const { return rows_; }
  void ClearRows() { rows_.clear(); }
  // While set, error lines are marked as telling only that a task had nothing to send.
  void MarkNothingToSend(bool on) { nothingToSend_ = on; }

 private:
  struct Burst {
    std::string text, detail;
    bool error = false;
    bool warning = false;
    LocalTime last;
    int repeats = 0;
    bool active = false;
  };
  void Write(const LogRow& row);
  void EndBurst();
  void OpenHandle();
  void CloseHandle();

  const CSettings& settings_;
  IMainView& view_;
  std::function<LocalTime()> clock_;
  std::deque<LogRow> rows_;
  File file_;
  bool logOpen_ = false;
  Burst burst_;
  bool nothingToSend_ = false;
};

}  // namespace tarnvik
