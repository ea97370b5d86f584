#pragma once
// Starting a program from a command line, as the first platform did: the first word is the
// program file, the rest its arguments, split by that platform's rules (blanks and tabs
// separate; double quotes group; backslashes are literal unless they precede a quote).
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnvik {

std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// One argument as the splitter reads it back: quoted when it holds a blank, a tab or a
// quote, with the backslashes before a quote doubled.
std::string QuoteArgument(const std::string& argument);
// Quoted arguments joined by blanks.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// Starts the program (never through a shell and never searched on PATH) and returns at once;
// the child is reaped in the background, so nobody needs to wait for it. False, with the
// last error set, when the process could not be made or the program could not be executed.
bool StartProcess(const std::string& commandLine, pid_t* pid = nullptr);

// A process that holds passwords leaves no core dump: the core size limit becomes 0 (for
// good: the hard limit too), and outside sanitizer builds, whose leak checker must trace the
// process, it is marked not dumpable. False when the limit cannot be set.
bool DisableCoreDumps();
bool StartProcess(const std::vector<std::string>& arguments, pid_t* pid = nullptr);

}  // namespace tarnvik
