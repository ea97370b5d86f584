// The status file a monitoring system reads: after a run it holds every task's outcome in
// the Prometheus text format, as a Prometheus parser reads it, and the same as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/agent_home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

std::string LocalTask(const std::string& name, const std::string& from, const std::string& to) {
  return "Type = 1\r\nName = \"" + name + "\"\r\nFrom = \"" + from + "\"\r\nTo = \"" + to +
         "\"\r\nRewrite = 1\r\nCopy = 0\r\nMask = 0\r\n-\r\n";
}

// Every sample as "name{labels} value" lines, as the Python client's parser reads the file;
// the parser refuses a file that is not valid text format.
const char* const kParse = R"(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
text = open(sys.argv[1]).read()
for family in text_string_to_metric_families(text):
    for s in family.samples:
        labels = ",".join("%s=%s" % kv for kv in sorted(s.labels.items()))
        print("%s{%s} %d" % (s.name, labels, int(s.value)))
data = json.load(open(sys.argv[2]))
print("json tasks=%d" % len(data["tasks"]))
for t in data["tasks"]:
    print("json %s %s %d" % (t["name"], t["last_outcome"], t["bytes"]))
)";

// The path comes from the command line or from the setting StatusFile, in Init.txt or in the
// registry; the command line wins over the setting.
TEST(StatusFile, ARunLeavesEveryTaskOutcomeForTheCollector) {
  enum class Given { Option, InitFile, Registry, OptionOverSetting };
  for (const Given given : {Given::Option, Given::InitFile, Given::Registry, Given::OptionOverSetting}) {
    SCOPED_TRACE(static_cast<int>(given));
    test::TempDir home, config;
    std::filesystem::create_directories(home / "outbox");
    test::WriteFile(home / "outbox/a.csv", "0123456789");
    const std::string prom = config / "tarnvik.prom", other = config / "setting.prom";
    const std::string setting = given == Given::OptionOverSetting ? other : prom;
    const std::string tasks = "[Tasks]\r\n" + LocalTask("Sent file", "outbox/a.csv", home / "a.csv") +
                              LocalTask("Empty", "outbox/b.csv", home / "b.csv") +
                              LocalTask("Broken", "gone/c.csv", home / "c.csv");
    if (given == Given::Registry) {
      // No [Options] in Init.txt: the settings come from the registry.
      std::filesystem::create_directories(config / "tarnvik/registry");
      test::WriteFile(config / "tarnvik/registry/HKCU.reg",
                      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrelle\\Tarnvik\\Version 1.0]\r\n"
                      "\"StatusFile\"=\"" + setting + "\"\r\n");
      test::WriteFile(home / "Init.txt", tasks);
    } else if (given == Given::Option) {
      test::WriteFile(home / "Init.txt", test::InitOptions(0) + tasks);
    } else {
      test::WriteFile(home / "Init.txt", test::InitOptions(0) + "StatusFile = \"" + setting + "\"\r\n" + tasks);
    }
    std::vector<std::string> command = {TARNVIK_BINARY, "--headless", "--once", "--home", home.path()};
    if (given == Given::Option || given == Given::OptionOverSetting) {
      command.insert(command.end(), {"--status-file", prom});
    }
    const auto r = test::RunProcess(command, test::AgentEnvironment(config), 60000);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(test::Exists(prom)) << r.out << r.err;
    EXPECT_FALSE(test::Exists(other)) << "the command line wins over the setting";
    test::WriteFile(config / "parse.py", kParse);
    const auto parsed =
        test::RunProcess({"/usr/bin/python3", config / "parse.py", prom, config / "tarnvik.json"}, {}, 30000);
    ASSERT_EQ(parsed.status, 0) << parsed.err << test::ReadFile(prom);
    const std::string& s = parsed.out;
    for (const char* line : {
             "tarnvik_task_last_outcome{task=Sent file} 0",
             "tarnvik_task_last_outcome{task=Empty} 3",
             "tarnvik_task_last_outcome{task=Broken} 1",
             "tarnvik_task_bytes_total{task=Sent file} 10",
             "tarnvik_task_runs_total{outcome=nothing_to_send,task=Empty} 1",
             "tarnvik_task_runs_total{outcome=failed,task=Empty} 0",
             "tarnvik_task_runs_total{outcome=failed,task=Broken} 1",
             "tarnvik_task_last_transfer_timestamp_seconds{task=Empty} 0",
             "tarnvik_build_info{version=1.0.0.0} 1",
             "tarnvik_last_dial_result{} -1",
             "json tasks=3",
             "json Empty nothing_to_send 0",
         }) {
      EXPECT_NE(s.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << s;
    }
    EXPECT_NE(s.find("tarnvik_task_last_success_timestamp_seconds{task=Sent file} 1"), std::string::npos) << s;
    EXPECT_NE(s.find("tarnvik_up_since_timestamp_seconds{} 1"), std::string::npos) << s;
  }
}

TEST(StatusFile, APathThatCannotBeWrittenIsRefusedAtTheStart) {
  for (const bool bySetting : {false, true}) {
    SCOPED_TRACE(bySetting ? "setting" : "option");
    test::TempDir home, config;
    const std::string bad = home / "no/such/x.prom";
    test::WriteFile(home / "Init.txt", test::InitOptions(0) + (bySetting ? "StatusFile = \"" + bad + "\"\r\n" : "") +
                                           "[Tasks]\r\n");
    std::vector<std::string> command = {TARNVIK_BINARY, "--headless", "--once", "--home", home.path()};
    if (!bySetting) command.insert(command.end(), {"--status-file", bad});
    const auto r = test::RunProcess(command, test::AgentEnvironment(config), 30000);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("status file " + bad), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tarnvik
