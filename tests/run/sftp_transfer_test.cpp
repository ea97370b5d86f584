// SFTP tasks and the SFTP client against OpenSSH's server on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/trust_host.h"
#include "net/sftp_client.h"
#include "run/download_ftp.h"
#include "run/reports.h"
#include "run/upload_ftp.h"
#include "support/ftp_task.h"
#include "support/slow_relay.h"
#include "support/ssh_server.h"

namespace tarnvik {
namespace {

using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

// The agent's SSH folder lives in a config folder of the test's own.
class SftpTest : public test::FtpTaskTest {
 protected:
  // GoogleTest builds the fixture anew for each test, so each one has its own server, port and
  // empty folders. Where the server cannot start, GTEST_SKIP returns from here at once and the
  // test body does not run.
  void SetUp() override {
    if (!server.ok()) GTEST_SKIP() << server.problem();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because setenv may invalidate the pointer that getenv gave.
    if (old != nullptr) oldConfig_ = old;
    // Kept apart from the text, since a variable set to an empty string is not the same as one
    // that is not set.
    hadConfig_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // Must follow setenv, which moves the SSH folder into the test's config folder. Keys and known
    // hosts are written there later, so the folder has to exist.
    std::filesystem::create_directories(SshFolder());
  }
  // The environment belongs to the whole process: later tests would otherwise look for their
  // config in a folder that is already deleted.
  void TearDown() override {
    if (hadConfig_) {
      ::setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  // The server known and the agent's key authorized: the set-up an operator makes.
  void Trust() {
    // Trust has two halves, the server's key known to the agent and the agent's key known to the
    // server. Tests about one half set it up by hand instead of calling this.
    WriteFile(KnownHostsPath(), server.KnownHostsLine());
    ASSERT_TRUE(test::MakeKeyPair(SshFolder() + "id_ed25519"));
    server.Authorize(SshFolder() + "id_ed25519.pub");
  }

  UrlParts Remote(const std::string& name) const {
    // The path is joined with no separator, so remote.path() has to end in one. EXPECT is used
    // because ASSERT cannot return from a function that gives a value.
    UrlParts p;
    EXPECT_TRUE(CrackTaskUrl("sftp://127.0.0.1" + remote.path() + name, p));
    p.user = "root";
    return p;
  }

  // Port 0 stands for the server's own port; a test with a relay in between passes the relay's
  // port.
  int Up(const std::string& localName, const std::string& remoteName, test::TaskFlags flags = {}, int port = 0) {
    outcome = UploadSftp(test::RequestFor(test::LocalUrl(dir / localName), Remote(remoteName), flags,
                                          port != 0 ? port : server.port()),
                         context);
    return Arrived(outcome) ? 1 : 0;
  }
  int Down(const std::string& remoteName, const std::string& localName, test::TaskFlags flags = {}, int port = 0) {
    outcome = DownloadSftp(test::RequestFor(Remote(remoteName), test::LocalUrl(dir / localName), flags,
                                            port != 0 ? port : server.port()),
                           context);
    return Arrived(outcome) ? 1 : 0;
  }

  // Goes past the task code straight to the client and returns its code, where 0 is success.
  // Without a password only keys can log in.
  int Connect(CSftpClient& client, const std::string& password = {}) {
    return client.Connect("127.0.0.1", true, "root", password, std::to_string(server.port()));
  }

  test::SshServer server;
  test::TempDir config;
  test::TempDir remote;
  // A member, not a fresh value per call, so that a test can change the limits before it calls Up
  // or Down.
  RunContext context = Context();

 private:
  std::string oldConfig_;
  bool hadConfig_ = false;
};

TEST_F(SftpTest, UploadAndDownloadTravelUnderTemporaryNamesAndArriveWhole) {
  Trust();
  // 307217 bytes: the odd 17 make the last block a short one.
  const std::string data = PatternBytes(300 * 1024 + 17);
  WriteFile(dir / "f.bin", data);
  Names remoteSeen;
  // The server's folder is a local one, so the test can list it in mid-transfer. Only the first
  // listing is kept; later reports do not overwrite it.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS && remoteSeen.empty()) remoteSeen = NamesIn(remote.path());
  };
  ASSERT_EQ(Up("f.bin", "up.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(remoteSeen, Names{"up.bin.tarnvik"}) << "the file travels under its temporary name";
  EXPECT_EQ(ReadFile(remote / "up.bin"), data);
  EXPECT_EQ(NamesIn(remote.path()), Names{"up.bin"});
  EXPECT_EQ(NamesIn(dir.path()), Names{}) << "a move leaves nothing behind";

  // Emptied so that the handler, which is still in place, takes a new listing during the download.
  remoteSeen.clear();
  ASSERT_EQ(Down("up.bin", "down.bin", {.copy = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(remoteSeen, Names{"up.bin.tarnvik"}) << "the server file is taken under its temporary name";
  EXPECT_EQ(ReadFile(dir / "down.bin"), data);
  EXPECT_EQ(NamesIn(remote.path()), Names{"up.bin"}) << "a copy gives the server file its name back";
  EXPECT_EQ(NamesIn(dir.path()), Names{"down.bin"});
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

TEST_F(SftpTest, RewriteDecidesWhetherAnExistingTargetIsReplaced) {
  Trust();
  WriteFile(remote / "t.bin", "old");
  WriteFile(dir / "f.bin", "new content");
  // Copy keeps f.bin in place, so the same file can be offered again with Rewrite set.
  EXPECT_EQ(Up("f.bin", "t.bin", {.copy = 1}), 0);
  EXPECT_EQ(ReadFile(remote / "t.bin"), "old");
  EXPECT_EQ(NamesIn(remote.path()), Names{"t.bin"}) << "nothing is left in transfer";
  EXPECT_EQ(Up("f.bin", "t.bin", {.copy = 1, .rewrite = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(remote / "t.bin"), "new content");
  // OpenSSH's server replaces in one step, so the target is never deleted first; a plain
  // rename still refuses an existing target.
  CSftpClient client(kLimits);
  // From here on the client is used directly, to tell its two kinds of rename apart. It logs in
  // with the key that Trust set up.
  ASSERT_EQ(Connect(client), 0) << client.LastError();
  EXPECT_TRUE(client.ReplacesAtomically());
  WriteFile(remote / "n.bin", "newer");
  // The refusal must leave both files as they were: the next line reads the old target, and the
  // replacing rename after it still needs n.bin.
  EXPECT_EQ(client.Rename(remote / "n.bin", remote / "t.bin"), kFtpRenameToRefused);
  EXPECT_EQ(ReadFile(remote / "t.bin"), "new content");
  EXPECT_EQ(client.RenameReplacing(remote / "n.bin", remote / "t.bin"), 0) << client.LastError();
  EXPECT_EQ(ReadFile(remote / "t.bin"), "newer");
  EXPECT_EQ(NamesIn(remote.path()), Names{"t.bin"});
}

// Packing travels as over FTP: an upload arrives as an archive, which a download unpacks.
TEST_F(SftpTest, APackedUploadArrivesAsAnArchiveThatADownloadUnpacks) {
  Trust();
  WriteFile(dir / "r.csv", "a;b\n");
  ASSERT_EQ(Up("r.csv", "r.csv", {.compression = 1}), 1) << ::testing::PrintToString(Errors());
  // The task asked for r.csv; the archive's ending is added to the target's name.
  EXPECT_EQ(NamesIn(remote.path()), Names{"r.csv.zip"});
  // The test does not make the folder "in", so the download has to. The listing after it shows
  // that the archive itself does not stay beside the unpacked file.
  ASSERT_EQ(Down("r.csv.zip", "in/r.csv.zip", {.compression = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(NamesIn(dir / "in"), Names{"r.csv"});
  EXPECT_EQ(ReadFile(dir / "in/r.csv"), "a;b\n");
  EXPECT_EQ(NamesIn(remote.path()), Names{});
}

TEST_F(SftpTest, AMaskPicksAMatchingServerFile) {
  Trust();
  WriteFile(remote / "a.txt", "a");
  WriteFile(remote / "b.dat", "b");
  // Only a.txt fits the mask. It is saved under the target's name, and without Copy it leaves the
  // server, while b.dat is not touched.
  ASSERT_EQ(Down("*.txt", "got.txt", {.mask = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "got.txt"), "a");
  EXPECT_EQ(NamesIn(remote.path()), Names{"b.dat"});
}

// The link is cut at the first progress report: the next run goes on from the part the cut
// run left, and the file arrives byte for byte. A receive brings what has come, so percents
// of the two runs can round alike; the part's length and the bytes moved tell them apart.
TEST_F(SftpTest, ACutTransferResumesFromItsPart) {
  Trust();
  // Far more than the requests in flight and the socket's buffers hold: the cut lands mid-file.
  const std::string data = PatternBytes(32 * 1024 * 1024 + 5);
  const auto size = static_cast<std::int64_t>(data.size());
  // Both passes share the folders, so the f.bin uploaded in the first is still on the server when
  // the second lists it.
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    target.clear();
    // -1 means not seen yet, which no real percentage or byte count can be.
    std::int64_t firstCut = -1, firstResumed = -1, firstResumedBytes = -1, lastResumedBytes = -1;
    // The percentage is stored before the sessions are cut, and being no longer negative it also
    // keeps later reports from cutting again.
    target.onMessage = [&](const Message& m) {
      if (m.msg == WM_TASK_PROGRESS && firstCut < 0) {
        firstCut = m.wparam;
        server.CutSessions();
      }
    };
    if (upload) {
      WriteFile(dir / "f.bin", data);
      EXPECT_EQ(Up("f.bin", "f.bin"), 0);
    } else {
      WriteFile(remote / "g.bin", data);
      EXPECT_EQ(Down("g.bin", "g.bin"), 0);
    }
    // The outcome must say that the link broke, not merely that the file did not arrive.
    EXPECT_EQ(outcome, Outcome::LinkBroken) << ::testing::PrintToString(Errors());
    std::error_code ec;
    // The part is measured between the runs, while nothing writes to it. With the error code a
    // missing file gives 0 instead of an exception: an upload may be cut before the server stored
    // anything.
    const auto partOnDisk = std::filesystem::file_size(upload ? remote / "f.bin.tarnvik" : dir / "g.bin.tarnvik", ec);
    const std::int64_t part = ec ? 0 : static_cast<std::int64_t>(partOnDisk);
    // Replaces the cutting handler, so the second run goes through. It notes where that run starts
    // and the highest byte count it reports.
    target.onMessage = [&](const Message& m) {
      if (m.msg != WM_TASK_PROGRESS) return;
      const TaskProgress p = TaskProgress::From(m);
      if (firstResumed < 0) {
        firstResumed = p.percent;
        firstResumedBytes = p.doneBytes;
      }
      lastResumedBytes = std::max(lastResumedBytes, p.doneBytes);
    };
    target.clear();
    if (upload) {
      ASSERT_EQ(Up("f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
      EXPECT_EQ(ReadFile(remote / "f.bin"), data);
    } else {
      ASSERT_EQ(Down("g.bin", "g.bin"), 1) << ::testing::PrintToString(Errors());
      EXPECT_EQ(ReadFile(dir / "g.bin"), data);
      EXPECT_EQ(NamesIn(remote.path()), Names{"f.bin"});
    }
    // Equal is allowed: one percent of this file is about 335 thousand bytes, so a small step
    // forward may not show.
    EXPECT_GE(firstResumed, firstCut) << "the resumed run starts where the cut one was";
    if (upload) {
      // The upload counts the part among its bytes: its first block lies past the part.
      if (part > 0) EXPECT_GT(firstResumedBytes, part) << "the part is continued, not sent again from its start";
    } else {
      // The part was written before the cut run's first report; the download counts this run's
      // bytes, which are the rest of the file and no more.
      ASSERT_GT(part, 0);
      // If the part holds 10485760 of the 33554437 bytes, this run must report 23068677. A
      // download begun afresh would report the full size.
      EXPECT_EQ(lastResumedBytes, size - part) << "the part is continued, not fetched again from its start";
    }
    const auto infos = Infos();
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Обнаружен временный файл"), infos.end())
        << ::testing::PrintToString(infos);
  }
}

TEST_F(SftpTest, HostKeysAreCheckedAgainstKnownHosts) {
  // The agent's key is authorized for all the cases, so only the content of known_hosts decides
  // the result.
  ASSERT_TRUE(test::MakeKeyPair(SshFolder() + "id_ed25519"));
  server.Authorize(SshFolder() + "id_ed25519.pub");
  test::TempDir other;
  ASSERT_TRUE(test::MakeKeyPair(other / "key"));
  std::string otherKey = ReadFile(other / "key.pub");
  // Cuts off the key's comment and keeps its type and the key itself, the two fields that follow
  // the host in a known_hosts line.
  otherKey = otherKey.substr(0, otherKey.find(" test"));
  // OpenSSH writes a host on a port other than 22 with the address in brackets.
  const std::string host = "[127.0.0.1]:" + std::to_string(server.port());
  struct Case {
    const char* name;
    std::string knownHosts;
    bool hash;
    int rc;
    std::string says;
  } cases[] = {
      {"unknown", "", false, kSftpUnknownHost, "tarnvik --trust-host 127.0.0.1:" + std::to_string(server.port())},
      {"changed", host + " " + otherKey + "\n", false, kSftpChangedHost, "ВНИМАНИЕ"},
      {"known", server.KnownHostsLine(), false, 0, ""},
      {"known, hashed", server.KnownHostsLine(), true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written whole for each case, so no entry is carried over from the one before.
    WriteFile(KnownHostsPath(), c.knownHosts);
    if (c.hash) {
      // ssh-keygen -H replaces the host names in the file by salted hashes. The client then cannot
      // find the host by comparing text. The check below makes sure that the name is really gone,
      // or this case would repeat the one before it.
      ASSERT_EQ(test::RunProcess({"/usr/bin/ssh-keygen", "-H", "-f", KnownHostsPath()}, {}, 20000).status, 0);
      ASSERT_EQ(ReadFile(KnownHostsPath()).find("127.0.0.1"), std::string::npos) << "the name is hashed";
    }
    CSftpClient client(kLimits);
    EXPECT_EQ(Connect(client), c.rc) << client.LastError();
    // An empty text is found in any string, so the cases that succeed pass here without a message.
    EXPECT_NE(client.LastError().find(c.says), std::string::npos) << client.LastError();
    // A refused host must show the fingerprint of the key that the server presented, so that the
    // operator can compare it. In the changed case that is the new key, not the stored one.
    if (c.rc != 0) {
      EXPECT_NE(client.LastError().find(server.Fingerprint()), std::string::npos)
          << client.LastError() << " should show " << server.Fingerprint();
    }
  }
}

// The operator's answer decides; what is written is the key the server showed.
TEST_F(SftpTest, TrustHostAddsTheShownKeyOnlyWhenConfirmed) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  // Runs the command with the answer as its input and collects what it prints. The statuses are 0
  // for a host that is trusted, 1 for one that was not accepted and 2 for an argument that does
  // not parse.
  auto run = [&](const char* answer, std::string& said) {
    std::string input = answer;
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    const int status = TrustHostCommand(hostPort, in, out, kLimits);
    std::fclose(in);
    // The text and its length are sure to be up to date only after the stream is flushed or
    // closed, so it is closed before they are read. The buffer belongs to the caller, who frees
    // it.
    std::fclose(out);
    said.assign(text, length);
    std::free(text);
    return status;
  };
  std::string said;
  EXPECT_EQ(run("нет\n", said), 1);
  EXPECT_NE(said.find(server.Fingerprint()), std::string::npos) << said;
  EXPECT_FALSE(test::Exists(KnownHostsPath())) << "nothing accepted";
  EXPECT_EQ(run("", said), 1) << "no answer is no";
  EXPECT_EQ(run("да\n", said), 0) << said;
  CSftpClient client(kLimits);
  // This test makes no key and gives no password, so Meet can succeed only by checking the host
  // without logging in.
  EXPECT_EQ(client.Meet("127.0.0.1", "root", std::to_string(server.port())), 0) << client.LastError();
  // The same empty answer gave 1 above. Now the host is known, so no answer is needed.
  EXPECT_EQ(run("", said), 0) << "known already: " << said;
  // Two colons make no host and port. The input is null here, so the argument has to be refused
  // before an answer is read.
  EXPECT_EQ(TrustHostCommand("h:1:2", nullptr, stderr, kLimits), 2);
}

TEST_F(SftpTest, AnUnknownHostFailsTheTaskAndNothingIsSent) {
  WriteFile(dir / "f.bin", "data");
  // There is neither a known host nor a key of the agent's. The error is about the host, so the
  // host is checked before the login.
  EXPECT_EQ(Up("f.bin", "f.bin"), 0);
  EXPECT_EQ(NamesIn(remote.path()), Names{});
  EXPECT_EQ(ReadFile(dir / "f.bin"), "data");
  const auto details = target.of(WM_LOG_TEXT_DETAIL);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_NE(details[0].detail.find(server.Fingerprint()), std::string::npos) << details[0].detail;
  EXPECT_NE(details[0].detail.find("--trust-host"), std::string::npos) << details[0].detail;
}

TEST_F(SftpTest, KeysComeBeforeThePasswordAndAWrongPasswordIsRefused) {
  // The host is known from the start, so each refusal below comes from the login.
  WriteFile(KnownHostsPath(), server.KnownHostsLine());
  {
    CSftpClient client(kLimits);
    EXPECT_EQ(Connect(client, "not-the-password"), kSftpLoginFailed) << client.LastError();
    EXPECT_NE(client.LastError().find("не принял"), std::string::npos) << client.LastError();
  }
  // A key the server does not know is refused the same way.
  ASSERT_TRUE(test::MakeKeyPair(SshFolder() + "id_ecdsa", "ecdsa"));
  {
    CSftpClient client(kLimits);
    EXPECT_EQ(Connect(client), kSftpLoginFailed) << client.LastError();
  }
  // An authorized key logs in, whatever password the task carries.
  server.Authorize(SshFolder() + "id_ecdsa.pub");
  // The password is the wrong one that was refused above, so the success can come only from the
  // key.
  CSftpClient client(kLimits);
  ASSERT_EQ(Connect(client, "not-the-password"), 0) << client.LastError();
  std::int64_t size = 0;
  WriteFile(remote / "x", "12345");
  EXPECT_EQ(client.GetSize(remote / "x", size), 0) << client.LastError();
  EXPECT_EQ(size, 5);
  // A missing file sets the last code to 550, the reply FTP gives for a file that is not
  // available, so callers can treat both protocols alike.
  EXPECT_NE(client.GetSize(remote / "none", size), 0);
  EXPECT_EQ(client.LastCode(), 550);
}

// A server that goes on answering, a few bytes a second, holds no transfer for ever: the
// floor of each window ends it, and the part stays for a resume.
TEST_F(SftpTest, ATrickleEndsTheTransferAndThePartStays) {
  Trust();
  // Shortens the window for this test alone, so that a slow transfer is ended soon. Up and Down
  // both pass this context on.
  context.limits.socketMs = 1000;
  const std::string data = PatternBytes(8 * 1024 * 1024);
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    test::SlowRelay relay(server.port());
    std::string line = server.KnownHostsLine();
    line.replace(line.find("]:") + 2, std::to_string(server.port()).size(), std::to_string(relay.port()));
    WriteFile(KnownHostsPath(), line);
    target.clear();
    bool throttled = false;
    // The relay slows down only after the first report, so the login runs at full speed and the
    // transfer is under way when the trickle starts.
    target.onMessage = [&](const Message& m) {
      if (m.msg == WM_TASK_PROGRESS && !throttled) {
        throttled = true;
        relay.SlowCarried(100);
      }
    };
    if (upload) {
      WriteFile(dir / "f.bin", data);
      EXPECT_EQ(Up("f.bin", "f.bin", {}, relay.port()), 0);
      EXPECT_EQ(NamesIn(remote.path()), Names{"f.bin.tarnvik"});
    } else {
      WriteFile(remote / "g.bin", data);
      EXPECT_EQ(Down("g.bin", "g.bin", {}, relay.port()), 0);
      EXPECT_EQ(NamesIn(remote.path()), (Names{"f.bin.tarnvik", "g.bin"})) << "the server file has its name back";
      // The first two names are left from the upload pass: its source and its record. The last two
      // are the download's part and the record that a resume needs.
      EXPECT_EQ(NamesIn(dir.path()), (Names{"f.bin", "f.bin.tarnvik-rec", "g.bin.tarnvik", "g.bin.tarnvik-rec"}))
          << "the part stays";
    }
    EXPECT_TRUE(throttled);
    EXPECT_EQ(outcome, Outcome::LinkBroken);
    std::string details;
    // The details of all the messages are joined, as the reason may stand in any one of them.
    for (const auto& m : target.messages()) details += m.detail + "\n";
    EXPECT_NE(details.find("слишком медленно"), std::string::npos) << details;
  }
}

// A key the agent cannot use fails the login with the key's name and what to do; OpenSSH's
// client refuses a key others can read the same way.
TEST_F(SftpTest, AKeyWithAPassphraseOrOpenToOthersIsRefusedByName) {
  // With the host known, only the state of the key can make the connection fail.
  WriteFile(KnownHostsPath(), server.KnownHostsLine());
  const std::string key = SshFolder() + "id_ed25519";
  struct Case {
    const char* what;
    const char* passphrase;
    unsigned mode;
    const char* text;
  } cases[] = {
      {"a passphrase", "secret", 0600, "защищён паролем"},
      {"readable by the group", "", 0640, "chmod 600"},
      {"readable by all", "", 0644, "chmod 600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::MakeKeyPair(key, "ed25519", c.passphrase));
    // The mode is set after the key is made, since making it sets its own. 0640 lets the group
    // read the key and 0644 everyone; 0600 leaves it to the owner, so in the first case only the
    // passphrase is wrong.
    ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
    // The server accepts this key, so a failure cannot come from the server's side.
    server.Authorize(key + ".pub");
    CSftpClient client(kLimits);
    // A key that cannot be used has a code of its own, apart from kSftpLoginFailed, which means
    // that the server said no.
    EXPECT_EQ(Connect(client), kSftpUnusableKey) << client.LastError();
    EXPECT_NE(client.LastError().find(key), std::string::npos) << client.LastError();
    EXPECT_NE(client.LastError().find(c.text), std::string::npos) << client.LastError();
  }
  ::chmod(key.c_str(), 0600);
  // The same path with no passphrase and a private mode logs in, which shows that the refusals
  // came from those two things and not from the key's place or name.
  ASSERT_TRUE(test::MakeKeyPair(key));
  server.Authorize(key + ".pub");
  CSftpClient client(kLimits);
  EXPECT_EQ(Connect(client), 0) << client.LastError();
}

constexpr NetLimits kPasswordLimits{3000, 3000, 3000};

// The task's password logs in where the server knows it; another is refused.
TEST(SftpPassword, TheTasksPasswordLogsInAndAWrongOneIsRefused) {
  // The fixture's server is built without this argument, so the test stands outside the fixture
  // and sets up the config folder itself. A skip returns before the environment is changed.
  test::SshServer server(true);
  if (!server.ok()) GTEST_SKIP() << server.problem();
  test::TempDir config;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string oldConfig = old != nullptr ? old : "";
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  std::filesystem::create_directories(SshFolder());
  WriteFile(KnownHostsPath(), server.KnownHostsLine());
  const std::string port = std::to_string(server.port());
  {
    CSftpClient client(kPasswordLimits);
    // The right password with one more character can never equal it. No key is made in this test,
    // so the password alone decides.
    EXPECT_EQ(client.Connect("127.0.0.1", true, test::SshServer::kPasswordUser, server.password() + "x", port),
              kSftpLoginFailed)
        << client.LastError();
  }
  CSftpClient client(kPasswordLimits);
  // EXPECT and not ASSERT from here on: an ASSERT that failed would leave the test before the
  // environment is put back.
  EXPECT_EQ(client.Connect("127.0.0.1", true, test::SshServer::kPasswordUser, server.password(), port), 0)
      << client.LastError() << server.Log();
  std::int64_t size = -1;
  WriteFile(config / "x", "12345");
  // Asking for a size shows that the session can serve files and did not merely pass the login.
  EXPECT_EQ(client.GetSize(config / "x", size), 0) << client.LastError();
  EXPECT_EQ(size, 5);
  // The old pointer is only compared with null here; the text comes from the copy made before
  // setenv.
  if (old != nullptr) {
    ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tarnvik
