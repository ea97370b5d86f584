/*
 * Pump drains the loop, then either ends the application or arms a single-shot timer for the
 * loop's next due timer; that timer and the wake handler both lead back to Pump.
 */
#include "ui/qt_loop_driver.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarnvik::ui {

QtLoopDriver::QtLoopDriver(MessageLoop& loop, QObject* parent) : QObject(parent), loop_(loop) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &QtLoopDriver::Pump);
  // The wake comes from any thread; a queued call brings the work to the GUI thread.
  loop_.SetWakeHandler([this] { QMetaObject::invokeMethod(this, "Pump", Qt::QueuedConnection); });
  QMetaObject::invokeMethod(this, "Pump", Qt::QueuedConnection);
}

// The handler captures this, so it must not outlive the driver.
QtLoopDriver::~QtLoopDriver() { loop_.SetWakeHandler(nullptr); }

void QtLoopDriver::Pump() {
  while (loop_.ProcessPending()) {
    if (loop_.HasQuit()) break;
  }
  if (loop_.HasQuit()) {
    timer_.stop();
    QCoreApplication::exit(loop_.ExitCode());
    return;
  }
  const std::int64_t next = loop_.NextTimerInMs();
  if (next >= 0) {
    // Capped at 24 hours, 86,400,000 ms, which fits the int; Pump then simply asks again.
    timer_.start(static_cast<int>(std::min<std::int64_t>(next, 24 * 3600 * 1000)));
  } else {
    timer_.stop();
  }
}

}  // namespace tarnvik::ui
