#include "app/event_log.h"

#include <cstdio>

#include "common/text_format.h"
#include "platform/codepage.h"
#include "platform/utf8.h"

namespace tarnvik {

namespace {

std::string LogText(std::string_view text) {
  std::string escaped = EscapeControls(text);
  if (escaped.size() <= kMaxLogTextBytes) return escaped;
  return std::string(Utf8CutBytes(escaped, kMaxLogTextBytes - kLogCutMark.size())) + std::string(kLogCutMark);
}

}  // namespace

std::string FormatLogStamp(const LocalTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d/%.2d.%.2d.%d", t.hour, t.minute, t.second, t.day, t.month,
                t.year);
  return buffer;
}

CEventLog::CEventLog(const CSettings& settings, IMainView& view, std::function<LocalTime()> clock)
    : settings_(settings), view_(view), clock_(std::move(clock)) {}

void CEventLog::AddLogLine(const std::string& text, bool error, const std::string& detail) {
  LogRow row{FormatLogStamp(clock_()), LogText(text), LogText(detail), error};
  if (rows_.size() == kEventRows) {
    rows_.pop_front();
    view_.RemoveFirstEventRow();
  }
  rows_.push_back(row);
  view_.AddEventRow(row);
  if (!logOpen_) return;
  // Two bytes a character: the limit is checked before the line is encoded.
  const double estimate = static_cast<double>(file_.Length()) +
                          2.0 * static_cast<double>(Utf8Length(row.text) + Utf8Length(row.stamp) + 5);
  if (estimate > settings_.LogMaxSize * kLogSizeUnit) {
    CloseFile();
    ReplaceFile(settings_.LogPath, settings_.LogPath + ".old");
    OpenFile();
  }
  if (logOpen_) {
    const std::string line = Utf8ToAnsi(row.stamp + " : " + row.text) + "\r\n";
    file_.Write(line.data(), line.size());
  }
}

void CEventLog::OpenFile() {
  CloseFile();
  // The open never follows a link at the log's name; the lines quote what servers said, so a
  // log an older build left readable by all becomes the owner's alone.
  logOpen_ = file_.Open(settings_.LogPath, FileMode::WriteCreate, true) && RestrictToOwner(file_) && file_.SeekToEnd();
  if (!logOpen_) file_.Close();
}

void CEventLog::CloseFile() {
  file_.Close();
  logOpen_ = false;
}

}  // namespace tarnvik
