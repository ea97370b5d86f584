#include <QHeaderView>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/controller.h"
#include "platform/workers.h"
#include "run/reports.h"
#include "support/agent_home.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/settings_page.h"
#include "ui/status_page.h"
#include "ui/tasks_page.h"
#include "ui/ui_common.h"

namespace tarnvik::ui {
namespace {

// A window on a controller with a program folder of its own and no schedule running.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    SetMessageHook([this](const QString& title, const QString& text) {
      messages.push_back(S(title) + ": " + S(text));
      return answer;
    });
    window.trayAvailable = [this] { return tray; };
    dlg = std::make_unique<CMainDlg>(loop, window, home.path());
    window.Attach(*dlg);
  }
  void TearDown() override {
    // A run started by a test reports to this loop until its worker ends.
    loop.RunUntil([] { return RunningWorkers() == 0; }, 10000);
    SetMessageHook(nullptr);
    SetDialogHook(nullptr);
    dlg.reset();
  }
  // Reports as a worker sends them, handled on this thread.
  void Report(unsigned msg, std::int64_t lparam = 0, const std::string& text = {}, std::int64_t wparam = 0) {
    dlg->OnMessage({msg, wparam, lparam, text, {}});
  }
  void AddTask(const std::string& name) {
    CTask t;
    t.Type = TASK_FILE_FILE;
    t.Name = name;
    t.From = "file:a/" + name;
    t.To = "file:b/" + name;
    ASSERT_TRUE(dlg->Config().tasks.Add(t));
  }

  test::TempDir home, config;
  MessageLoop loop;
  MainWindow window;
  std::unique_ptr<CMainDlg> dlg;
  std::vector<std::string> messages;
  bool answer = true;
  bool tray = true;
};

TEST_F(Window, PagesSwitchAndTheSaveButtonBelongsToTheEditingPages) {
  EXPECT_EQ(window.CurrentPage(), 0);
  EXPECT_TRUE(window.SaveButton()->isHidden());
  window.SettingsPage()->PeriodEdit()->setText("45");
  window.Selector()->setCurrentRow(1);
  EXPECT_EQ(window.CurrentPage(), 1);
  EXPECT_FALSE(window.SaveButton()->isHidden());
  window.Selector()->setCurrentRow(2);
  EXPECT_FALSE(window.SaveButton()->isHidden());
  window.Selector()->setCurrentRow(0);
  EXPECT_TRUE(window.SaveButton()->isHidden());
  EXPECT_EQ(dlg->Config().settings.Period, 45) << "leaving the page takes its typed values over";
  window.SelectPage(0);
  EXPECT_EQ(window.CurrentPage(), 0);
}

TEST_F(Window, SaveWritesTheTypedValuesUnlessANumberIsRefused) {
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n");
  // As if the start had read it: a file the agent has not read is never rewritten.
  dlg->Config().initStamp = StampOf(home / "Init.txt");
  window.SelectPage(1);
  window.SettingsPage()->PeriodEdit()->setText("45");
  window.SaveButton()->click();
  EXPECT_NE(test::ReadFile(home / "Init.txt").find("Period = 45"), std::string::npos);
  window.SettingsPage()->PeriodEdit()->setText("-5");
  messages.clear();
  window.SaveButton()->click();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_NE(test::ReadFile(home / "Init.txt").find("Period = 45"), std::string::npos) << "nothing saved";
}

TEST_F(Window, StatusPageFollowsTheRunsReports) {
  AddTask("first");
  AddTask("second");
  for (int i = 0; i < 8; ++i) AddTask("more" + std::to_string(i));
  window.show();
  Report(WM_TASKS_WAITING);
  CStateList* list = window.StatusPage()->TaskList();
  ASSERT_EQ(list->topLevelItemCount(), 10);
  EXPECT_EQ(S(list->topLevelItem(1)->text(1)), "Ожидание");
  Report(WM_TASK_STARTED, 0, "second");
  ASSERT_NE(list->Progress(), nullptr);
  EXPECT_EQ(list->ProgressRow(), 1);
  Report(WM_TASK_PROGRESS, 0, {}, 42);
  EXPECT_EQ(list->Progress()->value(), 42);
  // The bar stays inside its cell however the list moves.
  auto inCell = [&] {
    QApplication::processEvents();
    const QRect cell = list->visualItemRect(list->topLevelItem(1));
    const QRect bar(list->Progress()->parentWidget()->mapTo(list->viewport(), QPoint(0, 0)),
                    list->Progress()->parentWidget()->size());
    const QRect column(list->header()->sectionViewportPosition(2), cell.top(), list->columnWidth(2), cell.height());
    return column.contains(bar);
  };
  QTreeWidget* events = window.StatusPage()->EventList();
  const struct {
    const char* move;
    std::function<void()> act;
  } moves[] = {
      {"shown", [] {}},
      {"list scrolled", [&] { list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum()); }},
      {"event column resized", [&] { events->header()->resizeSection(0, events->header()->sectionSize(0) + 60); }},
      {"window resized", [&] { window.resize(window.width() + 200, window.height() + 100); }},
      {"scrolled back", [&] { list->verticalScrollBar()->setValue(0); }},
  };
  for (const auto& m : moves) {
    m.act();
    EXPECT_TRUE(inCell()) << m.move;
  }
  EXPECT_EQ(list->header()->sectionResizeMode(0), QHeaderView::Fixed) << "columns cannot be dragged";
  // Only the bar of the running task is on screen, never one left over from a finished one.
  auto barsShown = [&] {
    int shown = 0;
    for (QProgressBar* bar : list->viewport()->findChildren<QProgressBar*>()) shown += bar->isVisible() ? 1 : 0;
    return shown;
  };
  EXPECT_EQ(barsShown(), 1);
  Report(WM_TASK_FINISHED, OUTCOME_FAILED, "second");
  EXPECT_EQ(list->Progress(), nullptr);
  EXPECT_EQ(barsShown(), 0) << "the finished task's bar is gone at once";
  EXPECT_EQ(S(list->topLevelItem(1)->text(1)), "Завершено");
  EXPECT_EQ(S(list->topLevelItem(1)->text(2)), "Ошибка");
  Report(WM_TASK_STARTED, 0, "first");
  Report(WM_TASK_FINISHED, OUTCOME_STOPPED, "first");
  EXPECT_EQ(S(list->topLevelItem(0)->text(2)), "Выполнение прервано");
}

TEST_F(Window, EventListKeepsTheNewestRowsAndShowsDetails) {
  for (int i = 0; i < 30; ++i) Report(WM_LOG_TEXT, LOG_INFORMATION, "line " + std::to_string(i));
  dlg->OnMessage({WM_LOG_TEXT_DETAIL, 0, 0, "with detail", "550 the server's own words"});
  QTreeWidget* events = window.StatusPage()->EventList();
  ASSERT_EQ(events->topLevelItemCount(), 25);
  EXPECT_EQ(S(events->topLevelItem(0)->text(1)), "line 6");
  QPushButton* details = window.StatusPage()->DetailsButton();
  events->setCurrentItem(events->topLevelItem(0));
  EXPECT_FALSE(details->isEnabled()) << "a row without detail";
  events->setCurrentItem(events->topLevelItem(24));
  ASSERT_TRUE(details->isEnabled());
  details->click();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Дополнительная информация: 550 the server's own words");
  Report(WM_TASKS_WAITING);
  window.StatusPage()->ClearButton()->click();
  EXPECT_EQ(events->topLevelItemCount(), 0);
}

TEST_F(Window, SettingsBoxesMapToSyncTypeAndTheTimetableRefusesDuplicates) {
  struct Case {
    bool periodic, timetable;
    int syncType;
  } cases[] = {{true, false, SYNC_PERIODIC}, {false, true, SYNC_TIMETABLE}, {true, true, SYNC_BOTH}, {false, false, SYNC_NONE}};
  COptions* page = window.SettingsPage();
  for (const auto& c : cases) {
    page->Periodic()->setChecked(c.periodic);
    page->ByTimetable()->setChecked(!c.timetable);
    page->ByTimetable()->click();  // a click takes the boxes over
    EXPECT_EQ(dlg->Config().settings.SyncType, c.syncType);
    EXPECT_EQ(page->PeriodEdit()->isEnabled(), c.periodic);
    EXPECT_EQ(page->TimetableButton()->isEnabled(), c.timetable);
  }
  CTimetable& timetable = dlg->Config().timetable;
  TimetableDialog dialog(page, timetable, [] { return QTime(8, 0); });
  QTime pick(8, 0);
  SetDialogHook([&](QDialog& d) {
    static_cast<TimeDialog&>(d).Picker()->setTime(pick);
    return int(QDialog::Accepted);
  });
  dialog.Add();
  dialog.Add();
  EXPECT_EQ(timetable.Count(), 1u);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Ошибка: Указанное время уже существует");
  pick = QTime(20, 0);
  dialog.Add();
  dialog.List()->setCurrentRow(0);  // 08:00
  ASSERT_TRUE(dialog.ChangeButton()->isEnabled());
  messages.clear();
  dialog.Change();  // to 20:00, which exists
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(timetable.Count(), 2u);
  EXPECT_EQ(timetable.At(0), (TimetableEntry{8, 0}));
  dialog.List()->setCurrentRow(0);
  pick = QTime(8, 0);
  dialog.Change();  // unchanged: accepted
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(timetable.Count(), 2u);
  dialog.List()->setCurrentRow(1);
  dialog.Remove();
  EXPECT_EQ(timetable.Count(), 1u);
  EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
}

TEST_F(Window, LogDialogRefusesASizeOfZeroAndCancelKeepsTheOldSize) {
  COptions* page = window.SettingsPage();
  CSettings& settings = dlg->Config().settings;
  settings.LogMaxSize = 0.5;
  settings.LogPath = "TarnvikLog.txt";
  std::vector<std::string> shown;
  std::vector<std::function<int(LogDialog&)>> answers = {
      [](LogDialog& d) {
        d.Path()->setText("other.txt");
        d.Size()->setText("0");
        return int(QDialog::Accepted);
      },
      [](LogDialog&) { return int(QDialog::Rejected); },
  };
  SetDialogHook([&](QDialog& d) {
    auto& dialog = static_cast<LogDialog&>(d);
    shown.push_back(S(dialog.Path()->text()) + " " + S(dialog.Size()->text()));
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer(dialog);
  });
  page->OpenLogSettings();
  ASSERT_EQ(shown.size(), 2u) << "a size of zero shows the dialog again";
  EXPECT_EQ(shown[0], "TarnvikLog.txt 0.50");
  EXPECT_EQ(shown[1], "other.txt 0") << "with the texts as entered";
  EXPECT_EQ(settings.LogMaxSize, 0.5) << "Cancel keeps the previous size";
  EXPECT_EQ(settings.LogPath, "other.txt") << "the path was taken at the first OK";

  answers = {[](LogDialog& d) {
    d.Size()->setText("2.25");
    return int(QDialog::Accepted);
  }};
  page->OpenLogSettings();
  EXPECT_EQ(settings.LogMaxSize, 2.25);
}

TEST_F(Window, UntickingTheLogClosesItAtOnceAndAWrongNumberKeepsThePage) {
  COptions* page = window.SettingsPage();
  dlg->Config().settings.LogPath = home / "journal.txt";
  dlg->Config().settings.LogFile = 0;
  page->ShowValues();
  page->LogFileBox()->click();
  loop.ProcessPending();
  ASSERT_TRUE(dlg->Log().IsOpen());
  ASSERT_TRUE(page->LogButton()->isEnabled());
  page->LogFileBox()->click();
  EXPECT_FALSE(page->LogButton()->isEnabled());
  loop.ProcessPending();
  EXPECT_FALSE(dlg->Log().IsOpen());

  window.SelectPage(1);
  page->PeriodEdit()->setText("ten");
  messages.clear();
  window.Selector()->setCurrentRow(2);
  EXPECT_EQ(window.CurrentPage(), 1) << "the page keeps the user at the refused field";
  EXPECT_EQ(window.Selector()->currentRow(), 1);
  ASSERT_EQ(messages.size(), 1u);
  page->PeriodEdit()->setText("10");
  window.Selector()->setCurrentRow(2);
  EXPECT_EQ(window.CurrentPage(), 2);
  EXPECT_EQ(dlg->Config().settings.Period, 10);
}

TEST_F(Window, TheRateCapIsShownAndTakenOverInKiBPerSecond) {
  COptions* page = window.SettingsPage();
  dlg->Config().settings.RateLimit = 400;
  page->ShowValues();
  EXPECT_EQ(S(page->RateLimitEdit()->text()), "400");
  page->RateLimitEdit()->setText("-5");
  messages.clear();
  EXPECT_FALSE(page->TakeOverValues());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(dlg->Config().settings.RateLimit, 400);
  page->RateLimitEdit()->setText("0");
  EXPECT_TRUE(page->TakeOverValues());
  EXPECT_EQ(dlg->Config().settings.RateLimit, 0) << "0: no cap";
}

TEST_F(Window, TasksPageAddEditDeleteAndMove) {
  CTasks* page = window.TasksPage();
  std::vector<std::function<void(TaskDialog&)>> fills;
  std::vector<std::string> names;
  SetDialogHook([&](QDialog& d) {
    auto& dialog = static_cast<TaskDialog&>(d);
    names.push_back(S(dialog.name->text()));
    if (fills.empty()) return int(QDialog::Rejected);
    auto fill = fills.front();
    fills.erase(fills.begin());
    fill(dialog);
    return int(QDialog::Accepted);
  });
  auto accept = [](TaskDialog&) {};
  fills = {accept};
  page->Add();
  fills = {[](TaskDialog& d) { d.port_->setText("70000"); }, [](TaskDialog& d) { d.port_->setText("2121abc"); }};
  page->Add();
  ASSERT_EQ(dlg->Config().tasks.Count(), 2u);
  EXPECT_EQ(names[0], "Задание1");
  EXPECT_EQ(names[1], "Задание2");
  EXPECT_EQ(dlg->Config().tasks.At(1).Port, 2121);
  EXPECT_EQ(messages.back(), "Ошибка: Выбранный номер порта не корректен, задайте другое значение");
  fills = {[](TaskDialog& d) { d.name->setText("update_tarnvik"); }};
  page->Add();
  EXPECT_EQ(messages.back(), "Ошибка: Выбранное имя задание зарезервировано, задайте любое другое имя");
  fills = {[](TaskDialog& d) {
    d.name->setText("local");
    d.type->setCurrentIndex(1);
    EXPECT_TRUE(d.port_->text().isEmpty());
  }};
  page->Add();
  EXPECT_EQ(dlg->Config().tasks.At(2).Port, 0) << "a local task needs no port";

  QTreeWidget* list = page->List();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  list->setCurrentItem(list->topLevelItem(0));
  fills = {[](TaskDialog& d) { d.name->setText("local"); }};
  page->Edit();
  EXPECT_EQ(messages.back(), "Ошибка: Задание с таким именем уже существует");
  fills = {[](TaskDialog& d) { d.name->setText("update_tarnvik"); }};
  page->Edit();
  EXPECT_EQ(messages.back(), "Ошибка: Выбранное имя задания зарезервировано, задайте любое другое имя");
  list->setCurrentItem(list->topLevelItem(2));
  page->MoveUp();
  EXPECT_EQ(S(list->topLevelItem(1)->text(0)), "local");
  EXPECT_EQ(dlg->Config().tasks.At(1).Name, "local");
  EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
  list->setCurrentItem(list->topLevelItem(0));
  page->MoveUp();
  EXPECT_EQ(S(list->topLevelItem(0)->text(0)), "Задание1");
  answer = false;
  page->Delete();
  EXPECT_EQ(dlg->Config().tasks.Count(), 3u);
  answer = true;
  page->DeleteAll();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  AddTask("last");
  CTask update;
  update.Name = kUpdateTaskName;
  update.UpdateKind = UPDATE_NORMAL;
  ASSERT_TRUE(dlg->Config().tasks.InsertUpdateTask(update));
  page->FillList();
  ASSERT_EQ(list->topLevelItemCount(), 1) << "the update task has no row";
  list->setCurrentItem(list->topLevelItem(0));
  page->Delete();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  for (QPushButton* b : {page->EditButton(), page->DeleteButton(), page->DeleteAllButton()}) {
    EXPECT_FALSE(b->isEnabled()) << S(b->text()) << " after the last row went";
  }
  page->DeleteAll();
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_FALSE(page->DeleteAllButton()->isEnabled());
  EXPECT_FALSE(page->EditButton()->isEnabled());
  fills = {accept};
  page->Add();
  EXPECT_EQ(names.back(), "Задание4") << "the counter never goes back";
}

TEST_F(Window, TaskDialogShowsTheFieldsOfItsType) {
  CTask t;
  t.Name = "x";
  t.Password = "secret";
  TaskDialog dialog(&window, "Новое задание", t);
  dialog.show();
  EXPECT_EQ(dialog.password->echoMode(), QLineEdit::Password);
  struct Case {
    int type;
    bool to, login, port, smtp, recipient, passive, rewrite, zip;
    const char* port_text;
  } cases[] = {{0, true, true, true, false, false, true, true, true, "21"},
               {1, true, false, false, false, false, false, true, false, ""},
               {2, false, true, true, true, true, false, false, true, "25"}};
  for (const auto& c : cases) {
    dialog.type->setCurrentIndex((c.type + 1) % 3);
    dialog.type->setCurrentIndex(c.type);
    EXPECT_EQ(dialog.to->isVisibleTo(&dialog), c.to) << c.type;
    EXPECT_EQ(dialog.login->isVisibleTo(&dialog), c.login) << c.type;
    EXPECT_EQ(dialog.port_->isVisibleTo(&dialog), c.port) << c.type;
    EXPECT_EQ(dialog.smtp->isVisibleTo(&dialog), c.smtp) << c.type;
    EXPECT_EQ(dialog.recipient->isVisibleTo(&dialog), c.recipient) << c.type;
    EXPECT_EQ(dialog.passive->isVisibleTo(&dialog), c.passive) << c.type;
    EXPECT_EQ(dialog.rewrite->isVisibleTo(&dialog), c.rewrite) << c.type;
    EXPECT_EQ(dialog.zip->isVisibleTo(&dialog), c.zip) << c.type;
    EXPECT_EQ(S(dialog.port_->text()), c.port_text) << c.type;
    EXPECT_EQ(S(dialog.name->text()), "x") << "typed values stay";
  }
  EXPECT_EQ(S(ShownLocation("ftp://agent:p4ss@ftp.example/in/")), "ftp://agent:***@ftp.example/in/");
  EXPECT_EQ(S(ShownLocation("file:out/a.txt")), "file:out/a.txt");
}

TEST_F(Window, TrayRestoresHidesAndItsMenuActs) {
  window.StartInTray();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.TrayIcon().Icon(), 147);
  emit window.TrayIcon().Tray().activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window.isVisible()) << "a single click does nothing";
  emit window.TrayIcon().Tray().activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.TrayIcon().Icon(), 0);
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.TrayIcon().Icon(), 147);
  const auto actions = window.TrayIcon().Menu().actions();
  ASSERT_EQ(actions.size(), 5);
  EXPECT_EQ(S(actions[0]->text()), "Tarnvik 1.0");
  actions[0]->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(dlg->Caption().empty());
  actions[1]->trigger();  // Start reaches the controller through the loop
  loop.ProcessPending();
  EXPECT_FALSE(dlg->Caption().empty());
  EXPECT_EQ(S(window.windowTitle()), dlg->Caption());
  actions[2]->trigger();
  loop.ProcessPending();
  EXPECT_EQ(dlg->Caption(), dlg->PausedCaption());
  // The run Start began ends first, so the exit has no worker to give its grace to.
  ASSERT_TRUE(loop.RunUntil([] { return RunningWorkers() == 0; }, 10000));
  actions[4]->trigger();  // "Выход"
  EXPECT_TRUE(loop.HasQuit());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.TrayIcon().Icon(), 153) << "the shutting-down icon until the process ends";
}

TEST_F(Window, WithoutANotificationAreaTheWindowIsShown) {
  tray = false;
  window.StartInTray();
  EXPECT_TRUE(window.isVisible());
  window.HideToTray();
  EXPECT_TRUE(window.isMinimized());
}

}  // namespace
}  // namespace tarnvik::ui
