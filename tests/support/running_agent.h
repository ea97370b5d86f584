#pragma once
// The agent binary running in the background (the service mode, or one run with --once), its
// standard output in a file the test watches, so a test can fire a signal at the moment a
// line or a file shows that the agent has reached it.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik::test {

std::size_t Count(const std::string& text, const std::string& what);

class RunningAgent {
 public:
  // The dial service reads config/phonebook.txt (written when phonebook is given); there is
  // no modem. extraArgs come after --headless.
  RunningAgent(const TempDir& home, const TempDir& config, const std::string& phonebook = {},
               const std::vector<std::string>& extraArgs = {}, std::map<std::string, std::string> env = {});
  std::string Output() const;
  // Waits (bounded) until the output holds `what` at least `times` times.
  bool WaitFor(const std::string& what, std::size_t times = 1, int limitMs = 20000);
  BackgroundProcess& process() { return process_; }

 private:
  std::string out_;
  BackgroundProcess process_;
};

// Polls (bounded) until the condition holds; false at the limit.
bool WaitUntil(const std::function<bool()>& condition, int limitMs);

}  // namespace tarnvik::test
