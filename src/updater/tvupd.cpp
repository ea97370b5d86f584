// tvupd: installs the program from the update folder it was started from, then starts it.
//   tvupd --TestMe                                   exits 0 at once (the probe start)
//   tvupd --Restart --program PATH [-- ARGS...]      waits for the hand-over, installs, restarts
// The old program file stays beside the new one as PATH.old until the new one has started
// once; should the new one not start, the old one is put back and started as it ran.
#include <cstdio>
#include <string>
#include <vector>

#include "app/self_update.h"
#include "app/update_manifest.h"
#include "common/paths.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/version_marker.h"

using namespace tarnvik;

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "tvupd: %s\n", text.c_str());
  return 1;
}

// The folder the package is taken from: the updater's own when only this user can write it
// (the agent starts it from such a copy), else a private copy made here, so no file can be
// swapped between its check and its use.
bool PackageFolder(const std::string& own, const Version& installed, const Version& highest, std::string& folder,
                   std::string& why) {
  if (IsPrivateFolder(own)) {
    folder = own;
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

int main(int argc, char** argv) {
  // The program's arguments it passes on may hold what the program holds.
  DisableCoreDumps();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--TestMe") return 0;
  }
  std::string program;
  std::vector<std::string> programArgs;
  bool restart = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--Restart") {
      restart = true;
    } else if (args[i] == "--program" && i + 1 < args.size()) {
      program = args[++i];
    } else if (args[i] == "--") {
      programArgs.assign(args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else {
      return Fail("unknown argument " + args[i]);
    }
  }
  if (!restart || program.empty()) return Fail("usage: tvupd --Restart --program PATH [-- ARGS...]");

  // The old instance holds the hand-over until it has ended; one that does not end is not
  // replaced under its feet.
  if (!WaitForHandOver()) return Fail("the program that handed over has not ended");

  Version installed{};
  ReadVersionMarker(program, installed);
  // The program verified the package before it handed over; the files are checked again
  // here, where they are about to replace it.
  const Version highest = HighestInstalledVersion();
  std::string folder, why;
  if (!PackageFolder(FolderOf(ModuleFileName()), installed, highest, folder, why)) return Fail("package refused: " + why);
  UpdateManifest manifest;
  const PackageVerdict verdict = ReadVerifiedManifest(folder, TrustedUpdateKey(), installed, highest, manifest);
  if (!verdict.ok) return Fail("package refused: " + verdict.reason);
  const ManifestEntry* entry = nullptr;
  for (const auto& e : manifest.files) {
    if (e.name == kNewProgramFile) entry = &e;
  }
  if (entry == nullptr) return Fail("package refused: " + kNewProgramFile + " not in the manifest");

  const unsigned mode = FilePermissions(program, 0755);
  const std::string fresh = program + ".new";
  const std::string old = program + ".old";
  if (!CopyBeside(folder + kNewProgramFile, fresh, mode, *entry)) {
    DeleteFileAt(fresh);
    return Fail("package refused: the copy of " + kNewProgramFile + " beside " + program +
                " cannot be made or does not match the manifest");
  }
  if (folder != FolderOf(ModuleFileName())) {
    for (const auto& name : kPackageFiles) DeleteFileAt(folder + name);
    RemoveEmptyDirectory(folder);
  }
  DeleteFileAt(old);
  if (!LinkFile(program, old) || !ReplaceFile(fresh, program)) {
    DeleteFileAt(fresh);
    return Fail("cannot install the new program over " + program);
  }
  Version now{};
  if (ReadVersionMarker(program, now)) RecordInstalledVersion(now);
  std::vector<std::string> command = {program, "--Restart"};
  command.insert(command.end(), programArgs.begin(), programArgs.end());
  if (StartProcess(command)) return 0;
  // The new program does not start: the old one comes back as it was.
  ReplaceFile(old, program);
  std::vector<std::string> again = {program};
  again.insert(again.end(), programArgs.begin(), programArgs.end());
  StartProcess(again);
  return Fail("the new program did not start; the old one was put back");
}
