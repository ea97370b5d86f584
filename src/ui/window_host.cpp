#include "ui/window_host.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "ui/main_window.h"
#include "ui/qt_loop_driver.h"

static void InitResources() { Q_INIT_RESOURCE(tarnvik); }

namespace tarnvik::ui {

namespace {

QtMessageHandler previousHandler = nullptr;

void FatalWithoutDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previousHandler != nullptr) {
      previousHandler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    }
    return;
  }
  std::fprintf(stderr, "tarnvik: cannot open the display (%s); without a display run it with --headless\n",
               message.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

struct QtWindowHost::State {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<QtLoopDriver> driver;
};

QtWindowHost::QtWindowHost(int& argc, char** argv) : argc_(argc), argv_(argv), state_(std::make_unique<State>()) {}

QtWindowHost::~QtWindowHost() {
  state_->driver.reset();
  state_->window.reset();
  state_->app.reset();
}

bool QtWindowHost::Open(std::string& why) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool named = platform != nullptr && platform[0] != '\0';
  if (!named && (display == nullptr || display[0] == '\0') && (wayland == nullptr || wayland[0] == '\0')) {
    why = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return false;
  }
  // A display that is named but cannot be reached ends in Qt's fatal message and an abort
  // while the application is made; the user gets the same advice as without a display.
  previousHandler = qInstallMessageHandler(FatalWithoutDisplay);
  state_->app = std::make_unique<QApplication>(argc_, argv_);
  qInstallMessageHandler(previousHandler);
  // Qt takes the whole locale from the environment; numbers in the core's files and texts
  // keep their decimal point whatever the user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  InitResources();
  QApplication::setQuitOnLastWindowClosed(false);
  state_->window = std::make_unique<MainWindow>();
  return true;
}

IMainView& QtWindowHost::View() { return *state_->window; }

void QtWindowHost::Attach(CMainDlg& dlg) { state_->window->Attach(dlg); }

void QtWindowHost::Started() { state_->window->StartInTray(); }

int QtWindowHost::Run(MessageLoop& loop) {
  state_->driver = std::make_unique<QtLoopDriver>(loop);
  return QApplication::exec();
}

}  // namespace tarnvik::ui
