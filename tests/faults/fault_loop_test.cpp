// Every reply of an executor's dialogue fails once, in turn: for each N the N-th reply the
// server gives is refused, lost with a cut connection, or never comes. Whatever N is, the
// runs that follow must leave the file whole exactly once at the target, the source kept or
// removed as Copy says, and no temporary name on either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run/archive_pack.h"
#include "run/download_ftp.h"
#include "run/reports.h"
#include "run/upload_ftp.h"
#include "support/ftp_task.h"
#include "support/process.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

using test::NamesIn;
using test::ReadFile;
using test::RecordingTarget;
using test::TempDir;
using Names = std::vector<std::string>;

enum class Dialogue { Upload, PackedUpload, Download };

struct FaultCase {
  Dialogue dialogue;
  int copy;
  std::string how;  // refuse, cut or silent, as the fixture server's --fail-how takes it
};

std::string DialogueName(Dialogue d) {
  switch (d) {
    case Dialogue::Upload: return "Upload";
    case Dialogue::PackedUpload: return "PackedUpload";
    case Dialogue::Download: return "Download";
  }
  return "?";
}

std::string CaseName(const FaultCase& c) {
  return DialogueName(c.dialogue) + (c.copy ? "Copy" : "Move") + "_" + c.how;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << CaseName(c); }

// Faults the engine does not survive yet, being fixed at the same time: a case and the
// command whose reply failed. A listed fault that leaves flaws is reported, not failed;
// emptying the list makes every one of them count.
struct Waiting {
  std::string testCase, command;
};
const std::vector<Waiting> kWaitingForEngineFixes = {
};

bool IsWaiting(const std::string& testCase, const std::string& command) {
  return std::any_of(kWaitingForEngineFixes.begin(), kWaitingForEngineFixes.end(),
                     [&](const Waiting& w) { return w.testCase == testCase && w.command == command; });
}

// The fault-taking pyftpdlib of tests/support/ftp_server.py with one fault armed: its N-th
// reply fails once. Its log says whether the dialogue was long enough to reach N.
class FaultyServer {
 public:
  FaultyServer(int failReply, const std::string& how) {
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
      port_ = test::FreePort();
      ok_ = process_.Start({"/usr/bin/python3", std::string(TARNVIK_SOURCE_DIR) + "/tests/support/ftp_server.py",
                            std::to_string(port_), root_.path(), "--fail-reply", std::to_string(failReply),
                            "--fail-how", how, "--fault-log", state_ / "faults.log"}) &&
            process_.WaitUntilListening(port_, 10000);
    }
  }
  bool ok() const { return ok_; }
  test::FtpSite site() const { return {std::to_string(port_), "tester", "secret", "/", root_.path()}; }
  // The fault's log line (N, how, the command whose reply failed, the reply), or empty
  // while it has not fired.
  std::string fired() const {
    const std::string path = state_ / "faults.log";
    return test::Exists(path) ? ReadFile(path) : std::string{};
  }
  static std::string CommandOf(const std::string& fault) {
    const std::size_t from = fault.find(' ', fault.find(' ') + 1) + 1;
    return fault.substr(from, fault.find_first_of(" \n", from) - from);
  }

 private:
  TempDir root_;
  TempDir state_;  // outside the served folder, so the log never shows in a listing
  test::BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

// Short waits keep a silent server from costing more than a moment per run.
constexpr NetLimits kFaultLimits{300, 300, 300};
// More replies than any of these dialogues has; the loop ends at the first N that is not reached.
constexpr int kMaxReplies = 80;
// The faulted run and the runs that repair what it left.
constexpr int kRuns = 4;
constexpr std::size_t kFileSize = 3 * 64 * 1024 + 321;

class FaultLoop : public ::testing::TestWithParam<FaultCase> {
 protected:
  int RunOnce(const test::FtpSite& site, const TempDir& local) {
    const FaultCase& c = GetParam();
    const test::TaskFlags flags{.copy = c.copy, .passive = 1, .compression = c.dialogue == Dialogue::PackedUpload};
    RunContext context{target.window(), &stop, kFaultLimits, LocalNow};
    const int port = std::stoi(site.port);
    if (c.dialogue == Dialogue::Download) {
      return Arrived(DownloadFtp(
                 test::RequestFor(site.Url("in.bin"), test::LocalUrl(local / "out.bin"), flags, port), context))
                 ? 1
                 : 0;
    }
    return Arrived(UploadFtp(test::RequestFor(test::LocalUrl(local / "in.bin"), site.Url("out.bin"), flags, port),
                             context))
               ? 1
               : 0;
  }

  static std::string TargetName() { return GetParam().dialogue == Dialogue::PackedUpload ? "out.bin.zip" : "out.bin"; }

  // What is wrong with the two folders once the transfer is over; empty when nothing is.
  std::string Flaws(const test::FtpSite& site, const TempDir& local, const std::string& data) {
    const FaultCase& c = GetParam();
    const bool download = c.dialogue == Dialogue::Download;
    const std::string source = download ? site.local : local.path();
    const std::string targetFolder = download ? local.path() : site.local;
    const std::string targetName = TargetName();
    std::string flaws;
    if (NamesIn(targetFolder) != Names{targetName}) {
      flaws += "target folder holds " + ::testing::PrintToString(NamesIn(targetFolder)) + "; ";
    } else if (c.dialogue == Dialogue::PackedUpload) {
      TempDir unpacked;
      RecordingTarget quiet;
      if (!UnpackArchive(quiet.window(), targetFolder + targetName, unpacked.path(), false) ||
          NamesIn(unpacked.path()) != Names{"in.bin"} || ReadFile(unpacked / "in.bin") != data) {
        flaws += "the archive does not hold the file whole; ";
      }
    } else if (ReadFile(targetFolder + targetName) != data) {
      flaws += "the target is not the file whole; ";
    }
    const Names sourceNames = NamesIn(source);
    if (sourceNames != (c.copy ? Names{"in.bin"} : Names{})) {
      flaws += "source folder holds " + ::testing::PrintToString(sourceNames) + "; ";
    } else if (c.copy && ReadFile(source + "in.bin") != data) {
      flaws += "the kept source changed; ";
    }
    return flaws;
  }

  // The error reports of the runs, one a line, readable in a failure message.
  std::string Errors(std::size_t from = 0) const {
    std::string out;
    const auto& messages = target.messages();
    for (std::size_t i = from; i < messages.size(); ++i) {
      const auto& m = messages[i];
      if ((m.msg == WM_LOG_TEXT && m.lparam != LOG_INFORMATION) || m.msg == WM_LOG_TEXT_DETAIL) {
        out += "\n  " + m.text;
      }
    }
    return out;
  }

  RecordingTarget target;
  StopFlag stop{0};
};

TEST_P(FaultLoop, EveryFailedReplyIsRepairedByTheFollowingRuns) {
  const std::string name = CaseName(GetParam());
  int reached = 0;
  for (int n = 1; n <= kMaxReplies; ++n) {
    FaultyServer server(n, GetParam().how);
    ASSERT_TRUE(server.ok());
    const test::FtpSite site = server.site();
    TempDir local;
    const std::string data = test::PatternBytes(kFileSize, static_cast<unsigned>(n));
    test::WriteFile(GetParam().dialogue == Dialogue::Download ? site.OnDisk("in.bin") : local / "in.bin", data);
    target.clear();

    const int first = RunOnce(site, local);
    const std::string fault = server.fired();
    if (fault.empty()) {
      // The dialogue ended before its N-th reply: a clean run, and the loop is through.
      EXPECT_EQ(first, 1) << Errors();
      EXPECT_EQ(Flaws(site, local, data), "");
      break;
    }
    reached = n;
    std::string flaws = Flaws(site, local, data);
    int last = first;
    std::size_t lastFrom = 0;  // where the last run's reports begin
    for (int run = 1; run < kRuns && !flaws.empty(); ++run) {
      lastFrom = target.messages().size();
      last = RunOnce(site, local);
      flaws = Flaws(site, local, data);
    }
    // The run that made the transfer whole says so, unless a second pass for a source that
    // Copy kept met the target the first one had just made, as the step list has it.
    const bool secondPassMetTarget = GetParam().copy && Errors(lastFrom) == "\n  Файл /" + TargetName() + " уже существует";
    if (lastFrom > 0 && flaws.empty() && last != 1 && !secondPassMetTarget) {
      flaws = "the run that repaired it reported a failure; ";
    }
    if (!flaws.empty() && IsWaiting(name, FaultyServer::CommandOf(fault))) {
      std::cout << "waits for the engine fixes: " << name << ", fault " << fault;
      continue;
    }
    EXPECT_EQ(flaws, "") << "fault at reply " << fault << "local " << ::testing::PrintToString(NamesIn(local.path()))
                         << ", server " << ::testing::PrintToString(NamesIn(site.local)) << "\nreports:" << Errors();
  }
  RecordProperty("replies", reached);
  EXPECT_GT(reached, 5) << "the fault never fired: the fixture server takes no fault";
  EXPECT_LT(reached, kMaxReplies) << "the dialogue never ended";
}

std::vector<FaultCase> AllCases() {
  std::vector<FaultCase> out;
  for (const Dialogue d : {Dialogue::Upload, Dialogue::PackedUpload, Dialogue::Download}) {
    for (const int copy : {0, 1}) {
      for (const char* how : {"refuse", "cut", "silent"}) out.push_back({d, copy, how});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Replies, FaultLoop, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tarnvik
