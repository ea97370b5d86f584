#include "app/self_update.h"

#include <cstdio>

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
#include "run/transfer_record.h"

namespace tarnvik {

namespace {

const std::string kInstalledValue = "InstalledVersion";
// The update task's download in the update folder, unpacked there.
const std::string kDownloadName = "temp";

std::function<void()>& PackageVerifiedHook() {
  static std::function<void()>* hook = new std::function<void()>;
  return *hook;
}

// The hand-over's hold on the mutex lasts as long as the process.
NamedMutex& HandOverMutex() {
  static NamedMutex* mutex = new NamedMutex;
  return *mutex;
}

}  // namespace

std::string UpdateFolderOf(const std::string& programFolder) { return programFolder + kUpdateFolderName; }

std::string StageFolderOf(const std::string& programFolder) {
  // One stage per program folder, so two agents of one user never share a copy.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : programFolder) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "update-%016llx", static_cast<unsigned long long>(hash));
  return TarnvikConfigFolder() + name;
}

void SetPackageVerifiedHook(std::function<void()> hook) { PackageVerifiedHook() = std::move(hook); }

void RemoveUpdateFolder(const std::string& programFolder) {
  const std::string folder = UpdateFolderOf(programFolder);
  // A link is someone else's: neither it nor what it points to is touched.
  if (!IsSymbolicLink(folder)) {
    for (const auto& name : kPackageFiles) DeleteFileAt(folder + "/" + name);
    for (const auto& name : {kDownloadName, kDownloadName + TEMP_SUFFIX}) {
      DeleteFileAt(folder + "/" + name);
      DeleteRecord(RecordPathOf(folder + "/" + name));
    }
    RemoveEmptyDirectory(folder);
  }
  const std::string stage = StageFolderOf(programFolder);
  for (const auto& name : kPackageFiles) DeleteFileAt(stage + "/" + name);
  RemoveEmptyDirectory(stage);
}

bool InsertUpdateTask(const CSettings& settings, const std::string& programFolder, CTaskList& tasks, std::string& why) {
  RemoveUpdateFolder(programFolder);
  const std::string folder = UpdateFolderOf(programFolder);
  if (IsSymbolicLink(folder)) {
    why = folder + " is a link; the update is not downloaded through it";
    return false;
  }
  CreateDirectoryAt(folder);
  CTask task;
  task.Type = TASK_FTP_FILE;
  task.Name = kUpdateTaskName;
  task.From = settings.UpdatePath;
  task.To = "file://" + folder + "\\" + kDownloadName;
  // A port written in the update location is the server's; else the FTP default.
  UrlParts location;
  task.Port = CrackTaskUrl(task.From, location) && location.port != 0 ? location.port : DefaultFtpPort(location);
  task.Copy = settings.RemoveUpdate ? 0 : 1;
  task.Passive = 1;
  task.Rewrite = 0;
  task.Compression = 1;
  task.Mask = 0;
  task.UpdateKind = settings.UrgentUpdate ? UPDATE_URGENT : UPDATE_NORMAL;
  tasks.InsertUpdateTask(task);
  return true;
}

bool VerifyUpdatePackage(const std::string& programFolder, const Version& highestInstalled, std::string& why) {
  const std::string folder = UpdateFolderOf(programFolder);
  if (IsSymbolicLink(folder)) {
    why = folder + " is a link";
    return false;
  }
  const PackageVerdict verdict = StageUpdatePackage(folder, StageFolderOf(programFolder), TrustedUpdateKey(),
                                                    OwnVersion(), highestInstalled, PackageVerifiedHook());
  why = verdict.reason;
  return verdict.ok;
}

bool ProbeStart(const std::string& path) { return StartProcess(QuoteArgument(path) + " --TestMe"); }

bool UrgentUpdatePending(const CSettings& settings, bool normalStart, const std::string& programFolder,
                         const Version& highestInstalled) {
  if (!settings.UrgentUpdate || !settings.Updates || !normalStart) return false;
  const std::string folder = UpdateFolderOf(programFolder);
  if (IsSymbolicLink(folder) || !IsDirectory(folder)) return false;
  std::string why;
  if (!FileExists(folder + "/" + kUpdaterFile) || !VerifyUpdatePackage(programFolder, highestInstalled, why)) {
    return false;
  }
  // The verified copies are started, never the files in the update folder. Unpacked files
  // carry no execute bit; only verified ones are given it.
  const std::string stage = StageFolderOf(programFolder);
  const std::string updater = stage + "/" + kUpdaterFile;
  const std::string program = stage + "/" + kNewProgramFile;
  MakeExecutable(updater);
  if (!ProbeStart(updater)) return false;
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
    // Not waited for: whoever holds it, this instance ends anyway, and a wait here would
    // hold the exit sequence (and every signal asking for it) behind someone else's lock.
    mutex.Close();
    why = "another hand-over is in progress";
    return false;
  }
  if (!VerifyUpdatePackage(programFolder, highestInstalled, why)) {
    mutex.Close();
    return false;
  }
  // The updater runs from the verified copy and installs from the copy beside it.
  const std::string updater = StageFolderOf(programFolder) + "/" + kUpdaterFile;
  MakeExecutable(updater);
  std::vector<std::string> command = {updater, "--Restart", "--program", programFile, "--"};
  command.insert(command.end(), programArgs.begin(), programArgs.end());
  if (!StartProcess(command)) {
    why = "the updater cannot be started";
    return false;
  }
  return true;
}


namespace {
// The floor one hive holds; all zero when it holds none.
Version FloorIn(Registry& registry, HiveId hive) {
  RegValue value;
  Version v{};
  if (!registry.GetValue(hive, kProfileKey, kInstalledValue, value) || value.type != RegType::String ||
      !ParseVersion(value.text, v)) {
    return {};
  }
  return v;
}
constexpr HiveId kFloorHives[] = {HiveId::LocalMachine, HiveId::CurrentUser};
}  // namespace

Version HighestInstalledVersion(Registry& registry) {
  // Kept in both hives: damage to one (a lost line, a file moved aside) cannot lower it.
  Version highest{};
  for (const HiveId hive : kFloorHives) {
    const Version v = FloorIn(registry, hive);
    if (CompareVersions(v, highest) > 0) highest = v;
  }
  return highest;
}

void RecordInstalledVersion(const Version& version, Registry& registry) {
  Version highest = HighestInstalledVersion(registry);
  if (CompareVersions(version, highest) > 0) highest = version;
  // Each hive is brought up to the highest, also one that lost its copy.
  for (const HiveId hive : kFloorHives) {
    if (CompareVersions(FloorIn(registry, hive), highest) >= 0) continue;
    registry.SetValue(hive, kProfileKey, kInstalledValue, RegValue::String(VersionText(highest)));
  }
}

bool WaitForHandOver() {
  NamedMutex mutex;
  bool existed = false;
  if (!mutex.Create(kHandOverMutexName, false, existed) || !existed) return true;
  const bool ended = mutex.Wait(kHandOverWaitMs);
  mutex.Release();
  return ended;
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

namespace {

// The folder the updater takes the package from: its own when only this user can write it
// (the agent starts it from such a copy), else a private copy made here.
bool PackageFolder(const std::string& own, const Version& installed, const Version& highest, std::string& folder,
                   std::string& why) {
  if (IsPrivateFolder(own)) {
    folder = own.empty() || own.back() == '/' ? own : own + "/";
    return true;
  }
  const std::string stage = TarnvikConfigFolder() + "update-staged";
  const PackageVerdict verdict = StageUpdatePackage(own, stage, TrustedUpdateKey(), installed, highest);
  why = verdict.reason;
  folder = stage + "/";
  return verdict.ok;
}

// Copies the new program beside the old one, synced, with the old one's mode, and checks
// the copy itself against the verified manifest: the bytes installed are the bytes checked.
bool CopyBeside(const std::string& from, const std::string& to, unsigned mode, const ManifestEntry& entry) {
  File in;
  if (!in.Open(from, FileMode::Read, false)) return false;
  DeleteFileAt(to);
  File out;
  if (!out.Open(to, FileMode::ReadWriteCreate, false)) return false;
  std::vector<char> buffer;
  const std::int64_t length = in.Length();
  if (length != entry.size || CopyBytes(in, out, static_cast<std::size_t>(length), buffer) != length) return false;
  return FileMatches(out, entry) && SetPermissions(out, mode) && out.Sync();
}

}  // namespace

bool InstallFromPackage(const std::string& packageFolder, const std::string& program, std::string& why) {
  Version installed{};
  ReadVersionMarker(program, installed);
  const Version highest = HighestInstalledVersion();
  std::string folder;
  if (!PackageFolder(packageFolder, installed, highest, folder, why)) {
    why = "package refused: " + why;
    return false;
  }
  UpdateManifest manifest;
  const PackageVerdict verdict = ReadVerifiedManifest(folder, TrustedUpdateKey(), installed, highest, manifest);
  if (!verdict.ok) {
    why = "package refused: " + verdict.reason;
    return false;
  }
  const ManifestEntry* entry = nullptr;
  for (const auto& e : manifest.files) {
    if (e.name == kNewProgramFile) entry = &e;
  }
  if (entry == nullptr) {
    why = "package refused: " + kNewProgramFile + " not in the manifest";
    return false;
  }
  if (PackageVerifiedHook()) PackageVerifiedHook()();
  const unsigned mode = FilePermissions(program, 0755);
  const std::string fresh = program + ".new";
  const std::string old = program + ".old";
  if (!CopyBeside(folder + kNewProgramFile, fresh, mode, *entry)) {
    DeleteFileAt(fresh);
    why = "package refused: the copy of " + kNewProgramFile + " beside " + program +
          " cannot be made or does not match the manifest";
    return false;
  }
  if (folder != packageFolder && folder != packageFolder + "/") {
    for (const auto& name : kPackageFiles) DeleteFileAt(folder + name);
    RemoveEmptyDirectory(folder);
  }
  DeleteFileAt(old);
  if (!LinkFile(program, old) || !ReplaceFile(fresh, program)) {
    DeleteFileAt(fresh);
    why = "cannot install the new program over " + program;
    return false;
  }
  return true;
}

}  // namespace tarnvik
