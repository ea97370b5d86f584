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
#include "platform/version_marker.h"

using namespace tarnvik;

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "tvupd: %s\n", text.c_str());
  return 1;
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

  std::string why;
  if (!InstallFromPackage(FolderOf(ModuleFileName()), program, why)) return Fail(why);
  Version now{};
  if (ReadVersionMarker(program, now)) RecordInstalledVersion(now);
  std::vector<std::string> command = {program, "--Restart"};
  command.insert(command.end(), programArgs.begin(), programArgs.end());
  if (StartProcess(command)) return 0;
  // The new program does not start: the old one comes back as it was.
  ReplaceFile(program + ".old", program);
  std::vector<std::string> again = {program};
  again.insert(again.end(), programArgs.begin(), programArgs.end());
  StartProcess(again);
  return Fail("the new program did not start; the old one was put back");
}
