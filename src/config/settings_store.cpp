#include "config/settings_store.h"

#include "config/init_file.h"
#include "config/registry_store.h"
#include "platform/atomic_file.h"
#include "platform/data_protection.h"
#include "platform/module.h"

namespace tarnvik {

namespace {
// The update server is a setting of the build; only the scheme, the path and "%v" are fixed.
constexpr const char* kDefaultUpdatePath = "ftp://update.tarnvik.invalid/tarnvik/%v.zip";

std::string Listed(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}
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
  // A kill in the middle of a write leaves its temporary; a file that is not written again
  // soon would keep it for good.
  RemoveStaleTemporariesOf(path);
  for (const HiveId hive : {HiveId::LocalMachine, HiveId::CurrentUser}) {
    RemoveStaleTemporariesOf(registry.Folder() + HiveFileName(hive));
  }
  RemoveProtectionLeftovers();
  const CSettings defaults = DefaultSettings(programFolder);
  Configuration c;
  // Options the file may leave out keep their defaults.
  CSettings fromFile = defaults;
  int started = 0;
  InitFileRead read = ReadInitFile(path, fromFile, started, c.timetable, c.tasks);
  if (read.options) {
    c.settings = fromFile;
    c.started = started;
  } else {
    c.settings = defaults;
    c.started = kDefaultStarted;
  }
  c.initStamp = read.stamp;
  // What the file did not give comes from the registry; a file that could be opened gives
  // the task list, even an empty one.
  StoredState stored{c.settings, c.started, 0, c.timetable, c.tasks};
  LoadFromRegistry(registry, defaults, FromInitFile{read.options, read.timetable, read.opened}, stored);
  c.settings = stored.settings;
  c.started = stored.started;
  c.minimized = stored.minimized;
  c.timetable = stored.timetable;
  c.tasks = std::move(stored.tasks);
  if (!(c.settings.LogMaxSize > 0)) c.settings.LogMaxSize = 0.5;
  // Init.txt's read refuses such periods itself; the registry may still hold one of 0
  // minutes (or past the range), whose timer would run without a pause.
  for (const auto& [field, name] : {std::pair{&CSettings::Period, "Period"}, {&CSettings::WatchPeriod, "WatchPeriod"}}) {
    if (c.settings.*field >= 1) continue;
    c.settings.*field = defaults.*field;
    read.report.notices.push_back(std::string("Реестр: недопустимое значение ") + name +
                                  ", взято значение по умолчанию: " + std::to_string(defaults.*field));
  }
  if (read.stamp.present) {
    std::vector<std::string> elsewhere;
    if (!read.options) elsewhere.push_back("параметры");
    if (!read.timetable) elsewhere.push_back("расписание");
    if (!read.opened) elsewhere.push_back("задания");
    read.report.fromElsewhere = Listed(elsewhere);
  }
  c.initFile = std::move(read.report);
  return c;
}

InitFileSave SaveSettings(const std::string& programFolder, Configuration& c, Registry& registry) {
  SaveToRegistry(registry, StoredState{c.settings, c.started, c.minimized, c.timetable, c.tasks}, ModuleFileName(),
                 programFolder);
  const std::string path = programFolder + kInitFileName;
  using Outcome = InitFileSave::Outcome;
  // Checked first: a file that was replaced since the read is the administrator's now,
  // whatever became of the read.
  if (StampOf(path) != c.initStamp) return {Outcome::ChangedOnDisk};
  if (!c.initStamp.present) return {Outcome::Absent};
  if (!c.initFile.Clean()) return {Outcome::NotClean};
  if (!WriteConfig(path, c.settings, c.started, c.timetable, c.tasks)) return {Outcome::Failed};
  c.initStamp = StampOf(path);
  return {Outcome::Written};
}

std::string SaveLogLine(const InitFileSave& save) {
  switch (save.outcome) {
    case InitFileSave::Outcome::ChangedOnDisk:
      return "Init.txt изменён после чтения и не перезаписан; изменения сохранены только в реестре";
    case InitFileSave::Outcome::Failed:
      return "Init.txt перезаписать не удалось; изменения сохранены только в реестре";
    default: return {};
  }
}

}  // namespace tarnvik
