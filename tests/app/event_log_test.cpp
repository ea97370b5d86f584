/*
 * Checks CEventLog through what it leaves behind: the rows handed to a view, and the bytes in the
 * log file when one is open. The clock is a callable given at construction, so a test can freeze
 * it and compare whole lines, or move it to tell a burst from a pause. File tests close the log
 * before reading it back, and closing also settles the count of a burst still running.
 */
#include "app/event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app/headless_view.h"

#include "app/recording_view.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// Hour, minute, second and day are single digits, so a formatter that does not pad with zeros
// would show: 7, 5, 9 must come out as 07:05:09.
LocalTime Fixed() { return {2008, 11, 3, 7, 5, 9}; }

TEST(EventLog, StampFormat) {
  EXPECT_EQ(FormatLogStamp(Fixed()), "07:05:09/03.11.2008");
  EXPECT_EQ(FormatLogStamp({2026, 12, 20, 23, 59, 0}), "23:59:00/20.12.2026");
}

TEST(EventLog, KeepsTheNewest25RowsAndTheirDetails) {
  CSettings settings;
  test::RecordingView view;
  CEventLog log(settings, view, Fixed);
  for (int i = 1; i <= 26; ++i) log.AddLogLine("line " + std::to_string(i), i % 2 == 0, i == 2 ? "detail" : "");
  ASSERT_EQ(log.Rows().size(), 25u);
  EXPECT_EQ(log.Rows().front().text, "line 2");
  EXPECT_EQ(log.Rows().front().detail, "detail");
  EXPECT_TRUE(log.Rows().front().error);
  EXPECT_EQ(log.Rows().back().text, "line 26");
  ASSERT_EQ(view.eventRows.size(), 25u);
  EXPECT_EQ(view.eventRows.front().text, "line 2");
  EXPECT_EQ(view.eventRows.back().stamp, "07:05:09/03.11.2008");
}

TEST(EventLog, FileLinesAreStampTextAndDetailInBracketsCrLfAndAppend) {
  test::TempDir dir;
  CSettings settings;
  settings.LogPath = dir / "log.txt";
  settings.LogMaxSize = 0.5;
  test::RecordingView view;
  CEventLog log(settings, view, Fixed);
  test::WriteFile(settings.LogPath, "earlier\r\n");
  log.OpenFile();
  ASSERT_TRUE(log.IsOpen());
  log.AddLogLine("Задание: Начата обработка задания", false);
  log.AddLogLine("Ошибка при записи файла x.csv", true, "Нет места на устройстве");
  log.CloseFile();
  // Falls between two openings: the list takes it, and the reopened file does not catch up on it.
  log.AddLogLine("only in the list", true);
  log.OpenFile();
  log.AddLogLine("again", true);
  log.CloseFile();
  EXPECT_EQ(test::ReadFile(settings.LogPath),
            "earlier\r\n07:05:09/03.11.2008 : Задание: Начата обработка задания\r\n"
            "07:05:09/03.11.2008 : Ошибка при записи файла x.csv [Нет места на устройстве]\r\n"
            "07:05:09/03.11.2008 : again\r\n");
}

TEST(EventLog, AFileThatWouldPassItsLimitBecomesTheOldGeneration) {
  test::TempDir dir;
  CSettings settings;
  settings.LogPath = dir / "log.txt";
  settings.LogMaxSize = 0.5;
  test::RecordingView view;
  CEventLog log(settings, view, Fixed);
  test::WriteFile(settings.LogPath + ".old", "the generation before");
  test::WriteFile(settings.LogPath, std::string(262100, 'x'));
  log.OpenFile();
  // 262100 + 2 * (30 + 19 + 5) = 262208 > 262144
  const std::string text(30, 'a');
  // The 54 in these sums is 30 letters, a 19-character stamp, and 5 for the separator and CR LF.
  // The line that trips the limit goes into the new file, not the old one.
  log.AddLogLine(text, false);
  log.CloseFile();
  EXPECT_EQ(test::ReadFile(settings.LogPath + ".old"), std::string(262100, 'x'));
  EXPECT_EQ(test::ReadFile(settings.LogPath), "07:05:09/03.11.2008 : " + text + "\r\n");

  // Just under the limit nothing moves: 262036 + 2 * 54 = 262144.
  test::WriteFile(settings.LogPath, std::string(262036, 'y'));
  log.OpenFile();
  // By the same sum this lands on the limit exactly, which still counts as fitting; the x's left
  // in the old generation show that no second move took place.
  log.AddLogLine(text, false);
  log.CloseFile();
  EXPECT_EQ(test::ReadFile(settings.LogPath + ".old"), std::string(262100, 'x'));
}

TEST(EventLog, AnUnopenableFileLeavesTheListLogging) {
  CSettings settings;
  settings.LogPath = "/nonexistent-folder/log.txt";
  settings.LogMaxSize = 0.5;
  test::RecordingView view;
  CEventLog log(settings, view, Fixed);
  log.OpenFile();
  EXPECT_FALSE(log.IsOpen());
  log.AddLogLine("still shown", false);
  EXPECT_EQ(view.eventRows.size(), 1u);
}

// A name from outside holding a line feed must not start a line of its own that reads like
// the program's, in the file or on standard output.
TEST(EventLog, ControlCharactersFromOutsideAreEscapedInTheFileAndOnStandardOutput) {
  test::TempDir dir;
  CSettings settings;
  settings.LogPath = dir / "log.txt";
  settings.LogMaxSize = 0.5;
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessView view(out);
  CEventLog log(settings, view, Fixed);
  log.OpenFile();
  // The text carries a stamp of its own after the CR LF, and a terminal sequence. In the literal,
  // [ is no hex digit, so it ends the \x1B escape.
  log.AddLogLine("x.csv\r\n07:05:09/03.11.2008 : y.csv: Задание успешно выполнено\x1B[2J", true, "a\nb");
  log.CloseFile();
  const std::string escaped = "x.csv\\x0D\\x0A07:05:09/03.11.2008 : y.csv: Задание успешно выполнено\\x1B[2J";
  EXPECT_EQ(test::ReadFile(settings.LogPath), "07:05:09/03.11.2008 : " + escaped + " [a\\x0Ab]\r\n");
  std::rewind(out);
  std::string printed(4096, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), out));
  std::fclose(out);
  EXPECT_EQ(printed, "07:05:09/03.11.2008 : " + escaped + "\n    a\\x0Ab\n");
}

// One line is bounded, so one enormous text cannot carry the file far past its limit.
TEST(EventLog, OneLineIsCutToItsBoundOnACharacterBoundary) {
  test::TempDir dir;
  CSettings settings;
  settings.LogPath = dir / "log.txt";
  settings.LogMaxSize = 0.05;  // 26214 bytes
  test::RecordingView view;
  CEventLog log(settings, view, Fixed);
  log.OpenFile();
  std::string cyrillic;
  for (int i = 0; i < (1 << 19); ++i) cyrillic += "ж";
  const std::string latin(1 << 20, 'n');
  // Each ж takes two bytes, so the leading letters shift where the cut falls. With none the cut
  // would split a letter and the row ends one byte short; with one it fits exactly. The prefix
  // also keeps the texts different, so none is counted as a repeat.
  for (int i = 0; i < 3; ++i) log.AddLogLine(std::string(i, 'n') + cyrillic, false);
  log.AddLogLine(latin, false, latin);
  log.CloseFile();
  ASSERT_EQ(view.eventRows.size(), 4u);
  for (const auto& row : view.eventRows) {
    EXPECT_LE(row.text.size(), kMaxLogTextBytes);
    EXPECT_TRUE(row.text.ends_with(kLogCutMark));
  }
  EXPECT_EQ(view.eventRows[0].text.size(), kMaxLogTextBytes - 1) << "no half of a two-byte letter";
  EXPECT_EQ(view.eventRows[1].text.size(), kMaxLogTextBytes);
  EXPECT_EQ(view.eventRows[3].detail.size(), kMaxLogTextBytes);
  const auto cap = static_cast<std::int64_t>(settings.LogMaxSize * kLogSizeUnit);
  EXPECT_LE(FileLength(settings.LogPath), cap);
  EXPECT_LE(FileLength(settings.LogPath + ".old"), cap);
}

// A flood of one line (a signal repeated, a report in a loop) costs one line and a count,
// in the list and in the file; a line that comes back after a pause is written again.
TEST(EventLog, ABurstOfOneLineIsWrittenOnceWithItsCount) {
  test::TempDir dir;
  CSettings settings;
  settings.LogPath = dir / "log.txt";
  settings.LogMaxSize = 0.5;
  test::RecordingView view;
  LocalTime now = Fixed();
  CEventLog log(settings, view, [&] { return now; });
  log.OpenFile();
  // The first is written and the other 999 only counted; the count row appears ahead of the next
  // different line.
  for (int i = 0; i < 1000; ++i) log.AddLogLine("flood", true);
  log.AddLogLine("flood", false);  // another level is another line
  log.AddLogLine("other", false);
  now.second += 2;
  log.AddLogLine("other", false);
  // Second 14 is three past the last repeat, enough to end the burst. Its count comes first and
  // bears second 11, that of the repeat it counts.
  now.second += 3;
  log.AddLogLine("other", false);  // after a pause: a line of its own
  log.AddLogLine("other", false);
  log.AddLogLine("detail", true, "a");
  // Same text, but a different detail makes it a new line, so no count row follows.
  log.AddLogLine("detail", true, "b");
  log.CloseFile();  // the burst still open is counted before the file closes
  std::vector<std::string> rows;
  for (const auto& r : view.eventRows) rows.push_back(r.stamp.substr(6, 2) + (r.error ? " E " : " I ") + r.text);
  const std::vector<std::string> expected = {
      "09 E flood",         "09 E Повторов предыдущего сообщения: 999", "09 I flood",
      "09 I other",         "11 I Повторов предыдущего сообщения: 1",   "14 I other",
      "14 I Повторов предыдущего сообщения: 1", "14 E detail", "14 E detail",
  };
  EXPECT_EQ(rows, expected);
  const std::string file = test::ReadFile(settings.LogPath);
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 9) << file;
  EXPECT_NE(file.find("07:05:09/03.11.2008 : Повторов предыдущего сообщения: 999\r\n"), std::string::npos) << file;
}

}  // namespace
}  // namespace tarnvik
