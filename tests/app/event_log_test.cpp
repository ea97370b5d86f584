#include "app/event_log.h"

#include <gtest/gtest.h>

#include "app/recording_view.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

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

TEST(EventLog, FileLinesAreStampTextCrLfWithoutDetailAndAppend) {
  test::TempDir dir;
  CSettings settings;
  settings.LogPath = dir / "log.txt";
  settings.LogMaxSize = 0.5;
  test::RecordingView view;
  CEventLog log(settings, view, Fixed);
  test::WriteFile(settings.LogPath, "earlier\r\n");
  log.OpenFile();
  ASSERT_TRUE(log.IsOpen());
  log.AddLogLine("Задание: Начата обработка задания", false, "not in the file");
  log.CloseFile();
  log.AddLogLine("only in the list", true);
  log.OpenFile();
  log.AddLogLine("again", true);
  log.CloseFile();
  EXPECT_EQ(test::ReadFile(settings.LogPath),
            "earlier\r\n07:05:09/03.11.2008 : Задание: Начата обработка задания\r\n07:05:09/03.11.2008 : again\r\n");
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
  log.AddLogLine(text, false);
  log.CloseFile();
  EXPECT_EQ(test::ReadFile(settings.LogPath + ".old"), std::string(262100, 'x'));
  EXPECT_EQ(test::ReadFile(settings.LogPath), "07:05:09/03.11.2008 : " + text + "\r\n");

  // Just under the limit nothing moves: 262036 + 2 * 54 = 262144.
  test::WriteFile(settings.LogPath, std::string(262036, 'y'));
  log.OpenFile();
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

}  // namespace
}  // namespace tarnvik
