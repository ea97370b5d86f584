#include "app/self_update.h"

#include "app/update_manifest.h"
#include "common/text_format.h"
#include "common/versions.h"
#include "common/wildcard.h"
#include "config/registry_store.h"
#include "model/url_parts.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace tarnvik {

namespace {

const std::string kInstalledValue = "InstalledVersion";

// The hand-over's hold on the mutex lasts as long as the process.
NamedMutex& HandOverMutex() {
  static NamedMutex* mutex = new NamedMutex;
  return *mutex;
}

}  // namespace

std::string UpdateFolderOf(const std::string& programFolder) { return programFolder + kUpdateFolderName; }

void RemoveUpdateFolder(const std::string& programFolder) {
  const std::string folder = UpdateFolderOf(programFolder);
  for (const auto& entry : FindMatches(folder + "/*")) {
    if (!entry.isDirectory) DeleteFileAt(folder + "/" + entry.name);
  }
  RemoveEmptyDirectory(folder);
}

void InsertUpdateTask(const CSettings& settings, const std::string& programFolder, CTaskList& tasks) {
  RemoveUpdateFolder(programFolder);
  CreateDirectoryAt(UpdateFolderOf(programFolder));
  CTask task;
  task.Type = TASK_FTP_FILE;
  task.Name = kUpdateTaskName;
  task.From = settings.UpdatePath;
  task.To = "file://" + UpdateFolderOf(programFolder) + "\\temp";
  // A port written in the update location is the server's; else the FTP default.
  UrlParts location;
  task.Port = CrackTaskUrl(task.From, location) && location.port != 0 ? location.port : 21;
  task.Copy = settings.RemoveUpdate ? 0 : 1;
  task.Passive = 1;
  task.Rewrite = 0;
  task.Compression = 1;
  task.Mask = 0;
  task.UpdateKind = settings.UrgentUpdate ? UPDATE_URGENT : UPDATE_NORMAL;
  tasks.InsertUpdateTask(task);
}

bool VerifyUpdatePackage(const std::string& programFolder, const Version& highestInstalled, std::string& why) {
  const PackageVerdict verdict =
      VerifyUpdateFolder(UpdateFolderOf(programFolder), TrustedUpdateKey(), OwnVersion(), highestInstalled);
  why = verdict.reason;
  return verdict.ok;
}

bool ProbeStart(const std::string& path) { return StartProcess(QuoteArgument(path) + " --TestMe"); }

bool UrgentUpdatePending(const CSettings& settings, bool normalStart, const std::string& programFolder,
                         const Version& highestInstalled) {
  if (!settings.UrgentUpdate || !settings.Updates || !normalStart) return false;
  const std::string folder = UpdateFolderOf(programFolder);
  if (CreateDirectoryAt(folder)) {
    RemoveEmptyDirectory(folder);
    return false;
  }
  const std::string updater = folder + "/" + kUpdaterFile;
  const std::string program = folder + "/" + kNewProgramFile;
  std::string why;
  if (!FileExists(updater) || !VerifyUpdatePackage(programFolder, highestInstalled, why)) return false;
  // Unpacked files carry no execute bit; only verified ones are given it.
  MakeExecutable(updater);
  if (!ProbeStart(updater) || !FileExists(program)) return false;
  MakeExecutable(program);
  return ProbeStart(program);
}

bool HandOverToUpdater(const std::string& programFolder, const std::string& programFile,
                       const std::vector<std::string>& programArgs, const Version& highestInstalled, std::string& why) {
  NamedMutex& mutex = HandOverMutex();
  bool existed = false;
  if (!mutex.Create(kHandOverMutexName, true, existed)) {
    why = "the hand-over lock cannot be made";
    return false;
  }
  if (existed) {
    mutex.Wait();
    mutex.Close();
    why = "another hand-over is in progress";
    return false;
  }
  if (!VerifyUpdatePackage(programFolder, highestInstalled, why)) {
    mutex.Close();
    return false;
  }
  const std::string updater = UpdateFolderOf(programFolder) + "/" + kUpdaterFile;
  MakeExecutable(updater);
  std::vector<std::string> command = {updater, "--Restart", "--program", programFile, "--"};
  command.insert(command.end(), programArgs.begin(), programArgs.end());
  if (!StartProcess(command)) {
    why = "the updater cannot be started";
    return false;
  }
  return true;
}


Version HighestInstalledVersion(Registry& registry) {
  RegValue value;
  Version v{};
  if (!registry.GetValue(HiveId::LocalMachine, kProfileKey, kInstalledValue, value) ||
      value.type != RegType::String) {
    return v;
  }
  ParseVersion(value.text, v);
  return v;
}

void RecordInstalledVersion(const Version& version, Registry& registry) {
  if (CompareVersions(HighestInstalledVersion(registry), version) >= 0) return;
  registry.SetValue(HiveId::LocalMachine, kProfileKey, kInstalledValue, RegValue::String(VersionText(version)));
}

void WaitForHandOver() {
  NamedMutex mutex;
  bool existed = false;
  if (mutex.Create(kHandOverMutexName, false, existed) && existed) {
    mutex.Wait();
    mutex.Release();
  }
}

void RestartAfterUpdate(const std::string& programFolder, const std::string& programFile) {
  WaitForHandOver();
  RecordInstalledVersion(OwnVersion());
  RemoveUpdateFolder(programFolder);
  // The new program has started: the updater's copy of the old one is no longer needed.
  DeleteFileAt(programFile + ".old");
  File log;
  if (!log.Open(programFolder + kUpdateLogName, FileMode::WriteCreate, false) || !RestrictToOwner(log) ||
      !log.SeekToEnd()) {
    return;
  }
  const LocalTime t = LocalNow();
  const Version v = OwnVersion();
  const std::string line = Format("%.2d.%.2d.%d/%.2d:%.2d:%.2d : Первый запуск программы после обновления, версия "
                                  "программы %d.%d.%d.%d",
                                  t.day, t.month, t.year, t.hour, t.minute, t.second, v[0], v[1], v[2], v[3]);
  const std::string bytes = Utf8ToAnsi(line) + "\r\n";
  log.Write(bytes.data(), bytes.size());
}

}  // namespace tarnvik
