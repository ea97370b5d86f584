#include "config/settings_store.h"

#include "config/init_file.h"
#include "config/registry_store.h"
#include "platform/module.h"

namespace tarnvik {

namespace {
// The update server is a setting of the build; only the scheme, the path and "%v" are fixed.
constexpr const char* kDefaultUpdatePath = "ftp://update.tarnvik.invalid/tarnvik/%v.zip";
}  // namespace

CSettings DefaultSettings(const std::string& programFolder) {
  CSettings s;
  s.Period = 30;
  s.WatchPeriod = 15;
  s.Attempts = 1;
  s.RemoveUpdate = 0;
  s.LogMaxSize = 0.5;
  s.UpdatePath = kDefaultUpdatePath;
  s.LogPath = programFolder + "TarnvikLog.txt";
  return s;
}

Configuration LoadSettings(const std::string& programFolder, Registry& registry) {
  const std::string path = programFolder + kInitFileName;
  Configuration c;
  CSettings fromFile;
  int started = 0;
  InitFileRead read = ReadInitFile(path, fromFile, started, c.timetable, c.tasks);
  if (read.options) {
    c.settings = fromFile;
    c.started = started;
  } else {
    c.settings = DefaultSettings(programFolder);
    c.started = kDefaultStarted;
  }
  if (!read.report.Clean() && KeepBackup(path)) read.report.backup = path + kInitBackupSuffix;
  c.initFile = std::move(read.report);
  // What the file did not give comes from the registry; a file that could be opened gives
  // the task list, even an empty one.
  StoredState stored{c.settings, c.started, 0, c.timetable, c.tasks};
  LoadFromRegistry(registry, DefaultSettings(programFolder), FromInitFile{read.options, read.timetable, read.opened},
                   stored);
  c.settings = stored.settings;
  c.started = stored.started;
  c.minimized = stored.minimized;
  c.timetable = stored.timetable;
  c.tasks = std::move(stored.tasks);
  if (!(c.settings.LogMaxSize > 0)) c.settings.LogMaxSize = 0.5;
  return c;
}

bool SaveSettings(const std::string& programFolder, const Configuration& c, Registry& registry) {
  // The rewrite would drop what the read did not take; without a copy of it, keep the file.
  const bool written = (c.initFile.Clean() || !c.initFile.backup.empty()) &&
                       WriteConfig(programFolder + kInitFileName, c.settings, c.started, c.timetable, c.tasks);
  SaveToRegistry(registry, StoredState{c.settings, c.started, c.minimized, c.timetable, c.tasks}, ModuleFileName(),
                 programFolder);
  return written;
}

}  // namespace tarnvik
