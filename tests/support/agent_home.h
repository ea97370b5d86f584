#pragma once
// The agent binary run as scripts run it (`--headless --once --home DIR`) on a program
// folder whose Init.txt a test writes, with the registry kept in a folder of the test's own.
#include <map>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

// The [Options] section, CR LF line ends as the program writes them.
std::string InitOptions(int logFile);

struct FtpTaskText {
  std::string name, from, to;
  std::string login = "tester", password = "secret", port;
  int copy = 0, passive = 1, rewrite = 0, compression = 0, mask = 0;
};
// One FTP task of the [Tasks] section, with its closing "-" line.
std::string FtpTaskLines(const FtpTaskText& task);

std::vector<std::string> AgentCommand(const TempDir& home);
std::map<std::string, std::string> AgentEnvironment(const TempDir& config,
                                                    std::map<std::string, std::string> extra = {});

// Runs one pass of the task list to its end (bounded at a minute).
RunResult RunAgent(const TempDir& home, const TempDir& config, std::map<std::string, std::string> env = {});

}  // namespace tarnvik::test
