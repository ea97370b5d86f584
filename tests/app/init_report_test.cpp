#include <gtest/gtest.h>

#include "app/main_dlg.h"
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
  ASSERT_EQ(view.eventRows.size(), 2u);
  EXPECT_TRUE(view.eventRows[0].error);
  EXPECT_NE(view.eventRows[0].text.find("Init.txt.bak"), std::string::npos);
  EXPECT_NE(view.eventRows[1].text.find("строка 1"), std::string::npos);
  dlg.Log().CloseFile();
  const std::string log = test::ReadFile(dir / "log.txt");
  EXPECT_NE(log.find("Init.txt.bak"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik
