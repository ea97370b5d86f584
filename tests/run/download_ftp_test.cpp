// FTP-to-file tasks against real servers on 127.0.0.1.
#include "run/download_ftp.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/disk_reserve.h"
#include "run/transfer_record.h"
#include "run/reports.h"
#include "run/zip_fixture.h"
#include "support/ftp_task.h"
#include "support/versions.h"

namespace tarnvik {
namespace {

using test::Exists;
using test::FtpSite;
using test::NamesIn;
using test::PatternBytes;
using test::ReadFile;
using test::SiteOf;
using test::TaskFlags;
using test::Seen;
using test::WriteFile;
using Names = std::vector<std::string>;

class DownloadFtpTest : public test::FtpTaskTest {};

class DownloadRoundTrip : public test::FtpTaskTest, public ::testing::WithParamInterface<test::ServerMode> {};

TEST_P(DownloadRoundTrip, MoveAndCopyArriveIdenticalThroughTemporaryNames) {
  const test::RunningSite running = test::StartSite(GetParam());
  const FtpSite& site = running.site;
  const std::string data = PatternBytes(5 * 4096 + 123);
  std::vector<Seen> seen;
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) seen.push_back(Seen{NamesIn(dir.path()), NamesIn(site.local)});
  };
  WriteFile(site.OnDisk("moved.bin"), data);
  const TaskFlags move{.copy = 0, .passive = GetParam().passive};
  ASSERT_EQ(Download(site, "moved.bin", "f.bin", move), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(NamesIn(site.local), Names{}) << "a move deletes the server's file";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().local, (Names{"f.bin.tarnvik", "f.bin.tarnvik-rec"}));
  EXPECT_EQ(seen.front().remote, Names{"moved.bin.tarnvik"}) << "the server file is marked as taken";
  EXPECT_EQ(target.of(WM_TASK_PROGRESS).back().wparam, 100);

  seen.clear();
  WriteFile(site.OnDisk("copied.bin"), data);
  const TaskFlags copy{.copy = 1, .passive = GetParam().passive};
  ASSERT_EQ(Download(site, "copied.bin", "g.bin", copy), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "g.bin"), data);
  EXPECT_EQ(NamesIn(site.local), Names{"copied.bin"}) << "a copy gives the server file its name back";
  EXPECT_EQ(ReadFile(site.OnDisk("copied.bin")), data);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().remote, Names{"copied.bin.tarnvik"});
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

INSTANTIATE_TEST_SUITE_P(Servers, DownloadRoundTrip,
                         ::testing::Values(test::ServerMode{"pyftpdlib", 1}, test::ServerMode{"vsftpd", 1},
                                           test::ServerMode{"vsftpd", 0}),
                         [](const auto& info) { return test::ModeName(info.param); });

TEST_F(DownloadFtpTest, ABrokenReceiveKeepsThePartAndTheNextRunFetchesTheRest) {
  // The server drops every data connection after 96 KiB; the rest fits into one more.
  test::PyFtpServer server({.cutAfter = 96 * 1024});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(160 * 1024, 2);
  WriteFile(site.OnDisk("f.txt"), data);
  EXPECT_EQ(Download(site, "f.txt", "in/f.txt"), 0);
  EXPECT_EQ(outcome, Outcome::LinkBroken);
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"}) << "the server file gets its name back";
  ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
  // The data connection ended early; the server's final reply says why.
  EXPECT_EQ(Errors()[0].rfind("Ошибка -3 при чтении файла /f.txt", 0), 0u) << Errors()[0];
  ASSERT_EQ(NamesIn(dir / "in"), (Names{"f.txt.tarnvik", "f.txt.tarnvik-rec"}))
      << "the folders along the path were made; the record ties the part to its source";
  EXPECT_EQ(ReadFile(dir / "in/f.txt.tarnvik"), data.substr(0, 96 * 1024));

  target.clear();
  EXPECT_EQ(Download(site, "f.txt", "in/f.txt"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "in/f.txt"), data);
  EXPECT_EQ(NamesIn(dir / "in"), Names{"f.txt"});
  EXPECT_EQ(NamesIn(site.local), Names{});
  EXPECT_EQ(Infos(), (Names{"Сервер поддерживает команду REST", "Обнаружен временный файл"}));
  const auto progress = target.of(WM_TASK_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_GE(progress.front().wparam, 60) << "only the rest was fetched";
}

TEST_F(DownloadFtpTest, ALocalPartThatCannotBeContinuedIsFetchedAnew) {
  struct Case {
    std::string what;
    test::FtpFaults faults;
    std::string part;
    Names infos;
  };
  const std::string data = PatternBytes(20000, 4);
  const std::vector<Case> cases = {
      {"a server that refuses REST", {.refuseRest = true}, std::string(9000, 'x'), {}},
      {"a server that takes REST 0 but refuses the offset",
       {.refuseRestOffset = true},
       std::string(9000, 'x'),
       {"Сервер поддерживает команду REST", "Обнаружен временный файл"}},
      {"a part as long as the server's file",
       {},
       std::string(20000, 'x'),
       {"Сервер поддерживает команду REST", "Обнаружен временный файл"}},
      {"a part of another file of the name, of which no record tells",
       {},
       std::string(9000, 'x'),
       {"Сервер поддерживает команду REST", "Обнаружен временный файл"}},
      {"a part longer than the server's file",
       {},
       std::string(30000, 'x'),
       {"Сервер поддерживает команду REST", "Обнаружен временный файл"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server(c.faults);
    const FtpSite site = SiteOf(server);
    target.clear();
    WriteFile(site.OnDisk("f.txt"), data);
    WriteFile(dir / "f.txt.tarnvik", c.part);
    EXPECT_EQ(Download(site, "f.txt", "f.txt", {.rewrite = 1}), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(ReadFile(dir / "f.txt"), data);
    EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"});
    EXPECT_EQ(Infos(), c.infos);
  }
}

TEST_F(DownloadFtpTest, ServerAnswersThatWouldCostTheFileAreNotBelieved) {
  struct Case {
    std::string what;
    test::FtpFaults faults;
    int result;
  };
  const std::vector<Case> cases = {
      {"SIZE beyond what a signed length holds", {.sizeReply = "18446744073709551615"}, 1},
      {"SIZE smaller than the file (still being written)", {.sizeReply = "10"}, 1},
      {"SIZE larger than what the data connection brings", {.sizeReply = "99999999"}, 0},
      {"a PASV reply without numbers after the server file was renamed", {.badPassive = true}, 0},
  };
  const std::string data = PatternBytes(100 * 1024, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server(c.faults);
    const FtpSite site = SiteOf(server);
    target.clear();
    WriteFile(site.OnDisk("f.bin"), data);
    EXPECT_EQ(Download(site, "f.bin", "f.bin"), c.result) << ::testing::PrintToString(Errors());
    if (c.result == 1) {
      EXPECT_EQ(ReadFile(dir / "f.bin"), data) << "every byte the data connection brought";
      EXPECT_EQ(NamesIn(site.local), Names{});
    } else {
      EXPECT_FALSE(Exists(dir / "f.bin"));
      EXPECT_EQ(NamesIn(site.local), Names{"f.bin"}) << "the server file has its name back";
      EXPECT_EQ(ReadFile(site.OnDisk("f.bin")), data);
    }
    std::remove((dir / "f.bin").c_str());
    std::remove((dir / "f.bin.tarnvik").c_str());
    std::remove((dir / "f.bin.tarnvik-rec").c_str());
  }
}

TEST_F(DownloadFtpTest, AResumeTheServerIgnoresStartsTheFileAgainFromZero) {
  test::PyFtpServer server({.restIgnored = true});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(20000, 12);
  // A download of this very file broke after 5000 bytes; its record says so.
  WriteFile(site.OnDisk("f.bin.tarnvik"), data);
  WriteFile(dir / "f.bin.tarnvik", data.substr(0, 5000));
  TransferRecord record{"127.0.0.1:" + site.port, "/f.bin.tarnvik", dir / "f.bin.tarnvik", dir / "f.bin",
                        static_cast<std::int64_t>(data.size())};
  CFtpClient ftp(kLimits);
  ASSERT_EQ(ftp.Connect("127.0.0.1", true, site.user, site.password, site.port), 0);
  ASSERT_EQ(ftp.GetModificationTime("/f.bin.tarnvik", record.stamp), 0);
  ftp.Quit();
  ASSERT_TRUE(WriteRecord(dir / "f.bin.tarnvik-rec", record));
  EXPECT_EQ(Download(site, "f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data) << "not the server's whole file behind the first 5000 bytes";
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(NamesIn(site.local), Names{});
}

// The state a kill between the local rename and the settling of the server file leaves.
TEST_F(DownloadFtpTest, ADownloadKilledAfterItsFinalRenameIsSettledByTheNextRun) {
  for (const int copy : {0, 1}) {
    SCOPED_TRACE(copy);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    WriteFile(site.OnDisk("f.txt.tarnvik"), "whole file");
    WriteFile(dir / "f.txt", "whole file");
    TransferRecord record{"127.0.0.1:" + site.port, "/f.txt.tarnvik", dir / "f.txt.tarnvik", dir / "f.txt", 10};
    record.finishing = true;
    ASSERT_TRUE(WriteRecord(dir / "f.txt.tarnvik-rec", record));
    EXPECT_EQ(Download(site, "f.txt", "f.txt", {.copy = copy}), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"});
    EXPECT_EQ(NamesIn(site.local), copy ? Names{"f.txt"} : Names{}) << "the move is completed";
    std::remove((dir / "f.txt").c_str());
  }
}

TEST_F(DownloadFtpTest, ADownloadWaitsSixTimes) {
  // Each batch is one wait (the RETR's 150, data and 226 come in one). The resume test, a
  // leftover looked for and the file's size and time for the record go with the login;
  // the record is written before the rename; then the transfer, and the server file settled.
  const struct {
    int copy;
    Names batches;
  } cases[] = {
      {0, {"USER+PASS+TYPE+REST+SIZE+SIZE+MDTM", "RNFR+RNTO", "PASV", "RETR", "DELE"}},
      // Kept: its own name is looked at before it is given back.
      {1, {"USER+PASS+TYPE+REST+SIZE+SIZE+MDTM", "RNFR+RNTO", "PASV", "RETR", "SIZE", "RNFR+RNTO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    test::TempDir logs;
    test::PyFtpServer server({.batchLog = logs / "batches"});
    const FtpSite site = SiteOf(server);
    WriteFile(site.OnDisk("f.bin"), PatternBytes(1024));
    std::remove((dir / "f.bin").c_str());
    ASSERT_EQ(Download(site, "f.bin", "f.bin", {.copy = c.copy}), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(test::BatchesIn(logs / "batches"), c.batches);
    EXPECT_EQ(ReadFile(dir / "f.bin"), PatternBytes(1024));
  }
}

TEST_F(DownloadFtpTest, WithoutSizeTheEndOfDataAndTheFinalReplyJudgeTheTransfer) {
  const std::string data = PatternBytes(40000, 6);
  {
    test::PyFtpServer server({.refuseSize = true});
    const FtpSite site = SiteOf(server);
    WriteFile(site.OnDisk("f.txt"), data);
    EXPECT_EQ(Download(site, "f.txt", "f.txt"), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(ReadFile(dir / "f.txt"), data);
    EXPECT_EQ(NamesIn(site.local), Names{});
  }
  std::remove((dir / "f.txt").c_str());
  target.clear();
  test::PyFtpServer server({.cutAfter = 10000, .refuseSize = true});
  const FtpSite site = SiteOf(server);
  WriteFile(site.OnDisk("f.txt"), data);
  EXPECT_EQ(Download(site, "f.txt", "f.txt"), 0);
  EXPECT_FALSE(Exists(dir / "f.txt")) << "a short file never becomes the target";
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"}) << "nor is the server's file taken away";
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), data);
  EXPECT_EQ(outcome, Outcome::LinkBroken);
}

TEST_F(DownloadFtpTest, AnExistingTargetStaysWithoutRewrite) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  WriteFile(site.OnDisk("f.txt"), "new");
  WriteFile(dir / "f.txt", "old");
  EXPECT_EQ(Download(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(Errors(), Names{"Файл " + dir.path() + "f.txt уже существует"});
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
  EXPECT_EQ(ReadFile(dir / "f.txt"), "old");

  EXPECT_EQ(Download(site, "f.txt", "f.txt", {.rewrite = 1}), 1);
  EXPECT_EQ(ReadFile(dir / "f.txt"), "new");
}

TEST_F(DownloadFtpTest, ATargetThatAppearsDuringTheTransferIsNotReplaced) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(5 * 4096, 8);
  WriteFile(site.OnDisk("f.txt"), data);
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS && !Exists(dir / "f.txt")) WriteFile(dir / "f.txt", "someone else's");
  };
  EXPECT_EQ(Download(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(ReadFile(dir / "f.txt"), "someone else's");
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"}) << "the server file gets its name back";
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), data);
  EXPECT_FALSE(Errors().empty());
}

TEST_F(DownloadFtpTest, AStopDeletesTheLocalPartAndGivesTheServerFileItsName) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(3 * 64 * 1024, 9);
  WriteFile(site.OnDisk("f.txt"), data);
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) stop = 1;
  };
  EXPECT_EQ(Download(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(NamesIn(dir.path()), Names{});
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), data);
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

TEST_F(DownloadFtpTest, AFailureNeverRenamesTheFileOverANewerOneOfItsName) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(3 * 64 * 1024, 4);
  WriteFile(site.OnDisk("f.txt"), data);
  target.onMessage = [&](const Message& m) {
    if (m.msg != WM_TASK_PROGRESS) return;
    WriteFile(site.OnDisk("f.txt"), "newer");  // a producer delivers the next file meanwhile
    stop = 1;
  };
  EXPECT_EQ(Download(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), "newer");
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt.tarnvik")), data) << "the file being fetched stays a leftover";

  // The next run finishes the leftover first, then fetches the newer file.
  stop = 0;
  target.onMessage = nullptr;
  EXPECT_EQ(Download(site, "f.txt", "f.txt", {.rewrite = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.txt"), "newer");
  EXPECT_EQ(NamesIn(site.local), Names{});
}

TEST_F(DownloadFtpTest, ACopyWhoseLeftoverCannotBeDeletedIsFetchedOnce) {
  test::PyFtpServer server({.refuseDelete = true});
  const FtpSite site = SiteOf(server);
  WriteFile(site.OnDisk("f.txt.tarnvik"), "old");
  ClaimDownloadLeftover(site, "f.txt.tarnvik", "f.txt");
  WriteFile(site.OnDisk("f.txt"), "new");
  int passes = 0;
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_LOG_TEXT && m.text == "Сервер поддерживает команду REST" && ++passes > 3) stop = 1;
  };
  EXPECT_EQ(Download(site, "f.txt", "f.txt", {.copy = 1, .rewrite = 1}), 1);
  EXPECT_EQ(passes, 1) << "the leftover that could not be deleted would be fetched again and again";
  EXPECT_EQ(ReadFile(dir / "f.txt"), "old");
}

TEST_F(DownloadFtpTest, AMoveTheServerWillNotDeleteGivesTheFileItsNameBackAndIsNotFetchedAgain) {
  test::PyFtpServer server({.refuseDelete = true});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(3 * 64 * 1024, 6);
  WriteFile(site.OnDisk("f.txt"), data);
  const std::string refused = Format("Не получилось удалить файл %s, ошибка %d", "/f.txt", kFtpRefused);
  EXPECT_EQ(Download(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(Errors(), Names{refused});
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"}) << "never hidden under the name in transfer";
  EXPECT_EQ(ReadFile(dir / "f.txt"), data);

  // The next run knows the file it fetched and only tries the delete again.
  target.clear();
  EXPECT_EQ(Download(site, "f.txt", "f.txt", {.rewrite = 1}), 0);
  EXPECT_EQ(Errors(), Names{Format("Не получилось удалить файл %s, ошибка %d", "/f.txt", kFtpRefused)});
  EXPECT_TRUE(target.of(WM_TASK_PROGRESS).empty()) << "fetched again";
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
  EXPECT_EQ(ReadFile(dir / "f.txt"), data);
}

TEST_F(DownloadFtpTest, AnArchiveUnpacksIntoTheTargetsFolder) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::vector<test::ZipEntry> entries = {{.name = "a.txt", .content = "alpha"},
                                               {.name = "sub/b.txt", .content = "beta"}};
  test::WriteZip(site.OnDisk("pack.zip"), entries);
  EXPECT_EQ(Download(site, "pack.zip", "in/pack.zip", {.compression = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(NamesIn(dir / "in"), (Names{"a.txt", "sub"}));
  EXPECT_EQ(ReadFile(dir / "in/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dir / "in/sub/b.txt"), "beta");
  EXPECT_EQ(NamesIn(site.local), Names{});

  // Without rewrite an item whose file exists fails, the others are unpacked, and the
  // archive stays on the server under its name.
  target.clear();
  std::remove((dir / "in/sub/b.txt").c_str());
  test::WriteZip(site.OnDisk("pack.zip"), entries);
  EXPECT_EQ(Download(site, "pack.zip", "in/pack.zip", {.compression = 1}), 0);
  EXPECT_EQ(Errors(), Names{Format("При извлечении файла %s из архива произошла ошибка 0x%x", "a.txt", 0x200)});
  EXPECT_EQ(ReadFile(dir / "in/sub/b.txt"), "beta");
  EXPECT_EQ(NamesIn(dir / "in"), (Names{"a.txt", "sub"}));
  EXPECT_EQ(NamesIn(site.local), Names{"pack.zip"});
}

TEST_F(DownloadFtpTest, AnItemNamedLikeTheArchiveBeingReadIsRefusedAndTheArchiveKept) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  test::WriteZip(site.OnDisk("pack.zip"), {{.name = "pack.zip.tarnvik", .content = "an item"},
                                           {.name = "a.txt", .content = "alpha"}});
  // The item may not take the place of the archive it comes from: it is refused, the others
  // arrive, and the server keeps the archive, so nothing of it is lost.
  EXPECT_EQ(Download(site, "pack.zip", "in/pack.zip", {.rewrite = 1, .compression = 1}), 0);
  EXPECT_EQ(Errors(), (Names{"При извлечении файла pack.zip.tarnvik из архива произошла ошибка 0x200"}));
  EXPECT_EQ(NamesIn(dir / "in"), (Names{"a.txt"}));
  EXPECT_EQ(ReadFile(dir / "in/a.txt"), "alpha");
  EXPECT_TRUE(Exists(site.OnDisk("pack.zip")));
}

TEST_F(DownloadFtpTest, AfterALeftoverOnlyANewServerFileMakesAnotherPass) {
  struct Case {
    bool newFile;
    int rewrite, result;
    Names errors;
    std::string local;
    Names remote;
  };
  const std::vector<Case> cases = {
      {false, 0, 1, {}, "old", {}},
      {true, 0, 0, {"Файл @f.txt уже существует"}, "old", {"f.txt"}},
      {true, 1, 1, {}, "new", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "new file " << c.newFile << " rewrite " << c.rewrite);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    std::remove((dir / "f.txt").c_str());
    WriteFile(site.OnDisk("f.txt.tarnvik"), "old");
    ClaimDownloadLeftover(site, "f.txt.tarnvik", "f.txt");
    if (c.newFile) WriteFile(site.OnDisk("f.txt"), "new");
    EXPECT_EQ(Download(site, "f.txt", "f.txt", {.rewrite = c.rewrite}), c.result);
    Names errors = c.errors;
    for (auto& e : errors) e.replace(e.find('@'), 1, dir.path());
    EXPECT_EQ(Errors(), errors);
    EXPECT_EQ(ReadFile(dir / "f.txt"), c.local);
    EXPECT_EQ(NamesIn(site.local), c.remote);
  }
}

TEST_F(DownloadFtpTest, AMaskFinishesALeftoverFirst) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  ::mkdir(site.OnDisk("out").c_str(), 0755);
  WriteFile(site.OnDisk("out/a.csv"), "a");
  WriteFile(site.OnDisk("out/b.csv.tarnvik"), "b");
  ClaimDownloadLeftover(site, "out/b.csv.tarnvik", "got.csv");
  EXPECT_EQ(Download(site, "out/*.csv", "got.csv", {.mask = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "got.csv"), "b");
  EXPECT_EQ(NamesIn(site.OnDisk("out")), Names{"a.csv"});

  EXPECT_EQ(Download(site, "out/*.csv", "got.csv", {.rewrite = 1, .mask = 1}), 1);
  EXPECT_EQ(ReadFile(dir / "got.csv"), "a");
  EXPECT_EQ(NamesIn(site.OnDisk("out")), Names{});
}

// Several terminals poll one server folder: a file in transfer there that no record of this
// task claims is another's transfer in progress (or an older version's), never this task's.
TEST_F(DownloadFtpTest, AServerFileInTransferOfAnotherIsNeverFetchedRenamedOrDeleted) {
  struct Case {
    std::string what;
    bool ownFile;  // big.bin is on the server too
    bool claimedElsewhere;  // a record of this task for another local target
    int mask;
    int result;
    std::string error;  // a part of the one error
  };
  const std::vector<Case> cases = {
      {"only the other's part", false, false, 0, 0, "Не получилось открыть файл /big.bin"},
      {"it holds the name of the file to fetch", true, false, 0, 0, "занято другой передачей"},
      {"another task's record", true, true, 0, 0, "занято другой передачей"},
      {"a mask takes the next file", true, false, 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    WriteFile(site.OnDisk("big.bin.tarnvik"), "theirs, half");
    if (c.ownFile) WriteFile(site.OnDisk("big.bin"), "whole");
    if (c.mask) WriteFile(site.OnDisk("next.bin"), "next");
    if (c.claimedElsewhere) ClaimDownloadLeftover(site, "big.bin.tarnvik", "other.bin");
    const std::string local = c.mask ? "got.bin" : "big.bin";
    EXPECT_EQ(Download(site, c.mask ? "*.bin" : "big.bin", local, {.mask = c.mask}), c.result);
    EXPECT_EQ(ReadFile(site.OnDisk("big.bin.tarnvik")), "theirs, half") << "left as it is";
    if (c.ownFile) {
      EXPECT_EQ(ReadFile(site.OnDisk("big.bin")), "whole");
    }
    if (c.mask) {
      EXPECT_EQ(ReadFile(dir / "got.bin"), "next") << "the other files are not blocked";
      EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    } else {
      EXPECT_FALSE(Exists(dir / local));
      EXPECT_FALSE(Exists(dir / (local + ".tarnvik-rec"))) << "no record of a transfer never begun";
      ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
      EXPECT_NE(Errors()[0].find(c.error), std::string::npos) << Errors()[0];
    }
    for (const char* name : {"got.bin", "other.bin.tarnvik-rec", "got.bin.tarnvik-rec"}) std::remove((dir / name).c_str());
  }
}

TEST_F(DownloadFtpTest, AFailureBeforeTheDataLeavesNothingBehindOnEitherSide) {
  struct Case {
    std::string what;
    test::FtpFaults faults;
    bool present;
  };
  test::TempDir logs;
  const std::vector<Case> cases = {
      {"a missing file", {.commandLog = logs / "missing"}, false},
      {"a refused rename", {.refuseRename = true, .commandLog = logs / "rename"}, true},
      {"a refused PASV", {.badPassive = true, .commandLog = logs / "pasv"}, true},
      // The client drops a connection whose reply has no end in sight; a new one gives the
      // server file its name back.
      {"a 227 past the reply bound", {.hugePassiveOnce = true, .commandLog = logs / "huge"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server(c.faults);
    const FtpSite site = SiteOf(server);
    target.clear();
    if (c.present) WriteFile(site.OnDisk("f.bin"), "data");
    // Where the client gets past the reply another way (as it may on a slow machine), the
    // file simply arrives; either way nothing is left under a name in transfer.
    if (Download(site, "f.bin", "f.bin") == 1 && c.faults.hugePassiveOnce) {
      EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
      EXPECT_EQ(NamesIn(site.local), Names{});
      continue;
    }
    EXPECT_NE(outcome, Outcome::Done);
    EXPECT_EQ(NamesIn(dir.path()), Names{}) << "no record without a part";
    EXPECT_EQ(NamesIn(site.local), c.present ? Names{"f.bin"} : Names{});
    const std::string commands = ReadFile(c.faults.commandLog);
    // A name this run never made is never asked to be renamed back.
    if (c.faults.refuseRename || !c.present) {
      EXPECT_EQ(commands.find("RNFR /f.bin.tarnvik"), std::string::npos) << commands;
    }
  }
}

// A part that ran into the disk's reserve would only fill the disk again at the next run.
TEST_F(DownloadFtpTest, APartThatFilledTheDiskIsNotKept) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  WriteFile(site.OnDisk("big.bin"), PatternBytes(8 << 20, 5));
  const DiskReserve saved = CurrentDiskReserve();
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
  const std::int64_t free = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  // Once part of the file is written, the disk is full: a reserve far past the free space,
  // whatever other tests write or delete beside this one meanwhile.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS && TaskProgress::From(m).doneBytes > 0) SetDiskReserve({free + (20LL << 30), -1});
  };
  const int result = Download(site, "big.bin", "big.bin");
  SetDiskReserve(saved);
  target.onMessage = nullptr;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(NamesIn(dir.path()), Names{}) << "neither the part nor its record";
  EXPECT_EQ(NamesIn(site.local), Names{"big.bin"}) << "the server file has its name back";
}

TEST_F(DownloadFtpTest, AMaskWithoutAMatchIsNeverSentAsAPath) {
  // vsftpd lists no dot files; one named exactly like the mask is what a literal path would
  // reach, and a move would fetch and delete it.
  test::VsFtpServer server;
  const FtpSite site = SiteOf(server);
  WriteFile(site.OnDisk(".hidden.c?v"), "not to be taken");
  WriteFile(site.OnDisk("a.log"), "other");
  EXPECT_EQ(Download(site, ".hidden.c?v", "got.csv", {.mask = 1}), 0);
  EXPECT_FALSE(Exists(dir / "got.csv"));
  EXPECT_EQ(ReadFile(site.OnDisk(".hidden.c?v")), "not to be taken");
  EXPECT_EQ(NamesIn(site.local), (Names{".hidden.c?v", "a.log"}));
  EXPECT_EQ(Errors(), Names{"Не получилось открыть файл /pub/.hidden.c?v, ошибка -79"});
}

TEST_F(DownloadFtpTest, TheUpdateTaskTakesTheNewestPackageAboveTheProgramsVersion) {
  struct Case {
    std::string what;
    Names packages;
    int copy, result;
    std::string fetched;
    Names errors;
    Names left;
  };
  // Around this program's version: one build above it with revision 5, ten builds above it
  // (which only a numeric comparison puts higher), the same, and the lowest there is.
  const auto pkg = [](const std::string& version) { return "pkg_" + version + ".zip"; };
  const std::string above = pkg(test::ProgramVersion(1, 5)), farAbove = pkg(test::ProgramVersion(10, 0)),
                    same = pkg(test::ProgramVersion()), lowest = pkg("0.0.0.0");
  const auto sorted = [](Names names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<Case> cases = {
      {"versions compare by number, copy keeps the package",
       {above, farAbove, lowest},
       1, 1, farAbove, {},
       sorted({lowest, above, farAbove})},
      {"without copy the package is deleted",
       {above, farAbove},
       0, 1, farAbove, {},
       {above}},
      {"nothing newer", {lowest, same}, 0, 0, "",
       {"Файл обновлений имеет более раннюю версию"}, sorted({lowest, same})},
      {"nothing found", {"other_1.0.5.0.zip"}, 0, 0, "", {"Файл обновлений не найден"}, {"other_1.0.5.0.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    std::remove((dir / "update.zip").c_str());
    ::mkdir(site.OnDisk("upd").c_str(), 0755);
    for (const auto& p : c.packages) WriteFile(site.OnDisk("upd/" + p), p);
    EXPECT_EQ(Download(site, "upd/pkg_%v.zip", "update.zip", {.copy = c.copy, .updateKind = 1}), c.result);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(outcome == Outcome::NothingToUpdate, c.result == 0);
    if (c.result == 1) {
      EXPECT_EQ(ReadFile(dir / "update.zip"), c.fetched);
    }
    EXPECT_EQ(Exists(dir / "update.zip"), c.result == 1);
    EXPECT_EQ(NamesIn(site.OnDisk("upd")), c.left);
  }
}

}  // namespace
}  // namespace tarnvik

namespace tarnvik {
namespace {

class DownloadBounds : public test::FtpTaskTest {};

// A server can neither make a download grow without end nor hold it by a byte now and then;
// either way the server's file keeps its name. What came of a trickle stays for a resume.
TEST_F(DownloadBounds, AnUnsizedFileBeyondTheCapAndATrickleEndTheTransfer) {
  struct Case {
    const char* what;
    test::FtpFaults faults;
    std::size_t size;
    long long cap;
    std::string error;
    Names local;
    Outcome outcome;
  } cases[] = {
      {"no SIZE and more than the cap", {.refuseSize = true}, 5000, 1000,
       "Размер файла /big.bin превышает допустимый", {}, Outcome::Failed},
      {"SIZE 10 and more than the cap", {.sizeReply = "10"}, 5000, 1000,
       "Размер файла /big.bin превышает допустимый", {}, Outcome::Failed},
      {"100 bytes a second", {.bytesPerSecond = 100}, 20000, -1, "Ошибка -1 при чтении файла /big.bin",
       {"big.bin.tarnvik", "big.bin.tarnvik-rec"}, Outcome::LinkBroken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server(c.faults);
    const FtpSite site = SiteOf(server);
    target.clear();
    WriteFile(site.OnDisk("big.bin"), PatternBytes(c.size));
    RunContext context = Context();
    if (c.cap >= 0) context.maxUnsizedBytes = c.cap;
    EXPECT_EQ(DownloadFtp(test::RequestFor(site.Url("big.bin"), test::LocalUrl(dir / "big.bin"), {},
                                           std::stoi(site.port)),
                          context),
              c.outcome);
    const auto errors = Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), c.error);
    EXPECT_EQ(NamesIn(dir.path()), c.local);
    EXPECT_EQ(NamesIn(site.local), Names{"big.bin"});
    for (const auto& name : c.local) std::remove((dir / name).c_str());
  }
}

// A run killed right after it sent its rename leaves its record, and the server may carry the
// rename out only once the next run has begun: after that run looked for a leftover, before
// its own rename. The file in transfer is then the one the record describes, taken up as it
// would have been had the rename come a moment sooner, not left as another transfer's.
TEST_F(DownloadFtpTest, AKilledRunsRenameThatLandsLateIsTakenUpByItsRecord) {
  test::PyFtpServer server({.lateRename = true});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(100000, 3);
  WriteFile(site.OnDisk("f.bin.tarnvik"), data);
  ClaimDownloadLeftover(site, "f.bin.tarnvik", "f.bin");
  ASSERT_EQ(std::rename(site.OnDisk("f.bin.tarnvik").c_str(), site.OnDisk("f.bin").c_str()), 0);
  ASSERT_EQ(Download(site, "f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(NamesIn(site.local), Names{});
}

// A run killed after the whole part was marked as about to take its name, before the rename:
// both the part and the server file are in transfer, and the record still claims them.
TEST_F(DownloadFtpTest, AKillBeforeTheWholePartTookItsNameLeavesBothSidesClaimed) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(100000, 5);
  WriteFile(site.OnDisk("f.bin.tarnvik"), data);
  ClaimDownloadLeftover(site, "f.bin.tarnvik", "f.bin");
  WriteFile(dir / "f.bin.tarnvik", data);
  TransferRecord record;
  ASSERT_TRUE(ReadRecord(RecordPathOf(dir / "f.bin"), record));
  record.finishing = true;
  ASSERT_TRUE(WriteRecord(RecordPathOf(dir / "f.bin"), record));
  ASSERT_EQ(Download(site, "f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(NamesIn(site.local), Names{});
}

}  // namespace
}  // namespace tarnvik
