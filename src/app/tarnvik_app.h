#pragma once
// The application object: reads the command line, sets the program folder and runs the
// main window until its loop ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnvik {

struct CommandLine {
  bool testMe = false;
  bool restart = false;
  bool headless = false;
  bool once = false;
  bool check = false;
  bool help = false;
  bool version = false;
  std::string home;
  std::string statusFile;
  std::string trustHost;  // HOST[:PORT] of --trust-host
  std::string error;  // non-empty for a command line that cannot be followed
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

class CMainDlg;
class IMainView;
class MessageLoop;

// What a window toolkit lends the application: a display check, the window (the view of
// the controller), and its own event loop, which must run the core's loop until it quits.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // False, with the reason, when there is no display to show a window on.
  virtual bool Open(std::string& why) = 0;
  virtual IMainView& View() = 0;
  // The controller exists: the pages are built on its configuration.
  virtual void Attach(CMainDlg& dlg) = 0;
  // After the start-up sequence: the window goes to the tray (or is shown without one).
  virtual void Started() = 0;
  virtual int Run(MessageLoop& loop) = 0;
};

class CTarnvikApp {
 public:
  // The process exit status.
  int Run(const std::vector<std::string>& args);
  // Makes the window in window mode only; unset in a build without one, where only
  // --headless runs. nullptr with the reason when there is no window to be had.
  std::function<std::unique_ptr<WindowHost>(std::string& why)> loadWindow;
};

}  // namespace tarnvik
