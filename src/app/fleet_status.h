#pragma once
// The status file a monitoring system reads across a fleet: after every run the agent
// rewrites it, atomically, in the Prometheus text format (for node_exporter's textfile
// collector), and the same as JSON beside it (PATH with ".json" in place of ".prom", or
// added). Per task: when it last ran, last succeeded and last moved bytes, its last outcome,
// the bytes it moved and its runs by outcome; for the agent: since when it runs, its
// version and the last dial's result. Counters start again with the process, as
// Prometheus expects of counters.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tarnvik {

enum class TaskResult { Success, Failed, Stopped, NothingToSend };
const char* TaskResultWord(TaskResult result);

struct TaskStatus {
  std::string name;
  std::int64_t lastRun = 0;       // unix seconds; 0: never
  std::int64_t lastSuccess = 0;
  std::int64_t lastTransfer = 0;  // the last success that moved bytes
  int lastResult = -1;            // a TaskResult; -1: none yet
  std::int64_t bytes = 0;
  std::map<std::string, std::int64_t> runs;  // by TaskResultWord
};

struct AgentStatus {
  std::string version;
  std::int64_t upSince = 0;
  int lastDial = -1;  // 1 connected, 0 failed, -1 never dialed
  std::int64_t lastDialTime = 0;
  std::vector<TaskStatus> tasks;
};

std::string PrometheusText(const AgentStatus& status);
std::string JsonText(const AgentStatus& status);
// Where the JSON goes beside the Prometheus file.
std::string JsonPathFor(const std::string& promPath);

class FleetStatus {
 public:
  FleetStatus(std::string path, std::string version, std::function<std::int64_t()> unixNow = UnixNowSeconds);
  void TaskStarted(const std::string& name);
  void TaskProgress(std::int64_t doneBytes);
  void TaskFinished(const std::string& name, TaskResult result);
  void DialFinished(bool connected);
  // Writes both files; false when either could not be written.
  bool Write() const;
  const AgentStatus& Status() const { return status_; }

 private:
  TaskStatus& Task(const std::string& name);

  std::string path_;
  std::function<std::int64_t()> unixNow_;
  AgentStatus status_;
  std::int64_t currentBytes_ = 0;
};

}  // namespace tarnvik
