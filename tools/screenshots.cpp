// Renders every page and dialog of the window to PNG files, for the README and for looking
// at the layout without a desktop: the demo folder is copied aside, its two tasks run once
// for real, and a second run is held inside "Copy reports" at 60 % so the Status page shows
// a progress bar in its cell.
//
//   QT_QPA_PLATFORM=offscreen tarnvik-screenshots DEMO_FOLDER OUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/controller.h"
#include "run/reports.h"
#include "ui/main_window.h"
#include "ui/settings_page.h"
#include "ui/status_page.h"
#include "ui/tasks_page.h"
#include "ui/ui_common.h"

namespace {

using namespace tarnvik;
using namespace tarnvik::ui;

QString outFolder;
bool failed = false;

void Shoot(QWidget& widget, const char* name) {
  widget.show();
  QApplication::processEvents();
  const QString path = outFolder + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png");
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "tarnvik-screenshots: cannot write %s\n", path.toLocal8Bit().constData());
    failed = true;
  }
}

bool Wait(MessageLoop& loop, const std::function<bool()>& done) {
  const bool held = loop.RunUntil(done, 20000);
  QApplication::processEvents();
  if (!held) std::fprintf(stderr, "tarnvik-screenshots: the demo run did not get there in 20 s\n");
  return held;
}

CTask Example(int type) {
  CTask t;
  t.Type = type;
  if (type == TASK_FTP_FILE) {
    t.Name = "Send reports";
    t.From = "file:outbox/*.txt";
    t.To = "ftp://ftp.example/in/report_%d.txt";
    t.Login = "agent";
    t.Password = "secret";
    t.Port = 21;
    t.Passive = t.Compression = t.Mask = 1;
  } else if (type == TASK_FILE_FILE) {
    t.Name = "Copy reports";
    t.From = "file:outbox/*.txt";
    t.To = "file:archive/report.txt";
    t.Rewrite = t.Copy = t.Mask = 1;
  } else {
    t.Name = "Mail the day's log";
    t.From = "file:outbox/day.log";
    t.SMTPserver = "mail.example";
    t.Login = "agent";
    t.Password = "secret";
    t.Port = 25;
    t.Email = "agent@example.org";
    t.EmailRcpt = "office@example.org; audit@example.org";
    t.Compression = 1;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarnvik-screenshots DEMO_FOLDER OUT_FOLDER\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 2;
  // The registry of a scratch user, so the pictures never touch the caller's settings.
  ::setenv("XDG_CONFIG_HOME", (scratch.path() + "/config").toLocal8Bit().constData(), 1);
  const std::string home = (scratch.path() + "/demo").toStdString();
  std::error_code error;
  std::filesystem::copy(argv[1], home, std::filesystem::copy_options::recursive, error);
  if (error) {
    std::fprintf(stderr, "tarnvik-screenshots: cannot copy %s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  outFolder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  QDir().mkpath(outFolder);

  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  Q_INIT_RESOURCE(tarnvik);
  // One font, so the pictures come out the same on every machine.
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  if (::chdir(home.c_str()) != 0) return 2;

  MessageLoop loop;
  MainWindow window;
  window.trayAvailable = [] { return false; };
  // A fixed clock: the pictures change only when the window does.
  CMainDlg dlg(loop, window, home + "/", [] { return LocalTime{2026, 12, 18, 8, 30, 5}; });
  // The second run holds inside "Copy reports" at 60 % until the pictures are taken.
  std::atomic<bool> holding{false}, release{false};
  std::atomic<int> runs{0};
  const Executor copy = dlg.executors.copyLocal;
  dlg.executors.copyLocal = [&, copy](const TransferRequest& request, const RunContext& context) {
    if (runs == 2 && request.mask) {
      ProgressReporter(context.window).Report(60);
      holding = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return copy(request, context);
  };
  window.Attach(dlg);
  dlg.StartUp();
  window.StartInTray();
  window.resize(window.sizeHint().expandedTo(window.size()));
  runs = 1;
  if (!Wait(loop, [&] { return !dlg.TaskRows().empty() && !dlg.Running(); })) return 1;
  runs = 2;
  dlg.Start();
  if (!Wait(loop, [&] { return holding.load(); })) {
    release = true;
    return 1;
  }
  window.StatusPage()->EventList()->setCurrentItem(nullptr);
  Shoot(window, "status");
  window.SelectPage(1);
  Shoot(window, "settings");
  window.SelectPage(2);
  Shoot(window, "tasks");
  window.SelectPage(0);

  COptions* options = window.SettingsPage();
  {
    TimetableDialog dialog(options, dlg.Config().timetable, [] { return QTime(8, 30); });
    Shoot(dialog, "timetable");
  }
  {
    TimeDialog dialog(options, QTime(8, 30));
    Shoot(dialog, "time");
  }
  {
    LogDialog dialog(options, dlg.Config().settings);
    Shoot(dialog, "log");
  }
  {
    UpdateDialog dialog(options, dlg.Config().settings);
    Shoot(dialog, "update");
  }
  const char* const names[] = {"task_ftp", "task_file", "task_email"};
  for (int type = 0; type < 3; ++type) {
    TaskDialog dialog(window.TasksPage(), QStringLiteral("Изменить задание"), Example(type));
    Shoot(dialog, names[type]);
  }

  release = true;
  Wait(loop, [&] { return !dlg.Running(); });
  dlg.ExitSequence();
  return failed ? 1 : 0;
}
