#include "config/settings_store.h"

#include "config/init_file.h"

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

Configuration LoadSettings(const std::string& programFolder) {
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
  if (!(c.settings.LogMaxSize > 0)) c.settings.LogMaxSize = 0.5;
  return c;
}

bool SaveSettings(const std::string& programFolder, const Configuration& c) {
  // The rewrite would drop what the read did not take; without a copy of it, keep the file.
  if (!c.initFile.Clean() && c.initFile.backup.empty()) return false;
  return WriteConfig(programFolder + kInitFileName, c.settings, c.started, c.timetable, c.tasks);
}

}  // namespace tarnvik
