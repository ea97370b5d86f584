/*
 * Starts the agent with its output sent to a file and polls that file for expected text. The
 * constructor sets the environment and writes the phonebook before the launch, so the agent finds
 * both from its first moment. Waiting combines the text count with a check that the process still
 * runs.
 */
#include "support/running_agent.h"

#include <chrono>
#include <thread>

#include "support/agent_home.h"

namespace tarnvik::test {

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

RunningAgent::RunningAgent(const TempDir& home, const TempDir& config, const std::string& phonebook,
                           const std::vector<std::string>& extraArgs, std::map<std::string, std::string> env)
    : out_(config / "stdout.txt") {
  // emplace leaves an existing key alone, so a value the test passes in env wins over these
  // defaults.
  env.emplace("TARNVIK_PHONEBOOK", config / "phonebook.txt");
  env.emplace("TARNVIK_COM1", config / "no-modem");
  if (!phonebook.empty()) WriteFile(config / "phonebook.txt", phonebook);
  std::vector<std::string> argv = {TARNVIK_BINARY, "--headless"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  argv.insert(argv.end(), {"--home", home.path()});
  process_.Start(argv, out_, AgentEnvironment(config, env));
}

std::string RunningAgent::Output() const { return Exists(out_) ? ReadFile(out_) : std::string(); }

bool RunningAgent::WaitFor(const std::string& what, std::size_t times, int limitMs) {
  // The process ending also stops the wait, so the count is taken once more to tell success from
  // an early exit.
  return WaitUntil(
      [&] { return Count(Output(), what) >= times || !process_.Running(); }, limitMs) &&
         Count(Output(), what) >= times;
}

bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last look after the limit catches a condition that came true during the final sleep.
  return condition();
}

}  // namespace tarnvik::test
