#pragma once
// Loading and saving the settings, the timetable and the task list. Init.txt in the program
// folder takes precedence; whatever it does not supply takes the stored defaults.
#include <string>

#include "model/settings.h"
#include "model/task_list.h"

namespace tarnvik {

// What a first start without Init.txt and without stored values ends with.
CSettings DefaultSettings(const std::string& programFolder);
constexpr int kDefaultStarted = 1;

struct Configuration {
  CSettings settings;
  int started = kDefaultStarted;
  CTimetable timetable;
  CTaskList tasks;
};

Configuration LoadSettings(const std::string& programFolder);
// Rewrites Init.txt when it exists; true when it was written.
bool SaveSettings(const std::string& programFolder, const Configuration& configuration);

}  // namespace tarnvik
