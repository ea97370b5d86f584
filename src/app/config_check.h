#pragma once
// --check: the configuration read as a start reads it (Init.txt first, then the registry,
// then the update task), on copies of the files, so nothing of the originals changes: no
// backup is kept, no mode is tightened, no damaged hive is moved aside. The report lists
// every problem a start would meet and the task list the start would run.
#include <string>
#include <vector>

#include "config/settings_store.h"

namespace tarnvik {

struct ConfigCheck {
  std::vector<std::string> problems;
  std::vector<std::string> notes;  // what a start accepts but replaces (a value by its default)
  Configuration config;  // as the start would run it, paths naming the real folders
  bool initFilePresent = false;
};

// programFolder with its trailing '/'; registryFolder likewise (the process's registry).
ConfigCheck CheckConfiguration(const std::string& programFolder, const std::string& registryFolder);

// The report as --check prints it.
std::string CheckReportText(const ConfigCheck& check, const std::string& programFolder,
                            const std::string& registryFolder);

// A location as it may be shown: a password written into it is replaced by "***".
std::string HidePassword(const std::string& location);

}  // namespace tarnvik
