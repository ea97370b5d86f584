/*
 * Gathers what the agent's tasks and dials did in memory and renders it as two texts, one for
 * Prometheus and one in JSON. A task's calls come in the order TaskStarted, TaskProgress,
 * TaskFinished: the first clears currentBytes_, the second raises it, the third books it to the
 * task and clears it again. That one counter is shared by all tasks, so the figures hold only
 * while tasks run one after another. None of these calls touches the disk; Write renders the whole
 * status anew each time.
 */
#include "app/fleet_status.h"

#include "platform/atomic_file.h"

namespace tarnvik {

namespace {

// A label value: backslash, double quote and line feed escaped, as the text format wants.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Bytes from 0x80 up pass through unchanged, so the result is valid JSON only when the text is
// UTF-8. The loop variable is unsigned because a negative char would count as below 0x20 and be
// escaped as a control character.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Both renderers walk this list, so an outcome missing here would be counted by TaskFinished but
// never written out.
constexpr TaskResult kResults[] = {TaskResult::Success, TaskResult::Failed, TaskResult::Stopped,
                                   TaskResult::NothingToSend};

}  // namespace

// These words are the keys of TaskStatus::runs as well as the outcome names in both files, so
// changing one renames a series for whoever reads them. The enum's numeric order is published too,
// as tarnvik_task_last_outcome.
const char* TaskResultWord(TaskResult result) {
  switch (result) {
    case TaskResult::Success: return "success";
    case TaskResult::Failed: return "failed";
    case TaskResult::Stopped: return "stopped";
    case TaskResult::NothingToSend: return "nothing_to_send";
  }
  return "failed";
}

// The loops go metric by metric and then task by task, because the format wants all samples of a
// family together under its HELP and TYPE lines.
std::string PrometheusText(const AgentStatus& s) {
  std::string out;
  auto family = [&out](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto sample = [&out](const std::string& name, const std::string& labels, std::int64_t value) {
    out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(value) + "\n";
  };
  family("tarnvik_build_info", "gauge", "The agent's version, always 1.");
  sample("tarnvik_build_info", "version=\"" + LabelValue(s.version) + "\"", 1);
  family("tarnvik_up_since_timestamp_seconds", "gauge", "When the agent started, unix seconds.");
  sample("tarnvik_up_since_timestamp_seconds", {}, s.upSince);
  family("tarnvik_last_dial_result", "gauge", "The last dial: 1 connected, 0 failed, -1 none since the start.");
  sample("tarnvik_last_dial_result", {}, s.lastDial);
  family("tarnvik_last_dial_timestamp_seconds", "gauge", "When the last dial ended, unix seconds; 0: none.");
  sample("tarnvik_last_dial_timestamp_seconds", {}, s.lastDialTime);
  struct Field {
    const char* name;
    const char* help;
    std::int64_t TaskStatus::*value;
  };
  const Field times[] = {
      {"tarnvik_task_last_run_timestamp_seconds", "When the task last ran, unix seconds; 0: not since the start.",
       &TaskStatus::lastRun},
      {"tarnvik_task_last_success_timestamp_seconds", "When the task last succeeded, unix seconds; 0: not since the start.",
       &TaskStatus::lastSuccess},
      {"tarnvik_task_last_transfer_timestamp_seconds",
       "When the task last moved a file with bytes in it, unix seconds; 0: not since the start.",
       &TaskStatus::lastTransfer},
  };
  for (const Field& f : times) {
    family(f.name, "gauge", f.help);
    for (const auto& t : s.tasks) sample(f.name, "task=\"" + LabelValue(t.name) + "\"", t.*(f.value));
  }
  family("tarnvik_task_last_outcome", "gauge",
         "The task's last outcome: 0 success, 1 failed, 2 stopped, 3 nothing to send.");
  for (const auto& t : s.tasks) sample("tarnvik_task_last_outcome", "task=\"" + LabelValue(t.name) + "\"", t.lastResult);
  family("tarnvik_task_bytes_total", "counter", "Bytes the task moved since the start.");
  for (const auto& t : s.tasks) sample("tarnvik_task_bytes_total", "task=\"" + LabelValue(t.name) + "\"", t.bytes);
  family("tarnvik_task_runs_total", "counter", "The task's runs since the start, by outcome.");
  for (const auto& t : s.tasks) {
    for (TaskResult r : kResults) {
      // An outcome that has not happened yet is written as 0, so its series exists from the task's
      // first appearance.
      const auto found = t.runs.find(TaskResultWord(r));
      sample("tarnvik_task_runs_total",
             "task=\"" + LabelValue(t.name) + "\",outcome=\"" + TaskResultWord(r) + "\"",
             found == t.runs.end() ? 0 : found->second);
    }
  }
  return out;
}

std::string JsonText(const AgentStatus& s) {
  std::string out = "{\"version\":" + JsonString(s.version) + ",\"up_since\":" + std::to_string(s.upSince) +
                    ",\"last_dial\":" + std::to_string(s.lastDial) +
                    ",\"last_dial_time\":" + std::to_string(s.lastDialTime) + ",\"tasks\":[";
  for (std::size_t i = 0; i < s.tasks.size(); ++i) {
    const TaskStatus& t = s.tasks[i];
    out += (i == 0 ? "" : ",");
    // A task that has started but not yet finished has lastResult -1, which becomes null here; the
    // Prometheus text shows the -1 itself.
    out += "{\"name\":" + JsonString(t.name) + ",\"last_run\":" + std::to_string(t.lastRun) +
           ",\"last_success\":" + std::to_string(t.lastSuccess) + ",\"last_transfer\":" +
           std::to_string(t.lastTransfer) + ",\"last_outcome\":" +
           (t.lastResult < 0 ? std::string("null") : JsonString(TaskResultWord(static_cast<TaskResult>(t.lastResult)))) +
           ",\"bytes\":" + std::to_string(t.bytes) + ",\"runs\":{";
    bool first = true;
    for (TaskResult r : kResults) {
      const auto found = t.runs.find(TaskResultWord(r));
      out += (first ? "" : ",") + JsonString(TaskResultWord(r)) + ":" +
             std::to_string(found == t.runs.end() ? 0 : found->second);
      first = false;
    }
    out += "}}";
  }
  return out + "]}\n";
}

// "a/agent.prom" gives "a/agent.json" and "status.txt" gives "status.txt.json". The result always
// differs from promPath, so the two files cannot overwrite each other.
std::string JsonPathFor(const std::string& promPath) {
  const std::string ext = ".prom";
  if (promPath.size() > ext.size() && promPath.compare(promPath.size() - ext.size(), ext.size(), ext) == 0) {
    return promPath.substr(0, promPath.size() - ext.size()) + ".json";
  }
  return promPath + ".json";
}

FleetStatus::FleetStatus(std::string path, std::string version, std::function<std::int64_t()> unixNow)
    : path_(std::move(path)), unixNow_(std::move(unixNow)) {
  status_.version = std::move(version);
  // Called through the member, since the parameter has been moved from by now.
  status_.upSince = unixNow_();
}

// Finds the task's entry or appends one, so tasks keep the order they were first seen in and two
// tasks of one name share their figures. The reference holds only until the next new name, as
// push_back may move the entries.
TaskStatus& FleetStatus::Task(const std::string& name) {
  for (auto& t : status_.tasks) {
    if (t.name == name) return t;
  }
  status_.tasks.push_back({});
  status_.tasks.back().name = name;
  return status_.tasks.back();
}

void FleetStatus::TaskStarted(const std::string& name) {
  Task(name).lastRun = unixNow_();
  currentBytes_ = 0;
}

void FleetStatus::TaskProgress(std::int64_t doneBytes) {
  // Keeps the highest figure reported: 100, 300, 200 leaves 300.
  if (doneBytes > currentBytes_) currentBytes_ = doneBytes;
}

void FleetStatus::TaskFinished(const std::string& name, TaskResult result) {
  TaskStatus& t = Task(name);
  const std::int64_t now = unixNow_();
  // A task can finish without a reported start; its end then stands in for the time it ran.
  if (t.lastRun == 0) t.lastRun = now;
  t.lastResult = static_cast<int>(result);
  ++t.runs[TaskResultWord(result)];
  // Only a success books bytes: after progress up to 300 it adds 300, while a failed or stopped
  // run drops them. A success that moved nothing leaves lastTransfer as it was.
  if (result == TaskResult::Success) {
    t.lastSuccess = now;
    t.bytes += currentBytes_;
    if (currentBytes_ > 0) t.lastTransfer = now;
  }
  currentBytes_ = 0;
}

void FleetStatus::DialFinished(bool connected) {
  status_.lastDial = connected ? 1 : 0;
  status_.lastDialTime = unixNow_();
}

bool FleetStatus::Write() const {
  // Readable by the collector, which runs as another user.
  const bool prom = WriteFileAtomically(path_, PrometheusText(status_), 0644);
  // Written before the results are combined, so a failure of the first file does not keep the
  // second from being refreshed.
  const bool json = WriteFileAtomically(JsonPathFor(path_), JsonText(status_), 0644);
  return prom && json;
}

}  // namespace tarnvik
