#include <gtest/gtest.h>

#include "app/controller.h"
#include "app/recording_view.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// What the start-up read of Init.txt did not take reaches the event list and the log file,
// which the start-up opens before these lines arrive.
TEST(InitFileReport, TheStartUpLogsWhatInitTxtDidNotTakeIntoTheLogFile) {
  test::TempDir dir;
  test::WriteFile(dir / "Init.txt",
                  "; comment\r\n[Options]\r\nPeriod = 1\r\nSyncType = 0\r\nAutoStart = 0\r\nMakeConnect = 0\r\n"
                  "MakeDisconnect = 0\r\nRepair = 0\r\nWatchConnection = 0\r\nStarted = 0\r\nLogFile = 1\r\n"
                  "AttemptNum = 1\r\nUpdates = 0\r\nRemoveUpdate = 0\r\nUrgentUpdate = 0\r\nUpdatePath = \"u\"\r\n"
                  "LogPath = \"" + dir.path() + "log.txt\"\r\nLogMaxSize = 1\r\n");
  MessageLoop loop;
  test::RecordingView view;
  CMainDlg dlg(loop, view, dir.path());
  dlg.StartUp();
  loop.ProcessPending();
  ASSERT_EQ(view.eventRows.size(), 3u);
  EXPECT_NE(view.eventRows[2].text.find("WatchPeriod = 15"), std::string::npos) << "the default it took instead";
  EXPECT_TRUE(view.eventRows[0].error);
  EXPECT_NE(view.eventRows[0].text.find("не будет перезаписан"), std::string::npos);
  EXPECT_NE(view.eventRows[1].text.find("строка 1"), std::string::npos);
  dlg.Log().CloseFile();
  const std::string log = test::ReadFile(dir / "log.txt");
  EXPECT_NE(log.find("не будет перезаписан"), std::string::npos);
}

// The start's read, called again later (a reload between runs), takes what the files say
// then: the operator's edit replaces the tasks, and the save judges the file against this
// read, so it writes again where it would otherwise have kept the changed file.
TEST(InitFileReport, LoadingAgainTakesTheEditedFileAndItsStamp) {
  test::TempDir dir;
  const std::string options =
      "[Options]\r\nPeriod = 1\r\nSyncType = 0\r\nAutoStart = 0\r\nMakeConnect = 0\r\n"
      "MakeDisconnect = 0\r\nRepair = 0\r\nWatchConnection = 0\r\nStarted = 0\r\nLogFile = 0\r\n"
      "AttemptNum = 1\r\nUpdates = 0\r\nRemoveUpdate = 0\r\nUrgentUpdate = 0\r\nUpdatePath = \"u\"\r\n"
      "LogPath = \"log.txt\"\r\nLogMaxSize = 1\r\n[Tasks]\r\n";
  auto task = [](const std::string& name) {
    return "Type = 1\r\nName = \"" + name + "\"\r\nFrom = \"a\"\r\nTo = \"b\"\r\nRewrite = 0\r\nCopy = 0\r\nMask = 0\r\n-\r\n";
  };
  test::WriteFile(dir / "Init.txt", options + task("first"));
  MessageLoop loop;
  test::RecordingView view;
  CMainDlg dlg(loop, view, dir.path());
  dlg.StartUp();
  loop.ProcessPending();
  ASSERT_EQ(dlg.Config().tasks.Count(), 1u);
  test::WriteFile(dir / "Init.txt", options + task("second") + task("third"));
  ASSERT_TRUE(dlg.LoadConfiguration());
  loop.ProcessPending();
  ASSERT_EQ(dlg.Config().tasks.Count(), 2u);
  EXPECT_EQ(dlg.Config().tasks.At(0).Name, "second");
  dlg.Config().settings.Period = 9;
  EXPECT_TRUE(dlg.SaveAll()) << "the reload took the stamp of the edited file";
  EXPECT_NE(test::ReadFile(dir / "Init.txt").find("Period = 9"), std::string::npos);
  EXPECT_NE(test::ReadFile(dir / "Init.txt").find("\"third\""), std::string::npos);
}

}  // namespace
}  // namespace tarnvik
