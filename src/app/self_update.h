#pragma once
// The program's side of updating itself: the update task, the update folder, the hand-over
// to the updater and the restart that follows. Nothing from the update folder is started
// before the package in it has been verified (update_manifest.h).
#include <functional>
#include <string>
#include <vector>

#include "model/settings.h"
#include "model/task_list.h"
#include "platform/registry.h"
#include "platform/version_marker.h"

namespace tarnvik {

inline const std::string kUpdateFolderName = "update_tarnvik";
inline const std::string kUpdateLogName = "update_tarnvik.log";

// programFolder ends with its separator; the update folder does not.
std::string UpdateFolderOf(const std::string& programFolder);

// The private folder (the user's alone, 0700, in the configuration folder) that holds the
// verified copy of the package: what is started and installed comes from there.
std::string StageFolderOf(const std::string& programFolder);

// Deletes what the agent puts in the update folder (the package's files and the download)
// and the folder when that leaves it empty, and empties the stage; failures ignored. An
// update folder that is a link is left alone, and so is whatever it points to.
void RemoveUpdateFolder(const std::string& programFolder);

// Empties and remakes the update folder and puts the update task at the head of the list.
// False, with why, when the update folder is a link (someone else's): no task then.
bool InsertUpdateTask(const CSettings& settings, const std::string& programFolder, CTaskList& tasks, std::string& why);

// The update task's package, copied into the stage and the copies verified against the
// compiled-in key, newer than this program and not older than highestInstalled. why tells
// the reason of a refusal.
bool VerifyUpdatePackage(const std::string& programFolder, const Version& highestInstalled, std::string& why);

// Runs right after every verification of a package's copies (tests swap the originals there).
void SetPackageVerifiedHook(std::function<void()> hook);

// Starts "path" --TestMe (quoted when the path holds a blank or a tab); not waited for.
bool ProbeStart(const std::string& path);

// An update folder left by a hand-over that did not complete, with both verified program
// files that start: it is to be applied now.
bool UrgentUpdatePending(const CSettings& settings, bool normalStart, const std::string& programFolder,
                         const Version& highestInstalled);

// Holds the hand-over mutex until this process ends and starts the updater with --Restart,
// the program's path and the program's own arguments. False when another hand-over holds
// the mutex, the package does not verify, or the updater cannot be started.
bool HandOverToUpdater(const std::string& programFolder, const std::string& programFile,
                       const std::vector<std::string>& programArgs, const Version& highestInstalled, std::string& why);

// The updater's install, from the package in packageFolder (the updater's own folder; a
// folder others can write to is first copied into a private one): the program's copy is
// written beside program as program.new, checked against the verified manifest, and takes
// program's name, the old file staying as program.old. why tells a refusal, which leaves
// program as it was.
bool InstallFromPackage(const std::string& packageFolder, const std::string& program, std::string& why);

// The highest version ever installed on this device, kept in the registry outside any
// package (Software\Ostrelle\Tarnvik, "InstalledVersion", in HKLM and again in HKCU; the
// higher of the two counts), so a package can never take the device back to an older
// program, even after one hive lost its copy. Recording never lowers either.
Version HighestInstalledVersion(Registry& registry = ProcessRegistry());
void RecordInstalledVersion(const Version& version, Registry& registry = ProcessRegistry());

// How long the instance that handed over may take to end (its exit sequence gives a
// transfer two seconds; the rest is a slow disk's margin).
constexpr int kHandOverWaitMs = 30000;

// Waits, up to kHandOverWaitMs, while another process holds the hand-over mutex (the
// instance that handed over). False when it still holds it then.
bool WaitForHandOver();

// A start with --Restart: waits for the instance that handed over, removes the update
// folder and the updater's copy of the old program, and appends the first-run line.
void RestartAfterUpdate(const std::string& programFolder, const std::string& programFile);

}  // namespace tarnvik
