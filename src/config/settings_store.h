#pragma once
// Loading and saving the settings, the timetable and the task list. Init.txt in the program
// folder takes precedence; whatever it does not supply comes from the registry. A save
// always writes the registry, and Init.txt only where that loses nothing the administrator
// wrote (see SaveSettings).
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
  // Init.txt as the load read it (or as the last save wrote it).
  InitFileStamp initStamp;
};

// Reads Init.txt and the registry into a whole new configuration, stamp included. It keeps
// no state of its own: calling it again later (a reload) gives what the files say then, and
// the caller replaces its configuration with the result, so the next save judges Init.txt
// against this read. A path that is not a regular file, or a file over kMaxInitFileBytes, is
// not read; everything then comes from the registry and the report says why.
Configuration LoadSettings(const std::string& programFolder, Registry& registry = ProcessRegistry());

struct InitFileSave {
  enum class Outcome {
    Written,        // Init.txt now says what the configuration says
    Absent,         // there was no Init.txt to rewrite, and the program never creates one
    NotClean,       // the read did not take all of it: the administrator's text stays
    ChangedOnDisk,  // someone changed it since it was read: their text stays
    Failed,         // the rewrite failed; the old file is intact
  };
  Outcome outcome = Outcome::Absent;
  explicit operator bool() const { return outcome == Outcome::Written; }
};

// The registry is always written (its errors are silent, as a store's are). Init.txt is
// rewritten only when it was read clean and is still, by size, time and content, the file
// that was read; then the stamp is taken anew, so later saves go on writing it.
InitFileSave SaveSettings(const std::string& programFolder, Configuration& configuration,
                          Registry& registry = ProcessRegistry());

// The log line for a save that kept the operator's file as it was; empty when none is due
// (a read that was not clean was reported at the load).
std::string SaveLogLine(const InitFileSave& save);

}  // namespace tarnvik
