#pragma once
// The program's exit statuses, as the README documents them for operators and as the
// service unit's RestartPreventExitStatus= names the one a restart cannot cure.
namespace tarnvik {

// The service ended through its exit sequence; --once: every task succeeded or had nothing
// to send; --check: no problem; --help, --version.
constexpr int kExitOk = 0;
// --once: a task failed or the run could not begin; --check: a problem was found.
constexpr int kExitFailed = 1;
// Cannot start as asked: the command line, the program folder, no display or no window
// module, another agent on the same folder. Restarting does not help.
constexpr int kExitCannotStart = 2;
// --once was ended by SIGTERM or SIGINT: the exit sequence ran, the run did not finish.
constexpr int kExitInterrupted = 3;

}  // namespace tarnvik
