#include "app/tarnvik_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/headless_view.h"
#include "app/controller.h"
#include "app/self_update.h"
#include "app/signal_route.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "platform/module.h"
#include "run/reports.h"
#include "platform/workers.h"

namespace tarnvik {

namespace {

const char* const kUsage =
    "usage: tarnvik [--headless [--once]] [--home DIR]\n"
    "  --headless  no window; every event-log line and every caption change go to standard\n"
    "              output; runs until SIGTERM or SIGINT (SIGUSR1: Start, SIGUSR2: Stop,\n"
    "              SIGHUP: read the settings again)\n"
    "  --once      run the task list once now, then exit (0: every task succeeded)\n"
    "  --home DIR  program folder holding Init.txt, the log and the update folder\n";

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The updater's switches are recognised anywhere in an argument, as it passes them.
    if (a.find("--TestMe") != std::string::npos) c.testMe = true;
    else if (a.find("--Restart") != std::string::npos) c.restart = true;
    else if (a == "--headless") c.headless = true;
    else if (a == "--once") c.once = true;
    else if (a == "--home" && i + 1 < args.size()) c.home = args[++i];
    else c.error = "unknown or incomplete option: " + a;
  }
  if (c.error.empty() && c.once && !c.headless) c.error = "--once needs --headless";
  return c;
}

int CTarnvikApp::Run(const std::vector<std::string>& args) {
  const CommandLine c = ParseCommandLine(args);
  if (c.testMe) return 0;
  if (!c.error.empty()) {
    std::fprintf(stderr, "tarnvik: %s\n%s", c.error.c_str(), kUsage);
    return 2;
  }
  // The signals are taken from here on, before anything can block (the hand-over wait, a
  // configuration read) and before any thread exists, so every thread inherits them blocked:
  // the window's toolkit starts threads of its own when it opens the display, and a SIGTERM
  // taken by one of them would end the process without the exit sequence.
  MessageLoop loop;
  SignalRoute signals(loop, c.once);
  if (!signals.Start()) {
    std::fprintf(stderr, "tarnvik: cannot watch the service signals\n");
    return 2;
  }
  if (!c.home.empty()) {
    if (!IsDirectory(c.home)) {
      std::fprintf(stderr, "tarnvik: program folder %s does not exist\n", c.home.c_str());
      return 2;
    }
    SetProgramFolder(std::filesystem::absolute(c.home).lexically_normal().string());
  }
  if (c.restart) RestartAfterUpdate(ProgramFolder(), ModuleFileName());
  // Two agents on one program folder or one registry would run every task twice. After an
  // update the agent that handed over may still be ending: the new one waits for it.
  InstanceLock folderLock, registryLock;
  const int waitMs = c.restart ? kHandOverWaitMs : 0;
  const std::pair<InstanceLock*, std::pair<std::string, const char*>> locks[] = {
      {&folderLock, {ProgramFolder(), "program folder"}}, {&registryLock, {ProcessRegistry().Folder(), "registry"}}};
  for (const auto& [lock, what] : locks) {
    if (lock->Take(what.first, waitMs) == InstanceLock::Result::Busy) {
      std::fprintf(stderr, "tarnvik: another agent is running on the %s %s; only one may use it\n", what.second,
                   what.first.c_str());
      return 2;
    }
  }
  std::string why;
  if (!c.headless && window == nullptr) {
    std::fprintf(stderr, "tarnvik: this build has no window; run it with --headless\n%s", kUsage);
    return 2;
  }
  if (!c.headless && !window->Open(why)) {
    std::fprintf(stderr, "tarnvik: %s; without a display run it with --headless\n", why.c_str());
    return 2;
  }
  // Relative local paths in Init.txt and the log path are taken from the program folder.
  if (::chdir(ProgramFolder().c_str()) != 0) {
    std::fprintf(stderr, "tarnvik: cannot enter the program folder %s\n", ProgramFolder().c_str());
    return 2;
  }
  HeadlessView headless(stdout, !c.once);
  IMainView& view = c.headless ? static_cast<IMainView&>(headless) : window->View();
  CMainDlg dlg(loop, view, ProgramFolder());
  dlg.normalStart = !c.restart;
  // The controller's changes of state, for whoever is debugging a schedule or a dial.
  if (const char* trace = std::getenv("TARNVIK_TRACE"); trace != nullptr && trace[0] == '1') {
    dlg.trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }
  // The updater adds --Restart itself; the rest is how this instance was asked to run.
  for (const auto& a : args) {
    if (a.find("--Restart") == std::string::npos && a.find("--TestMe") == std::string::npos) dlg.programArgs.push_back(a);
  }
  if (!c.headless) window->Attach(dlg);
  if (c.once) {
    dlg.StartUpOnce();
    dlg.RunOnceThenExit();
  } else {
    dlg.StartUp();
    if (!c.headless) window->Started();
  }
  signals.Deliver(dlg.Window().target);
  const int status = c.headless ? loop.Run() : window->Run(loop);
  signals.Stop();
  // A worker still running after the exit's grace period must not outlive the loop and the
  // window it reports to: the process ends here, before anything it uses is destroyed.
  if (RunningWorkers() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace tarnvik
