#include "app/tarnvik_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/config_check.h"
#include "app/exit_status.h"
#include "app/headless_view.h"
#include "app/controller.h"
#include "app/fleet_status.h"
#include "app/self_update.h"
#include "app/signal_route.h"
#include "app/update_manifest.h"
#include "app/window_module.h"
#include "common/error_text.h"
#include "common/versions.h"
#include "platform/last_error.h"
#include "app/trust_host.h"
#include "net/sftp_client.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "run/reports.h"
#include "platform/workers.h"

namespace tarnvik {

namespace {

const char* const kUsage =
    "usage: tarnvik [--headless [--once]] [--home DIR] [--status-file PATH]\n"
    "       tarnvik --check [--home DIR]\n"
    "       tarnvik --help | --version\n"
    "       tarnvik --trust-host HOST[:PORT]\n"
    "  --headless  no window; every event-log line and every caption change go to standard\n"
    "              output; runs until SIGTERM or SIGINT (SIGUSR1: Start, SIGUSR2: Stop,\n"
    "              SIGHUP: read the settings again)\n"
    "  --once      run the task list once now, then exit\n"
    "  --home DIR  program folder holding Init.txt, the log and the update folder\n"
    "  --status-file PATH  after every run, the tasks' outcomes in the Prometheus text\n"
    "              format (and as JSON beside it), for node_exporter's textfile collector;\n"
    "              wins over the setting StatusFile\n"
    "  --check     read Init.txt and the registry as a start would, print every problem\n"
    "              and the task list, change nothing\n"
    "  --trust-host HOST[:PORT]  show an SFTP server's host key and, once confirmed, accept it\n"
    "  --help      this text\n"
    "  --version   the version and what this build holds\n"
    "exit status: 0 done (--once: every task succeeded or had nothing to send; --check:\n"
    "  no problem); 1 --once: a task failed, --check: a problem was found; 2 cannot start\n"
    "  as asked (command line, folder, display, window module); 3 --once ended by SIGTERM\n"
    "  or SIGINT\n";

std::string VersionReport() {
  std::string out = "tarnvik " + VersionText(FileVersionOf()) + "\n";
#ifdef TARNVIK_WITH_UI
  const std::string module = FindWindowModule();
  out += "window: " + (module.empty() ? std::string("module not installed") : "module " + module) + "\n";
#else
  out += "window: not in this build (--headless only)\n";
#endif
  out += "TLS: yes (OpenSSL)\n";
  out += "SFTP: yes (libssh), host keys in " + KnownHostsPath() + "\n";
  out += "zip archives: yes\n";
  out += "systemd: readiness and watchdog notification, journal priorities\n";
  out += std::string("signed updates: ") + (TrustedUpdateKey().empty() ? "no key, updates never start" : "yes") + "\n";
  out += std::string("build: ") + BuildStamp() + "\n";
  return out;
}

// Pings the service manager's watchdog from the loop's own thread, so a loop that hangs
// stops the pings and the manager restarts the agent.
class WatchdogPinger : public MessageTarget {
 public:
  WatchdogPinger(MessageLoop& loop, std::int64_t intervalMs) : loop_(loop), id_(loop.Register(this)) {
    if (intervalMs > 0) loop_.SetTimer(id_, kTimer, intervalMs);
  }
  ~WatchdogPinger() override { loop_.Unregister(id_); }
  void OnMessage(const Message& m) override {
    if (m.msg == WM_TIMER && m.wparam == kTimer) NotifyServiceManager("WATCHDOG=1");
  }

 private:
  static constexpr unsigned kTimer = 1;
  MessageLoop& loop_;
  TargetId id_;
};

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
    else if (a == "--check") c.check = true;
    else if (a == "--help" || a == "-h") c.help = true;
    else if (a == "--version" || a == "-V") c.version = true;
    else if (a == "--home" && i + 1 < args.size()) c.home = args[++i];
    else if (a == "--status-file" && i + 1 < args.size() && !args[i + 1].empty()) c.statusFile = args[++i];
    else if (a == "--trust-host" && i + 1 < args.size()) c.trustHost = args[++i];
    else if (c.error.empty()) c.error = "unknown or incomplete option: " + a;
  }
  if (c.error.empty() && c.once && !c.headless) c.error = "--once needs --headless";
  if (c.error.empty() && c.check && (c.once || c.restart)) c.error = "--check runs nothing: it takes only --home";
  if (c.error.empty() && !c.trustHost.empty() &&
      (c.headless || c.once || c.check || !c.home.empty() || !c.statusFile.empty())) {
    c.error = "--trust-host stands alone";
  }
  return c;
}

int CTarnvikApp::Run(const std::vector<std::string>& args) {
  const CommandLine c = ParseCommandLine(args);
  if (c.testMe) return kExitOk;
  // Asked for, they are the answer whatever else the line holds, as operators expect.
  if (c.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (c.version) {
    std::fputs(VersionReport().c_str(), stdout);
    return kExitOk;
  }
  if (!c.error.empty()) {
    std::fprintf(stderr, "tarnvik: %s\n%s", c.error.c_str(), kUsage);
    return kExitCannotStart;
  }
  if (!c.trustHost.empty()) return TrustHostCommand(c.trustHost, stdin, stdout);
  // The signals are taken from here on, before anything can block (the hand-over wait, a
  // configuration read) and before any thread exists, so every thread inherits them blocked:
  // the window's toolkit starts threads of its own when it opens the display, and a SIGTERM
  // taken by one of them would end the process without the exit sequence. --check runs
  // nothing and takes none.
  MessageLoop loop;
  SignalRoute signals(loop, c.once);
  if (!c.check && !signals.Start()) {
    std::fprintf(stderr, "tarnvik: cannot watch the service signals\n");
    return kExitCannotStart;
  }
  if (!c.home.empty()) {
    if (!IsDirectory(c.home)) {
      std::fprintf(stderr, "tarnvik: program folder %s does not exist\n", c.home.c_str());
      return kExitCannotStart;
    }
    SetProgramFolder(std::filesystem::absolute(c.home).lexically_normal().string());
  }
  if (c.check) {
    if (::chdir(ProgramFolder().c_str()) != 0) {
      std::fprintf(stderr, "tarnvik: cannot enter the program folder %s\n", ProgramFolder().c_str());
      return kExitCannotStart;
    }
    const std::string registryFolder = ProcessRegistry().Folder();
    const ConfigCheck check = CheckConfiguration(ProgramFolder(), registryFolder);
    std::fputs(CheckReportText(check, ProgramFolder(), registryFolder).c_str(), stdout);
    return check.problems.empty() ? kExitOk : kExitFailed;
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
  if (!c.headless && !loadWindow) {
    std::fprintf(stderr, "tarnvik: this build has no window; run it with --headless\n%s", kUsage);
    return kExitCannotStart;
  }
  std::unique_ptr<WindowHost> window;
  if (!c.headless) {
    window = loadWindow(why);
    if (window == nullptr) {
      std::fprintf(stderr, "tarnvik: %s; without a window run it with --headless\n", why.c_str());
      return kExitCannotStart;
    }
    if (!window->Open(why)) {
      std::fprintf(stderr, "tarnvik: %s; without a display run it with --headless\n", why.c_str());
      return kExitCannotStart;
    }
  }
  // Relative local paths in Init.txt and the log path are taken from the program folder.
  if (::chdir(ProgramFolder().c_str()) != 0) {
    std::fprintf(stderr, "tarnvik: cannot enter the program folder %s\n", ProgramFolder().c_str());
    return kExitCannotStart;
  }
  // The command line wins over the setting; the setting is read as the start reads it, and a
  // change of it takes effect at the next start.
  const std::string statusFile = !c.statusFile.empty() ? c.statusFile : LoadSettings(ProgramFolder()).settings.StatusFile;
  std::unique_ptr<FleetStatus> fleetStatus;
  if (!statusFile.empty()) {
    fleetStatus = std::make_unique<FleetStatus>(statusFile, VersionText(FileVersionOf()));
    // Written at once, so a path that cannot be written is told now, not after the first run.
    if (!fleetStatus->Write()) {
      std::string reason = "error " + std::to_string(GetLastError());
      SystemErrorText(reason);
      std::fprintf(stderr, "tarnvik: cannot write the status file %s (%s)\n", statusFile.c_str(), reason.c_str());
      return kExitCannotStart;
    }
  }
  HeadlessOptions out;
  out.showCaptions = !c.once;
  out.journal = StandardOutputIsJournal();
  out.notifyStatus = !c.once;
  out.notify = NotifyServiceManager;
  HeadlessView headless(stdout, out);
  IMainView& view = c.headless ? static_cast<IMainView&>(headless) : window->View();
  CMainDlg dlg(loop, view, ProgramFolder());
  dlg.normalStart = !c.restart;
  // The controller's changes of state, for whoever is debugging a schedule or a dial.
  if (const char* trace = std::getenv("TARNVIK_TRACE"); trace != nullptr && trace[0] == '1') {
    dlg.trace = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }
  dlg.fleetStatus = fleetStatus.get();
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
    if (window) window->Started();
  }
  signals.Deliver(dlg.Window().target);
  // The start-up is queued; the loop that serves it runs from here on, which is the ready
  // state a service manager waits for before it starts what comes after the agent.
  WatchdogPinger watchdog(loop, WatchdogPingIntervalMs());
  if (!c.once) NotifyReady();
  int status = window ? window->Run(loop) : loop.Run();
  signals.Stop();
  if (c.once && signals.ExitTaken()) status = kExitInterrupted;
  // A worker still running after the exit's grace period must not outlive the loop and the
  // window it reports to: the process ends here, before anything it uses is destroyed.
  if (RunningWorkers() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace tarnvik
