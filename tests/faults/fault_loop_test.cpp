// Every reply of an executor's dialogue fails once, in turn: for each N the N-th reply the
// server gives is refused, lost with a cut connection, or never comes. Whatever N is, the
// runs that follow must leave the file whole exactly once at the target, the source kept or
// removed as Copy says, and no temporary name on either side. A mail may arrive twice only
// where SMTP leaves no choice (the server took the message and its answer never came), and
// then as the same message.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run/archive_pack.h"
#include "run/download_ftp.h"
#include "run/download_http.h"
#include "run/reports.h"
#include "run/send_email.h"
#include "run/upload_ftp.h"
#include "support/ftp_task.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/recording_target.h"
#include "support/smtp_server.h"
#include "support/ssh_server.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

using test::NamesIn;
using test::ReadFile;
using test::RecordingTarget;
using test::TempDir;
using Names = std::vector<std::string>;

enum class Dialogue { Upload, PackedUpload, Download, HttpDownload, Mail, PackedMail, SftpUpload, SftpDownload };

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
    case Dialogue::HttpDownload: return "HttpDownload";
    case Dialogue::Mail: return "Mail";
    case Dialogue::PackedMail: return "PackedMail";
    case Dialogue::SftpUpload: return "SftpUpload";
    case Dialogue::SftpDownload: return "SftpDownload";
  }
  return "?";
}

bool Ftp(Dialogue d) { return d == Dialogue::Upload || d == Dialogue::PackedUpload || d == Dialogue::Download; }
bool Sftp(Dialogue d) { return d == Dialogue::SftpUpload || d == Dialogue::SftpDownload; }
bool Mail(Dialogue d) { return d == Dialogue::Mail || d == Dialogue::PackedMail; }
bool Packed(Dialogue d) { return d == Dialogue::PackedUpload || d == Dialogue::PackedMail; }
// Where the task takes its file from: a server (whose folder is on disk here) or the local folder.
bool FromServer(Dialogue d) {
  return d == Dialogue::Download || d == Dialogue::HttpDownload || d == Dialogue::SftpDownload;
}

std::string CaseName(const FaultCase& c) {
  // An HTTP server's file always stays: Copy does not apply.
  const std::string copy = c.dialogue == Dialogue::HttpDownload ? "" : c.copy ? "Copy" : "Move";
  return DialogueName(c.dialogue) + copy + "_" + c.how;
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

// A fixture server with one fault armed: its N-th reply fails once. Its log says whether the
// dialogue was long enough to reach N.
class FaultyPeer {
 public:
  virtual ~FaultyPeer() = default;
  virtual bool ok() const = 0;
  // The fault's log line (N, how, the command whose reply failed, the reply), or empty
  // while it has not fired.
  virtual std::string fired() const = 0;
  // Where the server side of the transfer lies on disk, with a trailing '/' (FTP and HTTP).
  virtual std::string folder() const { return {}; }

  static std::string CommandOf(const std::string& fault) {
    const std::size_t from = fault.find(' ', fault.find(' ') + 1) + 1;
    return fault.substr(from, fault.find_first_of(" \n", from) - from);
  }
};

// The fault-taking pyftpdlib of tests/support/ftp_server.py.
class FaultyFtp : public FaultyPeer {
 public:
  FaultyFtp(int failReply, const std::string& how) {
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
      port_ = test::FreePort();
      ok_ = process_.Start({"/usr/bin/python3", std::string(TARNVIK_SOURCE_DIR) + "/tests/support/ftp_server.py",
                            std::to_string(port_), root_.path(), "--fail-reply", std::to_string(failReply),
                            "--fail-how", how, "--fault-log", state_ / "faults.log"}) &&
            process_.WaitUntilListening(port_, 10000);
    }
  }
  bool ok() const override { return ok_; }
  test::FtpSite site() const { return {std::to_string(port_), "tester", "secret", "/", root_.path()}; }
  std::string fired() const override {
    const std::string path = state_ / "faults.log";
    return test::Exists(path) ? ReadFile(path) : std::string{};
  }
  std::string folder() const override { return root_.path(); }

 private:
  TempDir root_;
  TempDir state_;  // outside the served folder, so the log never shows in a listing
  test::BackgroundProcess process_;
  int port_ = 0;
  bool ok_ = false;
};

class FaultyHttp : public FaultyPeer {
 public:
  FaultyHttp(int failReply, const std::string& how) : server({failReply, how}) {}
  bool ok() const override { return server.ok(); }
  std::string fired() const override { return server.Fired(); }
  std::string folder() const override { return server.root(); }
  test::PyHttpServer server;
};

class FaultySmtp : public FaultyPeer {
 public:
  FaultySmtp(int failReply, const std::string& how) : server({.raw = false, .failReply = failReply, .failHow = how}) {}
  bool ok() const override { return server.ok(); }
  std::string fired() const override { return server.Fired(); }
  test::SmtpServer server;
};

// OpenSSH's server whose SFTP requests go through the fault-taking relay of
// tests/support/sftp_relay.py (for SFTP a request and its reply are one turn); it knows the
// agent's key, and the agent's known_hosts (in sshFolder) knows it.
class FaultySftp : public FaultyPeer {
 public:
  FaultySftp(int failRequest, const std::string& how, const std::string& sshFolder) : server(false, {failRequest, how}) {
    if (!server.ok()) return;
    server.Authorize(sshFolder + "id_ed25519.pub");
    test::WriteFile(sshFolder + "known_hosts", server.KnownHostsLine());
  }
  bool ok() const override { return server.ok(); }
  std::string fired() const override { return server.Fired(); }
  std::string folder() const override { return remote.path(); }
  UrlParts Url(const std::string& name) const {
    UrlParts p;
    EXPECT_TRUE(CrackTaskUrl("sftp://127.0.0.1" + remote.path() + name, p));
    const passwd* self = ::getpwuid(::getuid());
    p.user = self != nullptr ? self->pw_name : "root";
    return p;
  }
  test::SshServer server;
  TempDir remote;
};

std::unique_ptr<FaultyPeer> StartPeer(Dialogue d, int failReply, const std::string& how, const std::string& sshFolder) {
  if (Ftp(d)) return std::make_unique<FaultyFtp>(failReply, how);
  if (Sftp(d)) return std::make_unique<FaultySftp>(failReply, how, sshFolder);
  if (d == Dialogue::HttpDownload) return std::make_unique<FaultyHttp>(failReply, how);
  return std::make_unique<FaultySmtp>(failReply, how);
}

// Short waits keep a silent server from costing more than a moment per run.
constexpr NetLimits kFaultLimits{300, 300, 300};
// An SSH session's key exchange, login and the relay's start take longer than that on their
// own, the more so in a loaded suite.
constexpr NetLimits kSftpFaultLimits{4000, 4000, 4000};
// More replies than any of these dialogues has; the loop ends at the first N that is not reached.
constexpr int kMaxReplies = 80;
// The faulted run and the runs that repair what it left.
constexpr int kRuns = 4;
constexpr std::size_t kFileSize = 3 * 64 * 1024 + 321;

class FaultLoop : public ::testing::TestWithParam<FaultCase> {
 protected:
  static Dialogue D() { return GetParam().dialogue; }

  // SFTP's keys and known hosts live in a config folder of the test's own.
  void SetUp() override {
    if (!Sftp(D())) return;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    if (hadConfig_) oldConfig_ = old;
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    std::filesystem::create_directories(SshFolder());
    ASSERT_TRUE(test::MakeKeyPair(SshFolder() + "id_ed25519"));
  }
  void TearDown() override {
    if (!Sftp(D())) return;
    if (hadConfig_) {
      ::setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string SshFolder() const { return config_ / "tarnvik/ssh/"; }

  int RunOnce(const FaultyPeer& peer, const TempDir& local) {
    const FaultCase& c = GetParam();
    const test::TaskFlags flags{.copy = c.copy, .passive = 1, .compression = Packed(c.dialogue)};
    RunContext context{target.window(), &stop, Sftp(c.dialogue) ? kSftpFaultLimits : kFaultLimits, LocalNow};
    Outcome outcome = Outcome::Failed;
    if (Ftp(c.dialogue)) {
      const test::FtpSite site = static_cast<const FaultyFtp&>(peer).site();
      const int port = std::stoi(site.port);
      outcome = c.dialogue == Dialogue::Download
                    ? DownloadFtp(test::RequestFor(site.Url("in.bin"), test::LocalUrl(local / "out.bin"), flags, port),
                                  context)
                    : UploadFtp(test::RequestFor(test::LocalUrl(local / "in.bin"), site.Url("out.bin"), flags, port),
                                context);
    } else if (Sftp(c.dialogue)) {
      const auto& sftp = static_cast<const FaultySftp&>(peer);
      const int port = sftp.server.port();
      outcome = c.dialogue == Dialogue::SftpDownload
                    ? DownloadSftp(test::RequestFor(sftp.Url("in.bin"), test::LocalUrl(local / "out.bin"), flags, port),
                                   context)
                    : UploadSftp(test::RequestFor(test::LocalUrl(local / "in.bin"), sftp.Url("out.bin"), flags, port),
                                 context);
    } else if (c.dialogue == Dialogue::HttpDownload) {
      // Through a redirect, so that a redirect's reply fails too.
      UrlParts from;
      EXPECT_TRUE(CrackTaskUrl(static_cast<const FaultyHttp&>(peer).server.Url("/chain/1/in.bin"), from));
      outcome = DownloadHttp(test::RequestFor(from, test::LocalUrl(local / "out.bin"), flags), context);
    } else {
      TransferRequest r = test::RequestFor(test::LocalUrl(local / "in.bin"), {}, flags,
                                           static_cast<const FaultySmtp&>(peer).server.port());
      r.smtpServer = "127.0.0.1";
      r.login = "tester";
      r.password = "secret";
      r.email = "agent@tarnvik.test";
      r.emailRcpt = kRecipients;
      outcome = SendFileByEmail(r, context);
    }
    return Arrived(outcome) ? 1 : 0;
  }

  static constexpr const char* kRecipients = "a@x.test; b@y.test";

  static std::string TargetName() { return Packed(D()) ? "out.bin.zip" : "out.bin"; }

  // Whether an archive holds the one file in.bin with these bytes.
  static bool HoldsWhole(const std::string& archive, const std::string& data) {
    TempDir unpacked;
    RecordingTarget quiet;
    return UnpackArchive(quiet.window(), archive, unpacked.path(), false) && NamesIn(unpacked.path()) == Names{"in.bin"} &&
           ReadFile(unpacked / "in.bin") == data;
  }

  // What is wrong with the two sides once the transfer is over; empty when nothing is.
  // fault is the fault's log line.
  std::string Flaws(const FaultyPeer& peer, const TempDir& local, const std::string& data, const std::string& fault) {
    const FaultCase& c = GetParam();
    const std::string source = FromServer(c.dialogue) ? peer.folder() : local.path();
    std::string flaws = Mail(c.dialogue) ? MailFlaws(static_cast<const FaultySmtp&>(peer).server, data, fault)
                                         : FileFlaws(FromServer(c.dialogue) ? local.path() : peer.folder(), data);
    // An HTTP server's file is never the task's to remove.
    const bool kept = c.copy || c.dialogue == Dialogue::HttpDownload;
    const Names sourceNames = NamesIn(source);
    if (sourceNames != (kept ? Names{"in.bin"} : Names{})) {
      flaws += "source folder holds " + ::testing::PrintToString(sourceNames) + "; ";
    } else if (kept && ReadFile(source + "in.bin") != data) {
      flaws += "the kept source changed; ";
    }
    return flaws;
  }

  static std::string FileFlaws(const std::string& targetFolder, const std::string& data) {
    const std::string targetName = TargetName();
    if (NamesIn(targetFolder) != Names{targetName}) {
      return "target folder holds " + ::testing::PrintToString(NamesIn(targetFolder)) + "; ";
    }
    if (Packed(D())) return HoldsWhole(targetFolder + targetName, data) ? "" : "the archive does not hold the file whole; ";
    return ReadFile(targetFolder + targetName) == data ? "" : "the target is not the file whole; ";
  }

  // Every message the server took must be the file whole, to both recipients, under one
  // Message-ID; a second one only after the server took the message and its answer was lost.
  static std::string MailFlaws(const test::SmtpServer& server, const std::string& data, const std::string& fault) {
    const int count = server.Count();
    if (count == 0) return "no message arrived; ";
    const auto field = [&](int n, const std::string& kind) {
      return test::Exists(server.Saved(n, kind)) ? ReadFile(server.Saved(n, kind)) : std::string("<none>");
    };
    std::string flaws;
    for (int n = 1; n <= count; ++n) {
      const std::string name = Packed(D()) ? "in.bin.zip" : "in.bin";
      if (field(n, "name") != name || field(n, "subject") != name) flaws += "message " + std::to_string(n) + " is named " + field(n, "name") + "; ";
      if (field(n, "rcpts") != "a@x.test\nb@y.test") flaws += "message " + std::to_string(n) + " went to " + field(n, "rcpts") + "; ";
      const bool whole = Packed(D()) ? HoldsWhole(server.Saved(n, "att"), data) : field(n, "att") == data;
      if (!whole) flaws += "message " + std::to_string(n) + " does not hold the file whole; ";
      if (field(n, "messageid") != field(1, "messageid") || field(1, "messageid").size() < 5) {
        flaws += "message " + std::to_string(n) + " is not the same message (" + field(n, "messageid") + "); ";
      }
    }
    // The server took the message and its answer was lost: SMTP has no way to tell the
    // sender, which must send it again.
    const bool answerLost = FaultyPeer::CommandOf(fault) == "." && GetParam().how != "refuse";
    if (count > (answerLost ? 2 : 1)) flaws += "the message arrived " + std::to_string(count) + " times; ";
    return flaws;
  }

  // The error reports of the runs, one a line, readable in a failure message.
  std::string Errors(std::size_t from = 0) const {
    std::string out;
    const auto& messages = target.messages();
    for (std::size_t i = from; i < messages.size(); ++i) {
      const auto& m = messages[i];
      if ((m.msg == WM_LOG_TEXT && LogText::From(m).error) || m.msg == WM_LOG_TEXT_DETAIL) {
        out += "\n  " + m.text;
        if (!m.detail.empty()) out += "\n    " + m.detail;
      }
    }
    return out;
  }

  RecordingTarget target;
  StopFlag stop{0};

 private:
  TempDir config_;
  std::string oldConfig_;
  bool hadConfig_ = false;
};

TEST_P(FaultLoop, EveryFailedReplyIsRepairedByTheFollowingRuns) {
  const std::string name = CaseName(GetParam());
  int reached = 0;
  for (int n = 1; n <= kMaxReplies; ++n) {
    const std::unique_ptr<FaultyPeer> peer = StartPeer(D(), n, GetParam().how, SshFolder());
    ASSERT_TRUE(peer->ok());
    TempDir local;
    const std::string data = test::PatternBytes(kFileSize, static_cast<unsigned>(n));
    test::WriteFile(FromServer(D()) ? peer->folder() + "in.bin" : local / "in.bin", data);
    target.clear();

    const int first = RunOnce(*peer, local);
    const std::string fault = peer->fired();
    if (fault.empty()) {
      // The dialogue ended before its N-th reply: a clean run, and the loop is through.
      EXPECT_EQ(first, 1) << Errors();
      EXPECT_EQ(Flaws(*peer, local, data, fault), "");
      break;
    }
    reached = n;
    std::string flaws = Flaws(*peer, local, data, fault);
    int last = first;
    std::size_t lastFrom = 0;  // where the last run's reports begin
    for (int run = 1; run < kRuns && !flaws.empty(); ++run) {
      lastFrom = target.messages().size();
      last = RunOnce(*peer, local);
      flaws = Flaws(*peer, local, data, fault);
    }
    // The run that made the transfer whole says so, unless a second pass for a source that
    // Copy kept met the target the first one had just made, as the step list has it.
    const std::string lastErrors = Errors(lastFrom);
    const std::string metTarget = "/" + TargetName() + " уже существует";
    const bool secondPassMetTarget = GetParam().copy && lastErrors.rfind("\n  Файл /", 0) == 0 &&
                                     lastErrors.find('\n', 1) == std::string::npos && lastErrors.size() > metTarget.size() &&
                                     lastErrors.compare(lastErrors.size() - metTarget.size(), metTarget.size(), metTarget) == 0;
    if (lastFrom > 0 && flaws.empty() && last != 1 && !secondPassMetTarget) {
      flaws = "the run that repaired it reported a failure; ";
    }
    if (!flaws.empty() && IsWaiting(name, FaultyPeer::CommandOf(fault))) {
      std::cout << "waits for the engine fixes: " << name << ", fault " << fault;
      continue;
    }
    const std::string serverSide = peer->folder().empty() ? "" : ::testing::PrintToString(NamesIn(peer->folder()));
    EXPECT_EQ(flaws, "") << "fault at reply " << fault << "local " << ::testing::PrintToString(NamesIn(local.path()))
                         << ", server " << serverSide << "\nreports:" << Errors();
  }
  RecordProperty("replies", reached);
  // An HTTP refusal can only meet the heads: the redirect's and the file's.
  const int fewest = D() == Dialogue::HttpDownload && GetParam().how == "refuse" ? 1 : 5;
  EXPECT_GT(reached, fewest) << "the fault never fired: the fixture server takes no fault";
  EXPECT_LT(reached, kMaxReplies) << "the dialogue never ended";
}

std::vector<FaultCase> AllCases() {
  std::vector<FaultCase> out;
  for (const Dialogue d : {Dialogue::Upload, Dialogue::PackedUpload, Dialogue::Download, Dialogue::HttpDownload,
                           Dialogue::Mail, Dialogue::PackedMail, Dialogue::SftpUpload, Dialogue::SftpDownload}) {
    for (const int copy : {0, 1}) {
      if (d == Dialogue::HttpDownload && copy == 0) continue;
      for (const char* how : {"refuse", "cut", "silent"}) {
        // A silent SSH server costs a whole limit for every request: Move alone is enough.
        if (Sftp(d) && copy == 1 && std::string(how) == "silent") continue;
        out.push_back({d, copy, how});
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Replies, FaultLoop, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tarnvik
