#pragma once
// The program's own store in the emulated registry: options, timetable and task list under
// HKCU\Software\Ostrelle\Tarnvik\Version 1.0, and the start with the system under HKLM\init
// (plus the desktop's autostart entry on Linux).
#include <string>

#include "model/settings.h"
#include "model/task_list.h"
#include "platform/registry.h"

namespace tarnvik {

// The application's profile key (also under HKLM, for what belongs to the device).
inline const std::string kProfileKey = "Software\\Ostrelle\\Tarnvik";
inline const std::string kSettingsKey = kProfileKey + "\\Version 1.0";
inline const std::string kTimetableKey = kSettingsKey + "\\Timetable";
inline const std::string kAutoStartKey = "init";
// FTP servers ("host:port" value names) that lost replies to commands sent together.
inline const std::string kOneByOneKey = kSettingsKey + "\\FtpOneByOne";

struct StoredState {
  CSettings settings;
  int started = 1;
  int minimized = 0;
  CTimetable timetable;
  CTaskList tasks;
};

// Which parts Init.txt gave; the others are read from the registry (the options with the
// defaults given for values that are missing). Minimized always comes from the registry.
struct FromInitFile {
  bool options = false;
  bool timetable = false;
  bool tasks = false;
};
void LoadFromRegistry(Registry& registry, const CSettings& defaults, FromInitFile given, StoredState& state);

// Writes everything, replacing the whole timetable key; false when a hive cannot be written.
bool SaveToRegistry(Registry& registry, const StoredState& state, const std::string& executable,
                    const std::string& programFolder);

// Whether the FTP server host:port is to hear one command at a time.
bool SendsOneByOne(Registry& registry, const std::string& peer);
// Remembers that it is; true when it was not known before (and the write went through).
bool RememberOneByOne(Registry& registry, const std::string& peer);

// $XDG_CONFIG_HOME/autostart/tarnvik.desktop, starting the executable in its program folder.
std::string AutostartEntryPath();
bool UpdateAutostartEntry(bool on, const std::string& executable, const std::string& programFolder);

}  // namespace tarnvik
