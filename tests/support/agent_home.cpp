/*
 * Prepares one run of the agent as a child process. InitOptions and FtpTaskLines return text for
 * the test to put into its Init.txt, while AgentCommand and AgentEnvironment point the process at
 * the two folders; RunAgent joins those two and hands them to RunProcess with a time limit.
 */
#include "support/agent_home.h"

namespace tarnvik::test {

std::string InitOptions(int logFile) {
  return "[Options]\r\nPeriod = 30\r\nWatchPeriod = 15\r\nSyncType = 0\r\nAutoStart = 0\r\nMakeConnect = 0\r\n"
         "MakeDisconnect = 0\r\nRepair = 0\r\nWatchConnection = 0\r\nStarted = 1\r\nLogFile = " +
         std::to_string(logFile) +
         "\r\nAttemptNum = 1\r\nUpdates = 0\r\nRemoveUpdate = 0\r\nUrgentUpdate = 0\r\n"
         "UpdatePath = \"ftp://update.invalid/%v.zip\"\r\nLogPath = \"journal.txt\"\r\nLogMaxSize = 0.50\r\n";
}

// The fields are pasted in without escaping, so a quote or line end inside one would change the
// lines around it.
std::string FtpTaskLines(const FtpTaskText& t) {
  auto flag = [](const char* key, int value) { return std::string(key) + " = " + std::to_string(value) + "\r\n"; };
  return "Type = 0\r\nName = \"" + t.name + "\"\r\nFrom = \"" + t.from + "\"\r\nTo = \"" + t.to +
         "\"\r\nLogin = \"" + t.login + "\"\r\nPassword = \"" + t.password + "\"\r\nPort = " + t.port + "\r\n" +
         flag("Copy", t.copy) + flag("Passive", t.passive) + flag("Rewrite", t.rewrite) +
         flag("Compression", t.compression) + flag("Mask", t.mask) + "-\r\n";
}

std::vector<std::string> AgentCommand(const TempDir& home) {
  return {TARNVIK_BINARY, "--headless", "--once", "--home", home.path()};
}

std::map<std::string, std::string> AgentEnvironment(const TempDir& config, std::map<std::string, std::string> extra) {
  // Assignment overrides a value the caller passed, so the registry stays in the test's folder;
  // emplace below keeps the caller's value if there is one.
  extra["XDG_CONFIG_HOME"] = config.path();
  // The agent under test never dials the links of the machine that runs the tests.
  extra.emplace("TARNVIK_DIAL_SERVICE", "Phonebook");
  return extra;
}

RunResult RunAgent(const TempDir& home, const TempDir& config, std::map<std::string, std::string> env) {
  return RunProcess(AgentCommand(home), AgentEnvironment(config, std::move(env)), 60000);
}

}  // namespace tarnvik::test
