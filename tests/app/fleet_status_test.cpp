/*
 * Drives FleetStatus through a few task reports on a clock the test sets, then reads the
 * AgentStatus it gathered. A second test renders a hand-made AgentStatus as Prometheus text and as
 * JSON, without writing a status file.
 */
#include "app/fleet_status.h"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(FleetStatus, TimesBytesAndOutcomesPerTask) {
  std::int64_t now = 1000;
  FleetStatus status("unused.prom", "1.2.3.4", [&now] { return now; });
  status.TaskStarted("A");
  status.TaskProgress(400);
  status.TaskProgress(100);  // reports come in order; the most reported is what moved
  now = 1010;
  status.TaskFinished("A", TaskResult::Success);
  now = 2000;
  status.TaskStarted("A");
  // A run with nothing to send moves lastRun to 2000 but leaves the success and transfer times at
  // 1010.
  status.TaskFinished("A", TaskResult::NothingToSend);
  status.TaskFinished("Never started", TaskResult::Stopped);
  status.DialFinished(false);
  const AgentStatus& s = status.Status();
  ASSERT_EQ(s.tasks.size(), 2u);
  const TaskStatus& a = s.tasks[0];
  EXPECT_EQ(a.lastRun, 2000);
  EXPECT_EQ(a.lastSuccess, 1010);
  EXPECT_EQ(a.lastTransfer, 1010);
  EXPECT_EQ(a.bytes, 400);
  EXPECT_EQ(a.lastResult, static_cast<int>(TaskResult::NothingToSend));
  EXPECT_EQ(a.runs.at("success"), 1);
  EXPECT_EQ(a.runs.at("nothing_to_send"), 1);
  EXPECT_EQ(s.tasks[1].lastRun, 2000) << "a task stopped before it began still ran";
  EXPECT_EQ(s.lastDial, 0);
  EXPECT_EQ(s.upSince, 1000);
}

TEST(FleetStatus, NamesFromOutsideAreEscapedInBothFormats) {
  AgentStatus s;
  s.version = "1.0.0.0";
  TaskStatus t;
  t.name = "a\"b\\c\nd";
  s.tasks.push_back(t);
  const std::string prom = PrometheusText(s);
  EXPECT_NE(prom.find("tarnvik_task_bytes_total{task=\"a\\\"b\\\\c\\nd\"} 0\n"), std::string::npos) << prom;
  const std::string json = JsonText(s);
  EXPECT_NE(json.find("\"name\":\"a\\\"b\\\\c\\u000ad\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"last_outcome\":null"), std::string::npos) << json;
  EXPECT_EQ(JsonPathFor("/var/lib/node/tarnvik.prom"), "/var/lib/node/tarnvik.json");
  EXPECT_EQ(JsonPathFor("status"), "status.json");
}

}  // namespace
}  // namespace tarnvik
