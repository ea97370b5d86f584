#pragma once
// The application object: reads the command line, sets the program folder and runs the
// main window until its loop ends.
#include <string>
#include <vector>

namespace tarnvik {

struct CommandLine {
  bool testMe = false;
  bool restart = false;
  bool headless = false;
  bool once = false;
  std::string home;
  std::string error;  // non-empty for a command line that cannot be followed
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

class CTarnvikApp {
 public:
  // The process exit status.
  int Run(const std::vector<std::string>& args);
};

}  // namespace tarnvik
