/*
 * Runs CopyLocalFile on real files in a temporary folder and checks the result, what is left on
 * disk and the messages sent to a recording window. During a transfer the source and the
 * unfinished target both carry the suffix .tarnvik, and a .tarnvik-rec file beside the target ties
 * the two together. Many tests build such a state by hand, as a run that was cut off would leave
 * it, and then let the next run deal with it. Others hook target.onMessage to act in the middle of
 * a copy; the stop flag and the disk reserve outlast the run, so a test that changes them resets
 * them before a run that is meant to succeed.
 */
#include "run/local_copy.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/wildcard.h"
#include "platform/disk_reserve.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "run/reports.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"
#include "support/ftp_task.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// A path that cannot be cracked is reported by EXPECT and the parts are still returned, since
// ASSERT cannot be used in a function with a return value.
UrlParts Local(const std::string& path) {
  UrlParts p;
  EXPECT_TRUE(CrackTaskUrl("file:" + path, p));
  return p;
}

// Folds the outcome into 1 for arrived and 0 for the rest, so a stop and a failure look the same
// here; the tests tell them apart by the messages and the files left behind. Window and stop flag
// are passed in because the tests that loop over cases use a recording target of their own for
// each.
int CopyWith(const std::string& from, const std::string& to, int copy, int rewrite, int mask, WindowHandle window,
             StopFlag* stop) {
  TransferRequest request;
  request.from = Local(from);
  request.to = Local(to);
  request.copy = copy != 0;
  request.rewrite = rewrite != 0;
  request.mask = mask != 0;
  RunContext context;
  context.window = window;
  context.stop = stop;
  return Arrived(CopyLocalFile(request, context)) ? 1 : 0;
}

// GoogleTest builds a new fixture for each test, so folder, messages and stop flag start out fresh
// every time.
class LocalCopy : public ::testing::Test {
 protected:
  int Copy(const std::string& from, const std::string& to, int copy, int rewrite, int mask = 0) {
    return CopyWith(dir / from, dir / to, copy, rewrite, mask, target.window(), &stop);
  }
  // Reads WM_LOG_TEXT only. A failure that carries a system reason arrives as WM_LOG_TEXT_DETAIL
  // and has to be fetched with target.of, so an empty list here does not rule one out.
  std::vector<std::string> Errors() const { return target.texts(WM_LOG_TEXT); }

  test::TempDir dir;
  test::RecordingTarget target;
  StopFlag stop{0};
};

TEST_F(LocalCopy, MoveAndCopyDeliverIdenticalBytesThroughTemporaryNames) {
  // Three full blocks and a short one of 17 bytes, so the last read is smaller than the buffer.
  const std::string data = test::PatternBytes(3 * kTransferBlockSize + 17);
  test::WriteFile(dir / "a.bin", data);
  std::vector<bool> tempsSeen;
  // Looks at the disk from inside the copy: the handler has to run while the transfer is still
  // under way, or the temporary names would be gone again.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) tempsSeen.push_back(test::Exists(dir / "a.bin.tarnvik") && test::Exists(dir / "b.bin.tarnvik"));
  };
  EXPECT_EQ(Copy("a.bin", "b.bin", 0, 0), 1);
  EXPECT_EQ(test::ReadFile(dir / "b.bin"), data);
  EXPECT_FALSE(test::Exists(dir / "a.bin"));
  EXPECT_FALSE(test::Exists(dir / "a.bin.tarnvik"));
  EXPECT_FALSE(test::Exists(dir / "b.bin.tarnvik"));
  ASSERT_FALSE(tempsSeen.empty());
  EXPECT_TRUE(tempsSeen.front()) << "during the transfer both temporary names exist";
  std::vector<std::int64_t> percents;
  for (const auto& m : target.of(WM_TASK_PROGRESS)) percents.push_back(m.wparam);
  // One report per block, rounded down: after one block of three and a bit 33, then 66, then 99
  // because 17 bytes are missing, and 100 after the short block.
  EXPECT_EQ(percents, (std::vector<std::int64_t>{33, 66, 99, 100}));

  EXPECT_EQ(Copy("b.bin", "c.bin", 1, 0), 1);
  EXPECT_EQ(test::ReadFile(dir / "b.bin"), data);
  EXPECT_EQ(test::ReadFile(dir / "c.bin"), data);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LocalCopy, AnExistingTargetFailsWithoutRewriteAndIsReplacedWithIt) {
  test::WriteFile(dir / "a", "new");
  test::WriteFile(dir / "b", "old");
  EXPECT_EQ(Copy("a", "b", 0, 0), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Файл " + dir.path() + "b уже существует"}));
  // The refused run has to leave both files as they were; the call below takes the same source
  // again and differs only in Rewrite.
  EXPECT_EQ(test::ReadFile(dir / "a"), "new");
  EXPECT_EQ(test::ReadFile(dir / "b"), "old");
  EXPECT_EQ(Copy("a", "b", 0, 1), 1);
  EXPECT_EQ(test::ReadFile(dir / "b"), "new");
}

TEST_F(LocalCopy, AZeroLengthFileArrivesWithoutProgress) {
  test::WriteFile(dir / "empty", "");
  EXPECT_EQ(Copy("empty", "out", 0, 0), 1);
  EXPECT_TRUE(test::Exists(dir / "out"));
  EXPECT_EQ(test::ReadFile(dir / "out"), "");
  // No block is ever written, so there is nothing to report a percentage for, yet the empty target
  // must still be created.
  EXPECT_TRUE(target.of(WM_TASK_PROGRESS).empty());
}

TEST_F(LocalCopy, AStopMidFileDropsThePartialTargetAndGivesTheSourceBack) {
  // Ten blocks, so that the stop set at the first progress message comes well before the end of
  // the file.
  const std::string data = test::PatternBytes(10 * kTransferBlockSize);
  test::WriteFile(dir / "a", data);
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS) stop = 1;
  };
  EXPECT_EQ(Copy("a", "b", 0, 0), 0);
  EXPECT_EQ(test::ReadFile(dir / "a"), data);
  EXPECT_FALSE(test::Exists(dir / "a.tarnvik"));
  EXPECT_FALSE(test::Exists(dir / "b.tarnvik"));
  EXPECT_FALSE(test::Exists(dir / "b"));
  // A stop is the user's wish and not a failure: the result is 0, but no line is logged.
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LocalCopy, ASourceThatCannotGetItsNameBackAfterAStopStaysThisTasksLeftover) {
  // A new file takes the source's name while the copy runs: the stopped copy cannot give the
  // source back, so its record must go on claiming it, or the next run would call it foreign.
  const std::string data = test::PatternBytes(10 * kTransferBlockSize);
  test::WriteFile(dir / "a", data);
  target.onMessage = [&](const Message& m) {
    // Acts once only: further progress messages after the stop must not write the new file again.
    if (m.msg != WM_TASK_PROGRESS || stop.load() == 1) return;
    // The name is free at this moment because the source in transfer is called a.tarnvik.
    test::WriteFile(dir / "a", "new");
    stop = 1;
  };
  EXPECT_EQ(Copy("a", "b", 0, 1), 0);
  // The old bytes stay under the transfer name, since giving them back would overwrite the new
  // file; the partial target is dropped all the same.
  EXPECT_EQ(test::ReadFile(dir / "a.tarnvik"), data);
  EXPECT_FALSE(test::Exists(dir / "b.tarnvik"));
  // Hook and flag are both cleared, or the second run would be stopped as well.
  target.onMessage = nullptr;
  stop = 0;
  // Rewrite is needed here: this run delivers the leftover to b and then the new file to the same
  // place.
  EXPECT_EQ(Copy("a", "b", 0, 1), 1);
  EXPECT_EQ(test::ReadFile(dir / "b"), "new");  // the leftover went first, the new file after it
  EXPECT_FALSE(test::Exists(dir / "a.tarnvik"));
  EXPECT_FALSE(test::Exists(dir / "a"));
  // The Russian words say that a file is not from this task. They must not turn up in either run,
  // because the record kept after the stop still claims a.tarnvik.
  for (const std::string& line : target.texts(WM_LOG_TEXT)) EXPECT_EQ(line.find("не из этого задания"), std::string::npos) << line;
}

TEST_F(LocalCopy, ALeftoverIsResumedFromItsLengthAndThenTheNewSourceIsTaken) {
  const std::string data = test::PatternBytes(5 * kTransferBlockSize + 100);
  // The partial target's first bytes differ from the source: a resume keeps them, a restart would not.
  const std::string written = std::string(kTransferBlockSize + 10, 'X');
  // newSource puts a fresh file at the source's own name beside the leftover, and error is a piece
  // of the one line expected, null when none is.
  struct Case {
    const char* what;
    bool newSource;
    int rewrite;
    int result;
    const char* error;
    bool recorded = true;  // the part's record ties it to the source in transfer
    int copy = 0;
  } cases[] = {
      {"no new source: the leftover was all there was", false, 0, 1, nullptr},
      {"a new source meets the target just written", true, 0, 0, "уже существует"},
      {"a new source replaces it with Rewrite", true, 1, 1, nullptr},
      {"a part no record ties to the source is not continued", false, 0, 1, nullptr, false},
      // The leftover given back to its own name is no new file to copy a second time.
      {"with Copy the leftover is kept and copied once", false, 0, 1, nullptr, true, 1},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    test::RecordingTarget t;
    // Without a record the source is not in transfer: a run that takes it writes one first.
    test::WriteFile(d / (c.recorded ? "a.tarnvik" : "a"), data);
    test::WriteFile(d / "b.tarnvik", written);
    if (c.recorded) {
      // The first field, the peer, is empty because both ends are local. Size and stamp are read
      // from the source below, so it must already be on disk.
      TransferRecord record{"", d / "a.tarnvik", d / "b.tarnvik", d / "b"};
      ASSERT_TRUE(LocalIdentity(d / "a.tarnvik", record.size, record.stamp));
      ASSERT_TRUE(WriteRecord(d / "b.tarnvik-rec", record));
    }
    if (c.newSource) test::WriteFile(d / "a", "the next file");
    EXPECT_EQ(CopyWith(d / "a", d / "b", c.copy, c.rewrite, 0, t.window(), &stop), c.result) << c.what;
    if (c.copy) EXPECT_EQ(test::ReadFile(d / "a"), data) << c.what;
    const std::string b = test::ReadFile(d / "b");
    // Three endings: the new file has replaced the resumed one, the resumed file is there with its
    // X bytes at the front, or, with no record, the part was thrown away and the target equals the
    // source from its first byte.
    if (c.newSource && c.rewrite) {
      EXPECT_EQ(b, "the next file") << c.what;
      EXPECT_FALSE(test::Exists(d / "a")) << c.what;
    } else if (c.recorded) {
      EXPECT_EQ(b, written + data.substr(written.size())) << c.what << ": continued where the part ended";
    } else {
      EXPECT_EQ(b, data) << c.what;
    }
    EXPECT_FALSE(test::Exists(d / "a.tarnvik")) << c.what;
    EXPECT_FALSE(test::Exists(d / "b.tarnvik")) << c.what;
    const auto errors = t.texts(WM_LOG_TEXT);
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty()) << c.what;
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << c.what;
      // In this case the result is 0 although the leftover did arrive: b holds the resumed file,
      // and only the new source was refused because b now exists. It therefore has to be back
      // under its own name.
      EXPECT_EQ(test::ReadFile(d / "a"), "the next file") << c.what;
    }
  }
}

TEST_F(LocalCopy, AMaskTakesOneFilePerRunLeftoversFirst) {
  CreateDirectoryAt(dir / "in");
  // Each file holds its own name as content, so reading out.csv after a run tells which one
  // arrived.
  for (const char* n : {"1.csv", "2.csv", "3.csv"}) test::WriteFile(dir / "in/" + n, n);
  test::WriteFile(dir / "in/3.csv.tarnvik", "3-leftover");
  // The record makes 3.csv.tarnvik this task's own. Without it the leftover would count as foreign
  // and 3.csv would be passed over along with it.
  TransferRecord record{"", dir / "in/3.csv.tarnvik", dir / "out.csv.tarnvik", dir / "out.csv"};
  ASSERT_TRUE(LocalIdentity(dir / "in/3.csv.tarnvik", record.size, record.stamp));
  ASSERT_TRUE(WriteRecord(dir / "out.csv.tarnvik-rec", record));
  std::vector<std::string> arrived;
  // Four runs for three arrivals: the last one finds the folder empty and returns 0. Rewrite is on
  // because every run delivers to the same out.csv, which is why the content is read before the
  // next run starts.
  for (int run = 0; run < 4; ++run) {
    if (Copy("in/*.csv", "out.csv", 0, 1, 1) == 1) arrived.push_back(test::ReadFile(dir / "out.csv"));
  }
  // Run 1 finishes the leftover of 3.csv, then moves the new 3.csv over it in its second round.
  EXPECT_EQ(arrived, (std::vector<std::string>{"3.csv", "1.csv", "2.csv"}));
  EXPECT_TRUE(FindMatches(dir / "in/*").empty());
}

// The texts name the files the task names, never their names in transfer.
// A part that ran into the disk's reserve would only fill the disk again at the next run:
// it goes, the source gets its name back, and the line names the target and the reason.
TEST_F(LocalCopy, APartThatFilledTheDiskIsNotKept) {
  const std::string data = test::PatternBytes(4 * kTransferBlockSize, 9);
  test::WriteFile(dir / "a.bin", data);
  // The reserve is not part of the request but a setting that outlives this test, so it is kept
  // here and put back right after the copy, before any check can end the test early.
  const DiskReserve saved = CurrentDiskReserve();
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
  const std::int64_t free = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  // Once part of the file is written, the disk is full: a reserve far past the free space,
  // whatever other tests write or delete beside this one meanwhile.
  target.onMessage = [&](const Message& m) {
    // Waits until some bytes are written, so that a part exists when the disk "fills". The reserve
    // is set 20 GiB above what was free: with 100 GiB free it becomes 120 GiB, and other tests
    // would have to delete 20 GiB to make the write succeed.
    if (m.msg == WM_TASK_PROGRESS && TaskProgress::From(m).doneBytes > 0) SetDiskReserve({free + (20LL << 30), -1});
  };
  const int result = Copy("a.bin", "b.bin", 0, 0);
  SetDiskReserve(saved);
  target.onMessage = nullptr;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{"a.bin"}) << "neither the part nor its record";
  EXPECT_EQ(test::ReadFile(dir / "a.bin"), data);
  const auto details = target.of(WM_LOG_TEXT_DETAIL);
  ASSERT_EQ(details.size(), 1u);
  // The line names b.bin, the file the task knows, and not b.bin.tarnvik, to which the bytes were
  // being written.
  EXPECT_EQ(details[0].text, "Ошибка при записи в " + dir / "b.bin");
  // The expected reason is produced the way the agent gets it, from the error code, so the test
  // does not depend on its wording.
  SetLastError(kErrorDiskReserve);
  std::string reserveText;
  SystemErrorText(reserveText);
  EXPECT_EQ(details[0].detail, reserveText);

  // The next run starts afresh and delivers the whole file.
  EXPECT_EQ(Copy("a.bin", "b.bin", 0, 0), 1);
  EXPECT_EQ(test::ReadFile(dir / "b.bin"), data);
}

TEST_F(LocalCopy, MissingSourcesAndFoldersFailToOpenWithADetail) {
  EXPECT_EQ(Copy("missing", "b", 0, 0), 0);
  CreateDirectoryAt(dir / "a_folder.txt");
  // The mask matches only a folder, which is never taken as the file. The mask therefore stays
  // unresolved, and the message below shows it as the task wrote it.
  EXPECT_EQ(Copy("a_*.txt", "b", 0, 0, 1), 0);
  const auto details = target.of(WM_LOG_TEXT_DETAIL);
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].text, "Не получилось открыть файл " + dir.path() + "missing");
  EXPECT_FALSE(details[0].detail.empty());
  EXPECT_EQ(details[1].text, "Не получилось открыть файл " + dir.path() + "a_*.txt");
  EXPECT_TRUE(test::Exists(dir / "a_folder.txt"));
}

TEST_F(LocalCopy, ATargetFolderThatCannotBeWrittenGivesTheSourceBack) {
  test::WriteFile(dir / "a", "data");
  EXPECT_EQ(Copy("a", "no/such/folder/b", 0, 0), 0);
  EXPECT_EQ(test::ReadFile(dir / "a"), "data");
  EXPECT_FALSE(test::Exists(dir / "a.tarnvik"));
  const auto details = target.of(WM_LOG_TEXT_DETAIL);
  ASSERT_EQ(details.size(), 1u);
  // The target is named as in the task, without the suffix of the part that could not be created.
  EXPECT_EQ(details[0].text, "Не получилось открыть файл " + dir.path() + "no/such/folder/b");
}

TEST_F(LocalCopy, WithoutRewriteATargetThatAppearsDuringTheCopyStays) {
  const std::string data = test::PatternBytes(3 * kTransferBlockSize, 4);
  test::WriteFile(dir / "a.bin", data);
  // The target is still absent when the copy starts, so a check made only at the beginning would
  // miss this file; it has to be noticed again when the part is given its final name. The test for
  // existence makes the hook write it just once.
  target.onMessage = [&](const Message& m) {
    if (m.msg == WM_TASK_PROGRESS && !test::Exists(dir / "b.bin")) test::WriteFile(dir / "b.bin", "theirs");
  };
  EXPECT_EQ(Copy("a.bin", "b.bin", 0, 0), 0);
  EXPECT_EQ(test::ReadFile(dir / "b.bin"), "theirs");
  EXPECT_EQ(test::ReadFile(dir / "a.bin"), data) << "the source is back under its name";
  // Neither the part nor the record may stay behind, or the next run would find a leftover of a
  // transfer that was given up.
  EXPECT_EQ(test::NamesIn(dir.path()), (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Файл " + dir / "b.bin" + " уже существует"});
}

// The state a kill between the target's rename and the removal of the source leaves; an
// earlier kill cut a write of the record short.
TEST_F(LocalCopy, AMoveKilledAfterItsFinalRenameIsCompletedByTheNextRun) {
  test::WriteFile(dir / "a.bin.tarnvik", "whole file");
  test::WriteFile(dir / "b.bin", "whole file");
  test::WriteFile(dir / "b.bin.tarnvik-rec.new", "tarnvik-rec");
  TransferRecord record{"", dir / "a.bin.tarnvik", dir / "b.bin.tarnvik", dir / "b.bin"};
  ASSERT_TRUE(LocalIdentity(dir / "a.bin.tarnvik", record.size, record.stamp));
  // This mark is what separates a finished move from an ordinary conflict: with it, the b.bin
  // already there is this task's own result, and the run below succeeds even without Rewrite.
  record.finishing = true;
  ASSERT_TRUE(WriteRecord(dir / "b.bin.tarnvik-rec", record));
  EXPECT_EQ(Copy("a.bin", "b.bin", 0, 0), 1) << ::testing::PrintToString(Errors());
  // The source in transfer, the record and the cut temporary of the record are all cleared away.
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{"b.bin"});
  EXPECT_EQ(test::ReadFile(dir / "b.bin"), "whole file");
}

// The kill came later, after the source was removed and before the record was.
TEST_F(LocalCopy, AMoveKilledBeforeItsRecordWentIsOverAtTheNextRun) {
  test::WriteFile(dir / "a.bin.tarnvik", "whole file");
  TransferRecord record{"", dir / "a.bin.tarnvik", dir / "b.bin.tarnvik", dir / "b.bin"};
  // The identity has to be read before the file is moved to b.bin below, because afterwards
  // nothing is left at this path.
  ASSERT_TRUE(LocalIdentity(dir / "a.bin.tarnvik", record.size, record.stamp));
  record.finishing = true;
  ASSERT_TRUE(WriteRecord(dir / "b.bin.tarnvik-rec", record));
  ASSERT_TRUE(MoveFileTo(dir / "a.bin.tarnvik", dir / "b.bin"));
  // There is no source at all in this state. The run still counts as arrived, since the record is
  // marked as finishing and b.bin matches it.
  EXPECT_EQ(Copy("a.bin", "b.bin", 0, 0), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{"b.bin"});

  // Not when the target is not the whole file the record tells of.
  ASSERT_TRUE(WriteRecord(dir / "b.bin.tarnvik-rec", record));
  // Five bytes where the record tells of ten: b.bin is no longer the delivered file, so it is
  // treated as any existing target and refused without Rewrite.
  test::WriteFile(dir / "b.bin", "other");
  EXPECT_EQ(Copy("a.bin", "b.bin", 0, 0), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Файл " + dir / "b.bin" + " уже существует"});
}

// A file in transfer that no record of this task claims is another task's (a download into
// this folder, a copy to another target) or an older version's: never moved, never removed.
TEST_F(LocalCopy, AFileInTransferOfAnotherTaskIsNeverDeliveredRenamedOrDeleted) {
  const std::string theirs = test::PatternBytes(50000, 7);
  struct Case {
    const char* what;
    bool ownFile;        // big.bin is there to move too
    const char* record;  // the record beside this task's target: none, another's, a stale one
    int mask;
    int result;
    const char* error;   // a part of the one error expected
  } cases[] = {
      {"a download's cut part, nothing else", false, "none", 0, 0, "Не получилось открыть файл"},
      {"it holds the name of the file to move", true, "none", 0, 0, "занято другой передачей"},
      {"a copy of the file to another target", true, "other", 0, 0, "занято другой передачей"},
      {"a record of this task for a file since changed", true, "stale", 0, 0, "занято другой передачей"},
      {"a mask passes it over with the file whose name it holds", true, "none", 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    test::RecordingTarget t;
    CreateDirectoryAt(d / "outbox");
    CreateDirectoryAt(d / "arch");
    test::WriteFile(d / "outbox/big.bin.tarnvik", theirs);
    if (c.ownFile) test::WriteFile(d / "outbox/big.bin", "mine");
    if (c.mask) test::WriteFile(d / "outbox/next.bin", "next");
    const std::string target = c.mask ? "arch/got.bin" : "arch/big.bin";
    // The "other" case puts a fully valid record beside arch/elsewhere.bin, where this task does
    // not look for its own; in the remaining cases the record, if there is one, lies beside this
    // task's target.
    const std::string other = std::string(c.record) == "other" ? "arch/elsewhere.bin" : target;
    if (std::string(c.record) != "none") {
      TransferRecord record{"", d / "outbox/big.bin.tarnvik", d / (other + ".tarnvik"), d / other};
      ASSERT_TRUE(LocalIdentity(d / "outbox/big.bin.tarnvik", record.size, record.stamp));
      // The record now says 50,001 bytes while the file has 50,000, so it has the right names but
      // no longer describes the file that is there.
      if (std::string(c.record) == "stale") ++record.size;
      ASSERT_TRUE(WriteRecord(d / (other + ".tarnvik-rec"), record));
    }
    const std::string from = c.mask ? "outbox/*.bin" : "outbox/big.bin";
    EXPECT_EQ(CopyWith(d / from, d / target, 0, 0, c.mask, t.window(), &stop), c.result);
    EXPECT_EQ(test::ReadFile(d / "outbox/big.bin.tarnvik"), theirs) << "left as it is";
    if (c.ownFile) {
      EXPECT_EQ(test::ReadFile(d / "outbox/big.bin"), "mine");
    }
    std::vector<std::string> names = test::NamesIn(d / "arch");
    if (c.mask) {
      EXPECT_EQ(test::ReadFile(d / "arch/got.bin"), "next") << "the other files are not blocked";
      EXPECT_FALSE(test::Exists(d / "outbox/next.bin"));
    } else {
      // Whether a record survives is not the question here, so records are taken out of the list;
      // a part or a delivered file would still show up.
      std::erase_if(names, [](const std::string& n) { return n.find(".tarnvik-rec") != std::string::npos; });
      EXPECT_EQ(names, std::vector<std::string>{}) << "nothing delivered";
    }
    std::vector<std::string> errors;
    for (const auto& m : t.messages()) {
      // Both kinds of message are gathered because the cases fail in different ways: one cannot
      // open its source and gives a system reason, the others are refused with a plain line.
      // WM_LOG_TEXT also carries lines that are not errors, hence the flag.
      if ((m.msg == WM_LOG_TEXT && LogText::From(m).error) || m.msg == WM_LOG_TEXT_DETAIL) errors.push_back(m.text);
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    }
  }
}

TEST_F(LocalCopy, AKillBetweenTheRecordAndTheRenameLeavesOnlyARecordTheNextRunDrops) {
  test::WriteFile(dir / "a.bin", "data");
  TransferRecord record{"", dir / "a.bin.tarnvik", dir / "b.bin.tarnvik", dir / "b.bin"};
  // Taken from a.bin because the rename never happened: the record already names a.bin.tarnvik,
  // which does not exist, and the next run must not take that for a lost source.
  ASSERT_TRUE(LocalIdentity(dir / "a.bin", record.size, record.stamp));
  record.role = kRoleTarget;
  ASSERT_TRUE(WriteRecord(dir / "b.bin.tarnvik-rec", record));
  EXPECT_EQ(Copy("a.bin", "b.bin", 0, 0), 1) << ::testing::PrintToString(Errors());
  EXPECT_EQ(test::NamesIn(dir.path()), std::vector<std::string>{"b.bin"});
  EXPECT_EQ(test::ReadFile(dir / "b.bin"), "data");
}

TEST_F(LocalCopy, AFolderAsTargetFailsBeforeAnythingIsCopied) {
  test::WriteFile(dir / "a.bin", "data");
  CreateDirectoryAt(dir / "tdir");
  // Rewrite may replace a file but never a folder, so both settings must give the same refusal.
  for (const int rewrite : {0, 1}) {
    target.clear();
    EXPECT_EQ(Copy("a.bin", "tdir", 0, rewrite), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Не получилось записать файл " + dir / "tdir" + ": на его месте папка"});
    // The source still has its own name and there is neither a part nor a record, so the second
    // pass starts from the same state as the first.
    EXPECT_EQ(test::NamesIn(dir.path()), (std::vector<std::string>{"a.bin", "tdir"}));
  }
}

}  // namespace
}  // namespace tarnvik
