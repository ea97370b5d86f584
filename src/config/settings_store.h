#pragma once
// Loading and saving the settings, the timetable and the task list. Init.txt in the program
// folder takes precedence; whatever it does not supply comes from the registry, and a save
// writes both.
#include <string>

#include "config/init_file.h"
#include "platform/registry.h"

namespace tarnvik {

// What a first start without Init.txt and without stored values ends with.
CSettings DefaultSettings(const std::string& programFolder);
constexpr int kDefaultStarted = 1;

struct Configuration {
  CSettings settings;
  int started = kDefaultStarted;
  CTimetable timetable;
  CTaskList tasks;
  int minimized = 0;  // the window was hidden in the tray; kept in the registry only
  // What the load did not take from Init.txt, for the log.
  InitFileReport initFile;
};

// When Init.txt is read but not all of it is taken, the administrator's text is first kept
// beside it, so the next save cannot drop it for good.
Configuration LoadSettings(const std::string& programFolder, Registry& registry = ProcessRegistry());
// Rewrites Init.txt when it exists; true when it was written. A file whose read was not clean
// is rewritten only once its text has been kept beside it.
// The registry is always written; its errors are silent, as a store's are.
bool SaveSettings(const std::string& programFolder, const Configuration& configuration,
                  Registry& registry = ProcessRegistry());

}  // namespace tarnvik
