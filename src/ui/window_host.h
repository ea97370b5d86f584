/*
 * Declares a host on which Open must succeed before View, Attach, Started or Run, because those
 * rely on the window and application that Open creates and State owns.
 */
#pragma once
// The Qt window as the application's window host.
#include <memory>

#include "app/tarnvik_app.h"

namespace tarnvik::ui {

class MainWindow;

class QtWindowHost : public WindowHost {
 public:
  QtWindowHost(int& argc, char** argv);
  ~QtWindowHost() override;
  bool Open(std::string& why) override;
  IMainView& View() override;
  void Attach(CMainDlg& dlg) override;
  void Started() override;
  int Run(MessageLoop& loop) override;

 private:
  struct State;
  int& argc_;
  char** argv_;
  std::unique_ptr<State> state_;
};

}  // namespace tarnvik::ui
