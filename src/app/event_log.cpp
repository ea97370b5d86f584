#include "app/event_log.h"

#include <cstdint>
#include <cstdio>
#include <utility>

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

// Seconds on a count that only has to order moments and measure short gaps between them.
std::int64_t SecondsOf(const LocalTime& t) {
  // Days from the civil date (proleptic Gregorian), then the time of day.
  const int y = t.month <= 2 ? t.year - 1 : t.year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int mp = (t.month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + t.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

const char* const kRepeatsText = "Повторов предыдущего сообщения: %d";

std::string FormatLogStamp(const LocalTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d/%.2d.%.2d.%d", t.hour, t.minute, t.second, t.day, t.month,
                t.year);
  return buffer;
}

CEventLog::CEventLog(const CSettings& settings, IMainView& view, std::function<LocalTime()> clock)
    : settings_(settings), view_(view), clock_(std::move(clock)) {}

void CEventLog::AddLogLine(const std::string& text, bool error, const std::string& detail, bool warning) {
  warning = warning && !error;
  const LocalTime now = clock_();
  if (burst_.active && burst_.error == error && burst_.warning == warning && burst_.text == text &&
      burst_.detail == detail &&
      SecondsOf(now) - SecondsOf(burst_.last) <= kBurstGapSeconds) {
    ++burst_.repeats;
    burst_.last = now;
    return;
  }
  EndBurst();
  Write({FormatLogStamp(now), LogText(text), LogText(detail), error, error && nothingToSend_, warning});
  burst_ = {text, detail, error, warning, now, 0, true};
}

void CEventLog::EndBurst() {
  const Burst ended = std::exchange(burst_, {});
  if (ended.repeats > 0) {
    Write({FormatLogStamp(ended.last), Format(kRepeatsText, ended.repeats), {}, ended.error, false, ended.warning});
  }
}

void CEventLog::Write(const LogRow& row) {
  if (rows_.size() == kEventRows) {
    rows_.pop_front();
    view_.RemoveFirstEventRow();
  }
  rows_.push_back(row);
  view_.AddEventRow(row);
  if (!logOpen_) return;
  // The reason of an error (a server's reply, the system's text) stays with it in the file.
  const std::string body = row.detail.empty() ? row.text : row.text + " [" + row.detail + "]";
  // Two bytes a character: the limit is checked before the line is encoded.
  const double estimate = static_cast<double>(file_.Length()) +
                          2.0 * static_cast<double>(Utf8Length(body) + Utf8Length(row.stamp) + 5);
  if (estimate > settings_.LogMaxSize * kLogSizeUnit) {
    CloseHandle();
    ReplaceFile(settings_.LogPath, settings_.LogPath + ".old");
    OpenHandle();
  }
  if (logOpen_) {
    const std::string line = Utf8ToAnsi(row.stamp + " : " + body) + "\r\n";
    file_.Write(line.data(), line.size());
  }
}

void CEventLog::OpenFile() {
  CloseFile();
  OpenHandle();
}

void CEventLog::OpenHandle() {
  // The open never follows a link at the log's name; the lines quote what servers said, so a
  // log an older build left readable by all becomes the owner's alone.
  logOpen_ = file_.Open(settings_.LogPath, FileMode::WriteCreate, true) && RestrictToOwner(file_) && file_.SeekToEnd();
  if (!logOpen_) file_.Close();
}

void CEventLog::CloseFile() {
  EndBurst();
  CloseHandle();
}

void CEventLog::CloseHandle() {
  file_.Close();
  logOpen_ = false;
}

}  // namespace tarnvik
