#pragma once
// Runs the core's message loop inside Qt's event loop: every message queued by a worker and
// every timer of the loop is dispatched on the GUI thread, so the core stays free of Qt and
// the window sees reports exactly as the headless mode does. When the core's loop quits,
// the application quits with its code.
#include <QObject>
#include <QTimer>

#include "platform/message_loop.h"

namespace tarnvik::ui {

class QtLoopDriver : public QObject {
  Q_OBJECT
 public:
  explicit QtLoopDriver(MessageLoop& loop, QObject* parent = nullptr);
  ~QtLoopDriver() override;

 public slots:
  void Pump();

 private:
  MessageLoop& loop_;
  QTimer timer_;
};

}  // namespace tarnvik::ui
