#pragma once
// Loading and saving the settings, the timetable and the task list. Init.txt in the program
// folder takes precedence; whatever it does not supply takes the stored defaults.
#include <string>

#include "config/init_file.h"


namespace tarnvik {

// What a first start without Init.txt and without stored values ends with.
CSettings DefaultSettings(const std::string& programFolder);
constexpr int kDefaultStarted = 1;

struct Configuration {
  CSettings settings;
  int started = kDefaultStarted;
  CTimetable timetable;
  CTaskList tasks;
  // What the load did not take from Init.txt, for the log.
  InitFileReport initFile;
};

// When Init.txt is read but not all of it is taken, the administrator's text is first kept
// beside it, so the next save cannot drop it for good.
Configuration LoadSettings(const std::string& programFolder);
// Rewrites Init.txt when it exists; true when it was written. A file whose read was not clean
// is rewritten only once its text has been kept beside it.
bool SaveSettings(const std::string& programFolder, const Configuration& configuration);

}  // namespace tarnvik
