// File-to-FTP tasks against real servers on 127.0.0.1.
#include "run/upload_ftp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>

#include "config/registry_store.h"
#include "run/archive_pack.h"
#include "run/download_ftp.h"
#include "run/download_http.h"
#include "run/local_copy.h"
#include "run/reports.h"
#include "run/transfer_record.h"
#include "support/bound_port.h"
#include "support/ftp_task.h"
#include "support/http_server.h"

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

// It adds nothing to the base, which supplies dir, target, stop, outcome, Upload, Errors and
// Infos; the class only names the suite. Upload gives 1 when the run succeeds and 0 when it does
// not, and outcome then holds the finer result of that run.
class UploadFtpTest : public test::FtpTaskTest {};

// The same fixture, with the server as a parameter: the body runs once for each mode listed at the
// instantiation below, and takes both the server to start and the passive flag from GetParam().
class UploadRoundTrip : public test::FtpTaskTest, public ::testing::WithParamInterface<test::ServerMode> {};

TEST_P(UploadRoundTrip, MoveAndCopyArriveIdenticalThroughTemporaryNames) {
  const test::RunningSite running = test::StartSite(GetParam());
  const FtpSite& site = running.site;
  // 5 * 4096 + 123 is 20603 bytes, so the length is no multiple of 4096 and a transfer that
  // dropped or padded a short last block would show in the comparison.
  const std::string data = PatternBytes(5 * 4096 + 123);
  WriteFile(dir / "f.bin", data);
  std::vector<Seen> seen;
  // The temporary names exist only while the upload runs, so both folders are listed from inside
  // the progress message. The handler stays installed after the move and goes on filling the same
  // vector during the copy.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) seen.push_back(Seen{NamesIn(dir.path()), NamesIn(site.local)});
  };
  // Neither rewrite nor compression is set, so a target that was already there would fail the run,
  // and the file travels under its plain temporary name.
  const TaskFlags move{.copy = 0, .passive = GetParam().passive};
  ASSERT_EQ(Upload(site, "f.bin", "moved.bin", move), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("moved.bin")), data);
  EXPECT_EQ(NamesIn(dir.path()), Names{}) << "a move leaves nothing behind";
  EXPECT_EQ(NamesIn(site.local), Names{"moved.bin"});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().local, (Names{"f.bin.tarnvik", "f.bin.tarnvik-rec"}))
      << "the local file is renamed while in transfer, its record beside it";
  EXPECT_EQ(seen.front().remote, Names{"moved.bin.tarnvik"}) << "the file travels under the temporary name";
  EXPECT_EQ(target.of(WM_TASK_PROGRESS).back().wparam, 100);

  WriteFile(dir / "g.bin", data);
  // Without this the first snapshot would still be the move's, and the check on seen.front() below
  // would compare the names of f.bin instead of g.bin.
  seen.clear();
  const TaskFlags copy{.copy = 1, .passive = GetParam().passive};
  ASSERT_EQ(Upload(site, "g.bin", "copied.bin", copy), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("copied.bin")), data);
  EXPECT_EQ(ReadFile(dir / "g.bin"), data);
  EXPECT_EQ(NamesIn(dir.path()), Names{"g.bin"});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().local, (Names{"g.bin.tarnvik", "g.bin.tarnvik-rec"})) << "a copy is renamed too";
  // The messages are not cleared between the two uploads, so this covers the move as well as the
  // copy.
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadRoundTrip,
                         ::testing::Values(test::ServerMode{"pyftpdlib", 1}, test::ServerMode{"vsftpd", 1},
                                           test::ServerMode{"vsftpd", 0}),
                         [](const auto& info) { return test::ModeName(info.param); });

// With 160 KiB to send and a cut after 96 KiB, about 64 KiB are left for the second run, which is
// under the limit again. Data of more than twice the cut would need a third run.
TEST_F(UploadFtpTest, ABrokenSendKeepsThePartAndTheNextRunAppendsTheRest) {
  // The server drops every data connection after 96 KiB; the rest fits into one more.
  test::PyFtpServer server({.cutAfter = 96 * 1024});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(160 * 1024);
  WriteFile(dir / "f.txt", data);
  EXPECT_EQ(Upload(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(outcome, Outcome::LinkBroken);
  EXPECT_EQ(NamesIn(dir.path()), (Names{"f.txt", "f.txt.tarnvik-rec"}))
      << "the local file is back under its name; the record ties the part on the server to it";
  ASSERT_EQ(NamesIn(site.local), Names{"f.txt.tarnvik"});
  // Read now because the next run renames the part away; its size is needed afterwards to judge
  // where the progress started.
  const std::string part = ReadFile(site.OnDisk("f.txt.tarnvik"));
  // The exact length is left open, since how much reached the disk before the cut is not fixed. It
  // only has to be a real part: not empty, and not the whole file.
  ASSERT_GT(part.size(), 0u);
  ASSERT_LT(part.size(), data.size());

  target.clear();
  EXPECT_EQ(Upload(site, "f.txt", "f.txt"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), data);
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
  EXPECT_EQ(NamesIn(dir.path()), Names{});
  // The messages were cleared before this run, so the list is exactly what the resumed upload
  // said, in order: the server accepts REST, then the part was found. Nothing here says that the
  // part was given up.
  EXPECT_EQ(Infos(), (Names{"Сервер поддерживает команду REST", "Обнаружен временный файл"}));
  const auto progress = target.of(WM_TASK_PROGRESS);
  ASSERT_FALSE(progress.empty());
  // A part of 98304 bytes out of 163840 gives 98304 * 100 / 163840 = 60, so the first progress
  // must be 60 or more. An upload begun again from zero would report less.
  EXPECT_GE(progress.front().wparam, static_cast<std::int64_t>(part.size() * 100 / data.size()))
      << "the resumed upload starts at the share already on the server";
}

TEST_F(UploadFtpTest, ATargetThatAppearsDuringTheTransferIsNotReplacedWithoutRewrite) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(4 * 64 * 1024, 6);
  WriteFile(dir / "f.txt", data);
  // The foreign file is written only once progress is reported, after the target was looked for at
  // the start and not found. Only a second look before the final rename can notice it.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS && !Exists(site.OnDisk("f.txt"))) WriteFile(site.OnDisk("f.txt"), "theirs");
  };
  EXPECT_EQ(Upload(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), "theirs");
  // The temporary name is gone too: an upload that may not take its final name leaves no part
  // behind on the server.
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
  EXPECT_EQ(ReadFile(dir / "f.txt"), data) << "the local file is back under its name";
  const Names errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("уже существует"), std::string::npos);
}

TEST_F(UploadFtpTest, AServerThatCannotResumeGetsTheWholeFileAgain) {
  struct Case {
    test::FtpFaults faults;
    Names infos;
  };
  // With REST refused, the part is noticed but the server is never reported as able to resume.
  // With APPE refused, REST still succeeds, so the run learns only on trying to append that it
  // cannot, and says so in a third message before it sends the whole file.
  const std::vector<Case> cases = {
      {{.refuseRest = true}, {"Обнаружен временный файл"}},
      {{.refuseAppe = true},
       {"Сервер поддерживает команду REST", "Обнаружен временный файл", "Сервер не поддерживает докачку"}},
  };
  for (const auto& c : cases) {
    test::PyFtpServer server(c.faults);
    const FtpSite site = SiteOf(server);
    target.clear();
    const std::string data = PatternBytes(20000, 7);
    WriteFile(dir / "f.txt", data);
    // A part that does not match the file, recorded as this file's: appending to it would show.
    WriteFile(site.OnDisk("f.txt.tarnvik"), std::string(9000, 'x'));
    // The fields are the server as host:port, the local name in transfer, the remote name in
    // transfer and the final remote name. The record names f.txt.tarnvik although the file lies
    // there as f.txt, which is the state a broken send leaves.
    TransferRecord record{"127.0.0.1:" + site.port, dir / "f.txt.tarnvik", "/f.txt.tarnvik", "/f.txt"};
    // The size and stamp must be taken after f.txt is written, because they are what ties the
    // record to this very file. With a mismatch the part would be refused for that reason, and the
    // server's refusal would never be tested.
    ASSERT_TRUE(LocalIdentity(dir / "f.txt", record.size, record.stamp));
    ASSERT_TRUE(WriteRecord(dir / "f.txt.tarnvik-rec", record));
    EXPECT_EQ(Upload(site, "f.txt", "f.txt"), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), data);
    EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
    EXPECT_EQ(NamesIn(dir.path()), Names{});
    EXPECT_EQ(Infos(), c.infos);
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
  }
}

TEST_F(UploadFtpTest, AnExistingTargetStaysWithoutRewriteAndIsReplacedWithIt) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  WriteFile(dir / "f.txt", "new");
  WriteFile(site.OnDisk("f.txt"), "old");
  EXPECT_EQ(Upload(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(Errors(), Names{"Файл /f.txt уже существует"});
  // No record lies beside the file either, so the run gave up before it prepared anything. That
  // lets the next call start from the same state without writing the file again.
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"}) << "nothing is renamed locally";
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), "old");

  // The second run differs from the first only in the rewrite flag, so that flag alone decides
  // whether the old file is replaced.
  EXPECT_EQ(Upload(site, "f.txt", "f.txt", {.rewrite = 1}), 1);
  EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), "new");
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
}

TEST_F(UploadFtpTest, FailuresBeforeTheTransferLeaveTheLocalFileAlone) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  EXPECT_EQ(Upload(site, "missing.txt", "f.txt"), 0);
  // dir.path() ends in a separator, since the name is joined to it directly here and in the
  // expected message.
  EXPECT_EQ(Errors(), Names{"Не получилось открыть файл " + dir.path() + "missing.txt"});

  target.clear();
  WriteFile(dir / "f.txt", "data");
  const test::BoundPort closed;
  // Only the port differs from the working site, so what fails is the connection and not the path
  // or the login.
  FtpSite nobody = site;
  nobody.port = closed.port();
  EXPECT_EQ(Upload(nobody, "f.txt", "f.txt"), 0);
  ASSERT_EQ(Errors().size(), 1u);
  // The server is named with the port the connection was tried on.
  EXPECT_EQ(Errors()[0].rfind("Не получилось подключится к 127.0.0.1:" + nobody.port + ". Ошибка ", 0), 0u)
      << Errors()[0];

  // A folder that does not exist on the server refuses STOR.
  target.clear();
  EXPECT_EQ(Upload(site, "f.txt", "no/such/f.txt"), 0);
  ASSERT_EQ(Errors().size(), 1u);
  // rfind with position 0 matches at the start or not at all, so it tests a prefix. The server's
  // error text that follows is left open.
  EXPECT_EQ(Errors()[0].rfind("Не получилось открыть файл /no/such/f.txt, ошибка ", 0), 0u) << Errors()[0];
  // A refused STOR leaves neither the name in transfer nor a record behind, so the next run meets
  // an ordinary file.
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"});
  EXPECT_EQ(ReadFile(dir / "f.txt"), "data");
}

TEST_F(UploadFtpTest, AStopDeletesTheRemotePartAndGivesTheFileBack) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(3 * 64 * 1024, 3);
  // The first progress message raises the flag, so the stop falls while data is moving. The flag
  // stays raised and the handler stays installed for the packed upload below as well.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) stop = 1;
  };
  WriteFile(dir / "f.txt", data);
  // A stop gives 0 like a failure but writes no error line; the check on Errors() further down
  // covers both stopped runs.
  EXPECT_EQ(Upload(site, "f.txt", "f.txt"), 0);
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.txt"});
  EXPECT_EQ(NamesIn(site.local), Names{});

  // A packed transfer stays under its name in transfer, claimed by its record, and is sent
  // again by the next run.
  EXPECT_EQ(Upload(site, "f.txt", "f.txt", {.compression = 1}), 0);
  // The source f.txt is gone once a move has packed it, so the archive is the only copy of the
  // data. Deleting it on a stop, as the remote part is deleted, would lose the file.
  EXPECT_EQ(NamesIn(dir.path()), (Names{"f.txt.tarnvik-rec", "f.txt.zip.tarnvik"}));
  EXPECT_EQ(NamesIn(site.local), Names{});
  EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());

  stop = 0;
  // Both steps are needed: with the handler still there, the first progress message would raise
  // the flag again and stop this run too.
  target.onMessage = nullptr;
  EXPECT_EQ(Upload(site, "f.txt", "f.txt", {.compression = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(NamesIn(dir.path()), Names{});
  EXPECT_EQ(NamesIn(site.local), Names{"f.txt.zip"});
  // A folder of its own, so that the listing holds nothing but the items of the archive.
  test::TempDir unpacked;
  ASSERT_TRUE(UnpackArchive(target.window(), site.OnDisk("f.txt.zip"), unpacked.path(), false));
  EXPECT_EQ(NamesIn(unpacked.path()), Names{"f.txt"});
  EXPECT_EQ(ReadFile(unpacked / "f.txt"), data);
}

TEST_F(UploadFtpTest, PackedUploadsHoldOneEntryNamedAfterTheLocalFile) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(30000, 5);
  for (const int copy : {0, 1}) {
    SCOPED_TRACE(copy);
    WriteFile(dir / "report.csv", data);
    std::vector<Seen> seen;
    target.onMessage = [&](const Message& m) {
      if (m.msg == WM_TASK_PROGRESS) seen.push_back(Seen{NamesIn(dir.path()), NamesIn(site.local)});
    };
    const std::string remote = "out" + std::to_string(copy) + ".csv";
    EXPECT_EQ(Upload(site, "report.csv", remote, {.copy = copy, .compression = 1}), 1)
        << ::testing::PrintToString(Errors());
    ASSERT_FALSE(seen.empty());
    // One server serves both rounds, so in the second out0.csv.zip is still there. The last name
    // in the listing is this round's, because out1 sorts after out0.
    EXPECT_EQ(seen.front().remote.back(), remote + ".zip.tarnvik");
    // A copy leaves report.csv in place, as only the archive made from it travels; a move has
    // already dropped it by the first progress. In both cases the record is named after report.csv
    // and not after the archive.
    EXPECT_EQ(seen.front().local,
              copy ? (Names{"report.csv", "report.csv.tarnvik-rec", "report.csv.zip.tarnvik"})
                   : (Names{"report.csv.tarnvik-rec", "report.csv.zip.tarnvik"}));
    EXPECT_EQ(NamesIn(dir.path()), copy ? Names{"report.csv"} : Names{});
    EXPECT_EQ(NamesIn(site.local).back(), remote + ".zip");
    test::TempDir unpacked;
    ASSERT_TRUE(UnpackArchive(target.window(), site.OnDisk(remote + ".zip"), unpacked.path(), false));
    // The entry keeps the local name although the remote file is called out0.csv.zip or
    // out1.csv.zip: the target's name decides only what the archive is called.
    EXPECT_EQ(NamesIn(unpacked.path()), Names{"report.csv"});
    EXPECT_EQ(ReadFile(unpacked / "report.csv"), data);
  }
}

TEST_F(UploadFtpTest, AfterALeftoverOnlyAFileUnderItsOwnNameMakesAnotherPass) {
  // The result is that of the whole call, which may make two passes. In the fourth case the
  // leftover lands as /f.txt, then the new file meets it without rewrite, so the call gives 0
  // although one file arrived. In the fifth, rewrite lets the new file replace the one just sent.
  struct Case {
    int copy, rewrite, result;
    Names errors;
    std::string remote;
    bool newFile = false;
  };
  // The leftover "old" arrives first; a copy puts it back under its name, and being the file
  // just sent it makes no second pass (which would only meet its own target). A new file
  // that was there beside the leftover goes next.
  const std::vector<Case> cases = {
      {0, 0, 1, {}, "old"},
      {1, 0, 1, {}, "old"},
      {1, 1, 1, {}, "old"},
      {0, 0, 0, {"Файл /f.txt уже существует"}, "old", true},
      {0, 1, 1, {}, "new", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "copy " << c.copy << " rewrite " << c.rewrite << " new " << c.newFile);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    WriteFile(dir / "f.txt.tarnvik", "old");
    // The record makes the leftover this task's own. Without it f.txt.tarnvik would count as
    // another task's file in transfer and would not be sent.
    ClaimUploadLeftover(site, "f.txt.tarnvik", "f.txt");
    if (c.newFile) WriteFile(dir / "f.txt", "new");
    EXPECT_EQ(Upload(site, "f.txt", "f.txt", {.copy = c.copy, .rewrite = c.rewrite}), c.result);
    EXPECT_EQ(Errors(), c.errors);
    EXPECT_EQ(ReadFile(site.OnDisk("f.txt")), c.remote);
    // f.txt remains in two situations: a copy has put it back, or the second pass failed and the
    // new file was kept. In the other cases both passes were moves and nothing stays.
    EXPECT_EQ(NamesIn(dir.path()), c.copy || (c.newFile && !c.result) ? Names{"f.txt"} : Names{});
    EXPECT_EQ(NamesIn(site.local), Names{"f.txt"});
    // The server is new in each round but dir is shared, so a file kept by this case would be sent
    // by the next one. Where f.txt is already gone the call fails, and that does not matter.
    std::remove((dir / "f.txt").c_str());
  }
}

TEST_F(UploadFtpTest, AMaskSendsALeftoverFirstThenOneFileARun) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "b.txt.tarnvik", "b");
  // The leftover goes first although a.txt sorts before b.txt, and it goes to the target its
  // record names, in.txt, which is also what the task asks for.
  ClaimUploadLeftover(site, "b.txt.tarnvik", "in.txt");
  EXPECT_EQ(Upload(site, "*.txt", "in.txt", {.mask = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("in.txt")), "b");
  EXPECT_EQ(NamesIn(dir.path()), Names{"a.txt"}) << "the leftover's pass made no second one for b.txt";

  // Rewrite is needed now because the first run left in.txt on the server; without it a.txt would
  // be refused as in the tests of an existing target.
  EXPECT_EQ(Upload(site, "*.txt", "in.txt", {.rewrite = 1, .mask = 1}), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("in.txt")), "a");
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

// A part on the server and a local file are one transfer only when the record says so.
TEST_F(UploadFtpTest, APartIsContinuedOnlyWhenItsRecordProvesItIsOfThisFile) {
  struct Case {
    std::string what;
    bool record;
    std::int64_t recordedSize;  // -1: the file's own
  };
  const std::vector<Case> cases = {
      {"a part nobody recorded", false, -1},
      {"a part recorded for another file of the name", true, 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    const std::string data = PatternBytes(20000, 8);
    WriteFile(dir / "u.bin", data);
    // Appending would put the last 11000 bytes of the file after these 9000, giving 20000 bytes:
    // the right size with the wrong contents. A size check would pass, so the test has to compare
    // the bytes.
    WriteFile(site.OnDisk("u.bin.tarnvik"), std::string(9000, 'x'));
    if (c.record) {
      TransferRecord record{"127.0.0.1:" + site.port, dir / "u.bin.tarnvik", "/u.bin.tarnvik", "/u.bin"};
      ASSERT_TRUE(LocalIdentity(dir / "u.bin", record.size, record.stamp));
      // Set after LocalIdentity, so the stamp is the file's own and the size alone disagrees:
      // 12345 recorded against 20000 on disk.
      record.size = c.recordedSize;
      ASSERT_TRUE(WriteRecord(dir / "u.bin.tarnvik-rec", record));
    }
    EXPECT_EQ(Upload(site, "u.bin", "u.bin"), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(ReadFile(site.OnDisk("u.bin")), data) << "sent whole, not appended to the foreign part";
    EXPECT_EQ(NamesIn(site.local), Names{"u.bin"});
    EXPECT_EQ(NamesIn(dir.path()), Names{});
  }
}

TEST_F(UploadFtpTest, APartStillBeingWrittenIsNotContinuedButReplaced) {
  // The server's part grows between the first two looks at it, as when the session of a
  // killed run still drains its socket into it.
  test::PyFtpServer server({.growParts = 1000});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(20000, 9);
  WriteFile(dir / "f.bin", data);
  // These are the true first 9000 bytes and the record fits the file, so by every other sign the
  // part could be continued. Only its growth speaks against it: with 1000 more bytes at its end, a
  // tail sent from offset 9000 would land in the wrong place.
  WriteFile(site.OnDisk("f.bin.tarnvik"), data.substr(0, 9000));
  TransferRecord record{"127.0.0.1:" + site.port, dir / "f.bin.tarnvik", "/f.bin.tarnvik", "/f.bin"};
  ASSERT_TRUE(LocalIdentity(dir / "f.bin", record.size, record.stamp));
  ASSERT_TRUE(WriteRecord(dir / "f.bin.tarnvik-rec", record));
  EXPECT_EQ(Upload(site, "f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("f.bin")), data);
  EXPECT_EQ(NamesIn(site.local), Names{"f.bin"});
}

TEST_F(UploadFtpTest, APartTheServerHoldsOtherwiseThanSentKeepsItsTemporaryNameAndTheSource) {
  // Another writer adds to the file once the upload has arrived.
  test::PyFtpServer server({.storeExtra = 5});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(30000, 10);
  WriteFile(dir / "f.bin", data);
  // The server ends up with 30005 bytes against 30000 sent, although the transfer itself met no
  // error. Only the comparison of sizes after the data can show it.
  EXPECT_EQ(Upload(site, "f.bin", "f.bin"), 0);
  EXPECT_EQ(NamesIn(site.local), Names{}) << "no final name for a file that is not what was sent";
  // No record is left, so the next run sends the file from its beginning.
  EXPECT_EQ(NamesIn(dir.path()), Names{"f.bin"});
  EXPECT_EQ(ReadFile(dir / "f.bin"), data);
  ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
  EXPECT_NE(Errors()[0].find("не совпадает"), std::string::npos) << Errors()[0];
}

TEST_F(UploadFtpTest, ARefusedStoreIsTriedOnceMore) {
  test::PyFtpServer server({.refuseStoreOnce = true});
  const FtpSite site = SiteOf(server);
  WriteFile(dir / "f.bin", "data");
  // A single call succeeds, so the second STOR is made within the same run and does not wait for
  // the next one.
  EXPECT_EQ(Upload(site, "f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("f.bin")), "data");
}

// The state a kill between the final rename and the settling of the local file leaves.
TEST_F(UploadFtpTest, AnUploadKilledAfterItsFinalRenameIsSettledByTheNextRun) {
  struct Case {
    int compression;
    std::string to;      // the task's remote path
    std::string remote;  // the name the killed run gave the file
  };
  const std::vector<Case> cases = {
      {0, "f.txt", "f.txt"},
      {1, "f.txt", "f.txt.zip"},
      // A date stamp differs from run to run: the killed run's names are the record's.
      {0, "f_%d.txt", "f_19-12-2007+10-30-05.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    // The killed run left the local file under its name in transfer, which for a packed upload is
    // the archive's. The record further down is f.txt.tarnvik-rec either way, since it is named
    // after the source.
    const std::string sent = dir / (c.compression ? "f.txt.zip.tarnvik" : "f.txt.tarnvik");
    WriteFile(sent, "whole file");
    WriteFile(site.OnDisk(c.remote), "whole file");
    // The remote names come from c.remote and not from c.to. In the %d case the next run's own
    // stamp would give another name, and it would look for a file the server does not have.
    TransferRecord record{"127.0.0.1:" + site.port, sent, "/" + c.remote + ".tarnvik", "/" + c.remote};
    ASSERT_TRUE(LocalIdentity(sent, record.size, record.stamp));
    // This marks the remote file as the task's own finished upload. Rewrite is not set, so a run
    // that took it for a foreign target would fail because the file already exists.
    record.finishing = true;
    ASSERT_TRUE(WriteRecord(dir / "f.txt.tarnvik-rec", record));
    EXPECT_EQ(Upload(site, "f.txt", c.to, {.compression = c.compression}), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(NamesIn(dir.path()), Names{}) << "the move is completed";
    EXPECT_EQ(NamesIn(site.local), Names{c.remote}) << "and not made again";
    EXPECT_EQ(ReadFile(site.OnDisk(c.remote)), "whole file");

    // The kill came later, after the local file was removed and before its record was.
    ASSERT_TRUE(WriteRecord(dir / "f.txt.tarnvik-rec", record));
    // There is no source at all now, which without a record is the error of a file that cannot be
    // opened. The finishing record turns it into a success, and nothing is sent.
    EXPECT_EQ(Upload(site, "f.txt", c.to, {.compression = c.compression}), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(NamesIn(dir.path()), Names{}) << "only the record was left";
    EXPECT_EQ(NamesIn(site.local), Names{c.remote});
  }
}

// A file in transfer in the outbox that no record of this task claims is another task's (a
// download still filling it, a copy, another server's upload) or an older version's.
TEST_F(UploadFtpTest, AFileInTransferOfAnotherTaskIsNeverSentRenamedOrDeleted) {
  struct Case {
    std::string what;
    std::string leftover;
    int compression;
    bool ownFile;
    std::string claimedFor;  // another remote target a record names; empty: no record
    int mask;
    int result;
    std::string error;
  };
  // In the first case there is no big.bin, so the leftover must not stand in for it and the run
  // finds no file to open. In the next three big.bin exists but its name in transfer is taken.
  // Under the mask big.bin is passed over for the same reason and next.bin is sent.
  const std::vector<Case> cases = {
      {"a download's cut part", "big.bin.tarnvik", 0, false, "", 0, 0, "Не получилось открыть файл"},
      {"it holds the name of the file to send", "big.bin.tarnvik", 0, true, "", 0, 0, "занято другой передачей"},
      {"another server's upload", "big.bin.tarnvik", 0, true, "elsewhere.bin", 0, 0, "занято другой передачей"},
      {"a packed one of another task", "big.bin.zip.tarnvik", 1, true, "", 0, 0, "занято другой передачей"},
      {"a mask sends the next file", "big.bin.tarnvik", 0, true, "", 1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    target.clear();
    test::TempDir local;
    WriteFile(dir / c.leftover, "theirs, half");
    if (c.ownFile) WriteFile(dir / "big.bin", "mine");
    if (c.mask) WriteFile(dir / "next.bin", "next");
    // The record is sound but names another remote target, so it proves the leftover belongs to a
    // different upload.
    if (!c.claimedFor.empty()) ClaimUploadLeftover(site, c.leftover, c.claimedFor);
    EXPECT_EQ(Upload(site, c.mask ? "*.bin" : "big.bin", "in.bin", {.compression = c.compression, .mask = c.mask}),
              c.result);
    EXPECT_EQ(ReadFile(dir / c.leftover), "theirs, half") << "left as it is";
    if (c.ownFile) {
      EXPECT_EQ(ReadFile(dir / "big.bin"), "mine");
    }
    if (c.mask) {
      EXPECT_EQ(ReadFile(site.OnDisk("in.bin")), "next") << "the other files are not blocked";
      EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    } else {
      EXPECT_EQ(NamesIn(site.local), Names{}) << "nothing sent";
      ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
      EXPECT_NE(Errors()[0].find(c.error), std::string::npos) << Errors()[0];
    }
    // The cases share dir, so each name a case may have left is removed; the result is ignored, as
    // no case leaves them all.
    for (const char* name : {"big.bin", "next.bin", "big.bin.tarnvik-rec", "big.bin.tarnvik", "big.bin.zip.tarnvik"}) {
      std::remove((dir / name).c_str());
    }
  }
}

// A task list is a chain: the file one task writes is the next one's to send. While the
// upload has it under its name in transfer, a task that writes that name again (a copy or a
// download into the same folder) must not take it for a stale part of its own.
TEST_F(UploadFtpTest, ItsFileInTransferIsNoStalePartOfATaskThatWritesItsName) {
  test::PyFtpServer server;
  test::PyHttpServer http;
  ASSERT_TRUE(http.ok());
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(200 * 1024 + 9, 4);
  WriteFile(dir / "out.bin.tarnvik", data);
  ClaimUploadLeftover(site, "out.bin.tarnvik", "sent.bin");
  // Kept to compare byte for byte after each writer, since a writer that claimed the name would
  // replace the record even if it left the data alone.
  const std::string record = ReadFile(dir / "out.bin.tarnvik-rec");
  test::TempDir elsewhere;
  WriteFile(elsewhere / "new.bin", "a newer file");
  WriteFile(site.OnDisk("new.bin"), "a newer file");
  WriteFile(http.root() + "new.bin", "a newer file");
  UrlParts fromHttp;
  ASSERT_TRUE(CrackTaskUrl(http.Url("/new.bin"), fromHttp));
  const int port = std::stoi(site.port);
  const UrlParts to = test::LocalUrl(dir / "out.bin");
  // The calls are wrapped so that each runs inside the loop, after the messages are cleared. All
  // three have out.bin as their target, and so want the same name in transfer.
  const std::vector<std::pair<std::string, std::function<Outcome()>>> writers = {
      {"a local copy", [&] { return CopyLocalFile(test::RequestFor(test::LocalUrl(elsewhere / "new.bin"), to, {}), Context()); }},
      {"an FTP download", [&] { return DownloadFtp(test::RequestFor(site.Url("new.bin"), to, {}, port), Context()); }},
      {"an HTTP download", [&] { return DownloadHttp(test::RequestFor(fromHttp, to, {}), Context()); }},
  };
  // Nothing is restored between the writers: each one meets what the one before left, so a change
  // made by any of them would fail the checks.
  for (const auto& [what, write] : writers) {
    SCOPED_TRACE(what);
    target.clear();
    EXPECT_EQ(write(), Outcome::Failed);
    ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Errors());
    EXPECT_NE(Errors()[0].find("занято другой передачей"), std::string::npos) << Errors()[0];
    EXPECT_EQ(NamesIn(dir.path()), (Names{"out.bin.tarnvik", "out.bin.tarnvik-rec"}));
    EXPECT_EQ(ReadFile(dir / "out.bin.tarnvik"), data);
    EXPECT_EQ(ReadFile(dir / "out.bin.tarnvik-rec"), record);
  }
  // The sources are untouched too: a refused writer must not have consumed the file it was to
  // move.
  EXPECT_EQ(NamesIn(elsewhere.path()), Names{"new.bin"});
  EXPECT_TRUE(test::Exists(site.OnDisk("new.bin")));
  target.clear();
  // The upload that owned the name can still finish from its leftover and record, after three
  // other tasks have tried to take it.
  ASSERT_EQ(Upload(site, "out.bin", "sent.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("sent.bin")), data);
  EXPECT_EQ(NamesIn(dir.path()), Names{});
}

TEST_F(UploadFtpTest, AServerWithoutSizeReceivesTheFileOnItsFinalReplyAndTheLogSaysSo) {
  test::PyFtpServer server({.refuseSize = true});
  const FtpSite site = SiteOf(server);
  const std::string data = PatternBytes(3 * 64 * 1024 + 5, 8);
  WriteFile(dir / "f.bin", data);
  EXPECT_EQ(Upload(site, "f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("f.bin")), data);
  EXPECT_EQ(NamesIn(site.local), Names{"f.bin"});
  EXPECT_EQ(NamesIn(dir.path()), Names{});
  const auto infos = Infos();
  // The line is counted because other information lines may stand beside it. It must come exactly
  // once, although a run asks for SIZE at more than one point.
  EXPECT_EQ(std::count(infos.begin(), infos.end(),
                       "Размер файла /f.bin на сервере не проверен: сервер не поддерживает команду SIZE"),
            1)
      << ::testing::PrintToString(infos);
}

TEST_F(UploadFtpTest, UnderABroadMaskTheUsersOwnArchiveIsAFileLikeAnyOther) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  WriteFile(dir / "report.zip", "the user's own");
  // The name ends in .zip and the task packs, yet the file is neither taken for an archive in
  // transfer nor sent as it is: in.zip holds report.zip as its one entry.
  EXPECT_EQ(Upload(site, "*", "in", {.copy = 1, .compression = 1, .mask = 1}), 1)
      << ::testing::PrintToString(Errors());
  EXPECT_EQ(NamesIn(dir.path()), Names{"report.zip"}) << "kept, as Copy says";
  EXPECT_EQ(ReadFile(dir / "report.zip"), "the user's own");
  test::TempDir unpacked;
  ASSERT_TRUE(UnpackArchive(target.window(), site.OnDisk("in.zip"), unpacked.path(), false));
  EXPECT_EQ(NamesIn(unpacked.path()), Names{"report.zip"}) << "sent packed like any file";
}

TEST_F(UploadFtpTest, AnOlderVersionsParkedArchiveIsTakenUpOnlyWhenItHoldsWhatItWouldHave) {
  struct Case {
    std::string what;
    std::string item;  // the one item of f.txt.zip
    Names localAfter;
  };
  // In both cases f.txt itself is missing and only f.txt.zip is there. If its item is called
  // f.txt, the archive is sent as the packed file; if not, the task has no source, gives 0 and
  // leaves the archive in place.
  const std::vector<Case> cases = {
      {"parked by an older version: one item named after the file", "f.txt", {}},
      {"the user's own archive", "other.txt", {"f.txt.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PyFtpServer server;
    const FtpSite site = SiteOf(server);
    // Packing starts from another folder, so that neither f.txt nor other.txt ever lies in the
    // outbox and could be sent itself.
    test::TempDir packing;
    WriteFile(packing / c.item, "parked");
    ASSERT_TRUE(PackFileToArchive(target.window(), dir / "f.txt.zip", packing / c.item));
    EXPECT_EQ(Upload(site, "f.txt", "f.txt", {.compression = 1}), c.item == "f.txt" ? 1 : 0);
    EXPECT_EQ(NamesIn(dir.path()), c.localAfter);
    EXPECT_EQ(NamesIn(site.local), c.item == "f.txt" ? Names{"f.txt.zip"} : Names{});
  }
}

TEST_F(UploadFtpTest, AnUploadWaitsSixTimes) {
  // Each batch is one wait, and the STOR two: its 150, then its 226 after the data. The
  // resume test and the target and the part looked for go with the login; the part's size
  // and the target once more before the final rename; the rename's two halves together.
  const struct {
    int rewrite;
    Names batches;
  } cases[] = {
      {0, {"USER+PASS+TYPE+REST+SIZE+SIZE", "PASV", "STOR", "SIZE+SIZE", "RNFR+RNTO"}},
      {1, {"USER+PASS+TYPE+REST+SIZE", "PASV", "STOR", "SIZE", "DELE+RNFR+RNTO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rewrite);
    // Declared before the server, so the folder outlives the server that logs into it; being apart
    // from dir, it does not appear among the files to send.
    test::TempDir logs;
    test::PyFtpServer server({.batchLog = logs / "batches"});
    const FtpSite site = SiteOf(server);
    WriteFile(dir / "f.bin", PatternBytes(1024));
    // The old target gives DELE something to delete, and the check on the contents at the end
    // shows that it was replaced.
    if (c.rewrite == 1) WriteFile(site.OnDisk("f.bin"), "old");
    ASSERT_EQ(Upload(site, "f.bin", "f.bin", {.rewrite = c.rewrite}), 1) << ::testing::PrintToString(Errors());
    EXPECT_EQ(test::BatchesIn(logs / "batches"), c.batches);
    EXPECT_EQ(ReadFile(site.OnDisk("f.bin")), PatternBytes(1024));
  }
}

TEST_F(UploadFtpTest, AServerThatLosesBatchedRepliesHearsOneCommandAtATimeFromThenOn) {
  test::TempDir logs;
  test::PyFtpServer server({.batchLog = logs / "batches", .oneByOne = true});
  const FtpSite site = SiteOf(server);
  const std::string said = "Сервер 127.0.0.1:" + site.port +
                           " теряет ответы на команды, отправленные вместе: дальше команды ему идут по одной";
  WriteFile(dir / "f.bin", PatternBytes(1024));
  // The PASS that went with the USER is never answered: this run fails at its login...
  EXPECT_EQ(Upload(site, "f.bin", "f.bin"), 0);
  // Taken before target.clear() below, which would drop the line this run has to have said exactly
  // once.
  const Names first = Infos();
  EXPECT_EQ(std::count(first.begin(), first.end(), said), 1) << ::testing::PrintToString(first);
  // The finding is kept under host:port in the process's registry, which is how a later upload to
  // the same server knows of it from its first command.
  Registry& registry = ProcessRegistry();
  EXPECT_TRUE(SendsOneByOne(registry, "127.0.0.1:" + site.port));
  // ... and every later one sends one command at a time, and says nothing more of it.
  target.clear();
  // The failed run logged its USER and PASS as one batch; left in the log, it would break the
  // check that no batch holds more than one command.
  std::remove((logs / "batches").c_str());
  ASSERT_EQ(Upload(site, "f.bin", "f.bin"), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(ReadFile(site.OnDisk("f.bin")), PatternBytes(1024));
  const Names later = Infos();
  EXPECT_EQ(std::count(later.begin(), later.end(), said), 0);
  const Names batches = test::BatchesIn(logs / "batches");
  // A plus sign joins the commands of one batch in the log, so a line without one is a single
  // command.
  EXPECT_TRUE(std::none_of(batches.begin(), batches.end(),
                           [](const std::string& b) { return b.find('+') != std::string::npos; }))
      << ::testing::PrintToString(batches);
}

TEST_F(UploadFtpTest, TheDateStampNamesTheRemoteFile) {
  test::PyFtpServer server;
  const FtpSite site = SiteOf(server);
  WriteFile(dir / "f.csv", "x");
  EXPECT_EQ(Upload(site, "f.csv", "data_%d.csv"), 1) << ::testing::PrintToString(Errors());
  const Names names = NamesIn(site.local);
  ASSERT_EQ(names.size(), 1u);
  // The clock is not fixed, so only the shape is checked: day, month and four-digit year, a plus
  // sign, then the time, as in data_19-12-2007+10-30-05.csv.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(data_\d\d-\d\d-\d{4}\+\d\d-\d\d-\d\d\.csv)"))) << names[0];
}

}  // namespace
}  // namespace tarnvik

namespace tarnvik {
namespace {

// It adds nothing to the base either; it gives the test of how long a slow server may hold an
// upload a suite of its own.
class UploadBounds : public test::FtpTaskTest {};

// A server that takes a byte now and then cannot hold the upload for ever: once the socket's
// buffers are full, less than the least a limit must take ends it, and the file waits whole.
TEST_F(UploadBounds, AServerThatReadsATrickleEndsTheTransfer) {
  test::PyFtpServer server({.bytesPerSecond = 200});
  const test::FtpSite site = test::SiteOf(server);
  // The file has to be far larger than the socket's buffers, or they would swallow it whole and
  // the sender would never stall. At 200 bytes a second these 33554432 bytes would take some 46
  // hours, so the test ends in reasonable time only if the limit works.
  const std::string data = test::PatternBytes(32 << 20);
  test::WriteFile(dir / "u.bin", data);
  EXPECT_EQ(Upload(site, "u.bin", "u.bin"), 0);
  const auto errors = Errors();
  ASSERT_FALSE(errors.empty());
  // Only the first error is fixed, as others may follow once the transfer has been broken off.
  EXPECT_EQ(errors.front(), "Ошибка -1 при записи в файл /u.bin");
  EXPECT_EQ(test::ReadFile(dir / "u.bin"), data) << "the source is given back whole";
}

}  // namespace
}  // namespace tarnvik
