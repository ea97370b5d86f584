/*
 * Feeds CMainDlg the messages a run would send and checks three effects: task rows, caption and
 * event lines. The fixture holds four tasks, A to D, and a RecordingView that keeps what the
 * dialog tells it. WM_TASKS_WAITING builds the rows; the started and finished reports then carry
 * the task's name in their text, and a name with no row is still logged.
 */
#include "app/controller.h"

#include <gtest/gtest.h>

#include "app/recording_view.h"
#include "run/reports.h"
#include "support/temp_dir.h"
#include "support/versions.h"

namespace tarnvik {
namespace {

class MainDlgReports : public ::testing::Test {
 protected:
  MainDlgReports() : dlg(loop, view, dir.path(), [] { return LocalTime{2008, 11, 3, 7, 5, 9}; }) {
    for (const char* n : {"A", "B", "C", "D"}) {
      CTask t;
      t.Name = n;
      dlg.Config().tasks.Add(t);
    }
  }
  void Report(unsigned msg, std::int64_t wparam, std::int64_t lparam, const std::string& text = {},
              const std::string& detail = {}) {
    // Calls the handler directly, so its effects are there on return and the loop need not run.
    dlg.OnMessage({msg, wparam, lparam, text, detail});
  }
  // Folds the error flag into a prefix, so one comparison covers kind, text and order.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (const auto& r : view.eventRows) out.push_back((r.error ? "E " : "I ") + r.text);
    return out;
  }

  test::TempDir dir;
  MessageLoop loop;
  test::RecordingView view;
  // Comes last because its constructor takes the loop, the view and the folder's path; it is also
  // destroyed first, while they still exist.
  CMainDlg dlg;
};

TEST_F(MainDlgReports, WaitingListsTheTasksNotDoneInOrder) {
  // With C done, A, B and D remain, so D sits in row 2 although it is task 3: rows and tasks are
  // numbered apart.
  dlg.Config().tasks.At(2).Done = 1;
  Report(WM_TASKS_WAITING, 0, 0);
  ASSERT_EQ(view.taskRows.size(), 3u);
  EXPECT_EQ(view.taskRows[0].name, "A");
  EXPECT_EQ(view.taskRows[2].name, "D");
  EXPECT_EQ(view.taskRows[1].state, "Ожидание");
}

TEST_F(MainDlgReports, TaskLifecycleSetsRowsCaptionsAndLogLines) {
  Report(WM_TASKS_WAITING, 0, 0);
  Report(WM_TASK_STARTED, 0, 0, "A");
  EXPECT_EQ(view.taskRows[0].state, "Обработка");
  EXPECT_TRUE(view.taskRows[0].progressBar);
  EXPECT_EQ(view.caption, dlg.SyncingCaption());
  Report(WM_TASK_PROGRESS, 42, 0);
  EXPECT_EQ(view.progress, 42);
  Report(WM_LOG_TEXT, 0, LOG_INFORMATION, "info");
  Report(WM_LOG_TEXT, 0, 0, "error");
  Report(WM_LOG_TEXT_DETAIL, 0, 0, "open failed", "No such file");
  Report(WM_TASK_FINISHED, 0, OUTCOME_FAILED, "A");
  EXPECT_EQ(view.taskRows[0].state, "Завершено");
  EXPECT_EQ(view.taskRows[0].info, "Ошибка");
  EXPECT_FALSE(view.taskRows[0].progressBar);
  EXPECT_EQ(view.caption, dlg.IdleCaption());
  Report(WM_TASK_FINISHED, 0, OUTCOME_SUCCESS, "B");
  EXPECT_EQ(view.taskRows[1].info, "Без ошибок");
  // An outcome of 7 brings no log line: the expected lines stop at B.
  Report(WM_TASK_FINISHED, 0, 7, "C");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"I A: Начата обработка задания", "I info", "E error",
                                                  "E open failed", "E A: Задание выполнено с ошибками",
                                                  "I B: Задание успешно выполнено"}));
  EXPECT_EQ(view.eventRows[3].detail, "No such file");
  EXPECT_EQ(dlg.Caption(), "Tarnvik " + test::ProgramVersion() + ": Работает");
  EXPECT_FALSE(dlg.AllSucceeded());
}

TEST_F(MainDlgReports, AStoppedRunLogsEachRemainingTaskAndLeavesThePausedCaption) {
  Report(WM_TASKS_WAITING, 0, 0);
  for (const char* n : {"B", "C", "D"}) Report(WM_TASK_FINISHED, 0, OUTCOME_STOPPED, n);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"E B: Выполнение задания прервано", "E C: Выполнение задания прервано",
                                                  "E D: Выполнение задания прервано"}));
  EXPECT_EQ(view.caption, dlg.PausedCaption());
  EXPECT_EQ(view.taskRows[3].info, "Выполнение прервано");
}

TEST_F(MainDlgReports, ANameWithoutARowIsStillLogged) {
  // No WM_TASKS_WAITING was sent, so the view has no rows, and RecordingView's at() would throw if
  // the dialog tried to update one.
  Report(WM_TASK_STARTED, 0, 0, "ghost");
  Report(WM_TASK_FINISHED, 0, OUTCOME_SUCCESS, "ghost");
  Report(WM_TASK_BAD_URL, 0, 0, "bad");
  Report(WM_TASK_ERROR, 0, 0, "Неправильное сочетание откуда/куда");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"I ghost: Начата обработка задания",
                                                  "I ghost: Задание успешно выполнено",
                                                  "E bad: Неверный URL, задание не будет выполнено",
                                                  "E Неправильное сочетание откуда/куда"}));
  EXPECT_EQ(view.caption, dlg.IdleCaption());
}

}  // namespace
}  // namespace tarnvik
