/*
 * Checks the steps a transfer is built from, without a network: reading the record a killed run
 * left, undoing a transfer, giving a source its name back, moving blocks and proving a part. Most
 * tests walk a table of cases. LocalSide works on real files in a temporary directory, SilentSide
 * plays a server that gives no usable answer, and MoveBlocks is driven by a scripted list of
 * answers.
 */
#include "run/transfer.h"

#include <gtest/gtest.h>

#include "common/messages.h"
#include "run/local_side.h"
#include "run/transfer_common.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// A server that stopped answering: every question goes unanswered. sizeless: it answers, but
// does not know the question of a file's size.
class SilentSide final : public TransferSide {
 public:
  explicit SilentSide(bool sizeless = false) : sizeless_(sizeless) {}
  SideAbilities Abilities() const override { return {}; }
  // Absent is a definite answer and NoAnswer is not. The sizeless form says Absent too, so a
  // caller has to ask SizesUnknown before it takes that as a missing file.
  Presence Stat(const std::string&, SideStat&, bool) override {
    return sizeless_ ? Presence::Absent : Presence::NoAnswer;
  }
  bool SizesUnknown() const override { return sizeless_; }
  bool Rename(const std::string&, const std::string&, bool) override { return false; }
  bool Remove(const std::string&) override { return false; }
  // Lets a caller tell a refusal from silence after a failed Rename or Remove, which both return
  // false.
  bool Answered() const override { return false; }
  bool OpenRead(const std::string&, std::int64_t) override { return false; }
  bool OpenWrite(const std::string&, std::int64_t, std::int64_t) override { return false; }
  // -1 is a failure; 0 would read as the end of the data.
  std::int64_t Read(char*, std::size_t) override { return -1; }
  bool Write(const char*, std::size_t) override { return false; }
  bool Close() override { return false; }
  void Abandon() override {}

 private:
  bool sizeless_;
};

TEST(TransferJournal, AFinishingRecordTellsWhatAKilledRunLeft) {
  struct Case {
    const char* what;
    const char* source;  // under its name in transfer; nullptr: gone
    const char* part;    // nullptr: gone
    const char* target;  // nullptr: absent
    bool silentSource;
    AfterKill expected;
  } cases[] = {
      {"the part is still there", "12345", "123", nullptr, false, AfterKill::NotArrived},
      {"the target is shorter than the record", "12345", nullptr, "123", false, AfterKill::NotArrived},
      {"no target at all", "12345", nullptr, nullptr, false, AfterKill::NotArrived},
      {"arrived, the source still in transfer", "12345", nullptr, "12345", false, AfterKill::SourceInTransfer},
      {"arrived, another file under the source's name", "1234567", nullptr, "12345", false, AfterKill::SourceChanged},
      {"arrived and settled", nullptr, nullptr, "12345", false, AfterKill::SourceGone},
      {"arrived, the source's server silent", nullptr, nullptr, "12345", true, AfterKill::NoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    // The record claims 5 bytes, so a target of "123" has not arrived while "12345" has.
    TransferRecord record{{}, dir / "a.tarnvik", dir / "b.tarnvik", dir / "b", 5, {}, true, kRoleTarget};
    if (c.source != nullptr) {
      // The stamp is taken from this five-byte file, and then the case's own content is written
      // over it. "1234567" no longer fits the record, which gives SourceChanged.
      test::WriteFile(record.source, "12345");
      std::int64_t size = 0;
      ASSERT_TRUE(LocalIdentity(record.source, size, record.stamp));
      test::WriteFile(record.source, c.source);
    }
    if (c.part != nullptr) test::WriteFile(record.part, c.part);
    if (c.target != nullptr) test::WriteFile(record.target, c.target);
    LocalSide local;
    SilentSide silent;
    // The cast to the base is needed because the two classes are unrelated and the conditional
    // operator must find one common type.
    TransferSide& source = c.silentSource ? static_cast<TransferSide&>(silent) : local;
    EXPECT_EQ(Recover(record, source, local, false), c.expected);
  }
}

TEST(TransferJournal, TheUndoKeepsTheRecordWhileItStillClaimsSomething) {
  struct Case {
    const char* what;
    PartLeft part;
    bool sourceBack;
    bool partAfter;
    bool recordAfter;
  } cases[] = {
      {"dropped part, source back", PartLeft::Dropped, true, false, false},
      {"dropped part, source still in transfer", PartLeft::Dropped, false, false, true},
      {"kept part for a resume", PartLeft::Kept, true, true, true},
      {"no part made, source back", PartLeft::None, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string part = dir / "b.tarnvik";
    const std::string record = RecordPathOf(dir / "b");
    if (c.part != PartLeft::None) test::WriteFile(part, "12");
    ASSERT_TRUE(WriteRecord(record, TransferRecord{{}, dir / "a.tarnvik", part, dir / "b", 5, "1", false, kRoleTarget}));
    LocalSide target;
    bool asked = false;
    // The comma expression notes that the undo asked for the source and then gives the case's
    // answer. The question must come in every case, even when no part was made.
    Undo(c.part, target, part, [&] { return asked = true, c.sourceBack; }, record);
    EXPECT_TRUE(asked);
    EXPECT_EQ(test::Exists(part), c.partAfter);
    // The record goes only when nothing depends on it. A source still in transfer needs it to get
    // its name back, and a kept part needs it for the resume, even with the source already back.
    EXPECT_EQ(test::Exists(record), c.recordAfter);
  }
}

TEST(TransferJournal, AGiveBackNeverOverwritesAFileThatTookTheName) {
  test::TempDir dir;
  LocalSide side;
  test::WriteFile(dir / "a.tarnvik", "ours");
  test::WriteFile(dir / "a", "new");
  // Both names exist, so the new file keeps the name and ours stays under the transfer name. The
  // next line differs only in the last argument and gets another answer, again without touching
  // either file.
  EXPECT_EQ(GiveBack(side, dir / "a.tarnvik", dir / "a", false), GivenBack::NameTaken);
  EXPECT_EQ(GiveBack(side, dir / "a.tarnvik", dir / "a", true), GivenBack::Refused);
  EXPECT_EQ(test::ReadFile(dir / "a"), "new");
  // With the name free, the very same call succeeds.
  DeleteFileAt(dir / "a");
  EXPECT_EQ(GiveBack(side, dir / "a.tarnvik", dir / "a", false), GivenBack::Back);
  EXPECT_EQ(test::ReadFile(dir / "a"), "ours");
  SilentSide silent;
  // The rename fails and the side did not answer, so the result is NoAnswer and not a refusal.
  EXPECT_EQ(GiveBack(silent, dir / "x.tarnvik", dir / "x", false), GivenBack::NoAnswer);
}

// A step's answer that brings the stop request with it, and nothing yet.
constexpr std::int64_t kStopComes = -100;

TEST(TransferJournal, TheBlockLoopEndsWhereItsStepsSayAndReportsWhatIsKnown) {
  constexpr auto B = static_cast<std::int64_t>(kTransferBlockSize);
  struct Case {
    const char* what;
    // With the first field false each step must fill its block: B and then 5 out of 2 * B ends as
    // ReadFailed with B moved. With it true short steps are normal and 0 ends the data, so 7, 9, 0
    // moves 16 although 10 was named.
    BlockSpan span;
    std::vector<std::int64_t> steps;  // what each step answers, in turn
    BlockEnd end;
    // Counts this run's bytes only, while lastDone includes the offset a resume starts from. In
    // the first case 2 * B + 5 bytes are moved from offset B, so the last progress line says 3 * B
    // + 5.
    std::int64_t moved;
    std::int64_t lastDone;  // the last progress line's bytes; -1: no progress line at all
  } cases[] = {
      {"a resumed file in whole blocks, the last one short", {false, 2 * B + 5, 3 * B + 5, B}, {B, B, 5},
       BlockEnd::Moved, 2 * B + 5, 3 * B + 5},
      {"a file block short before the end", {false, 2 * B, 2 * B, 0}, {B, 5}, BlockEnd::ReadFailed, B, B},
      {"a file that ended early", {false, 2 * B, 2 * B, 0}, {B, 0}, BlockEnd::ReadFailed, B, B},
      {"nothing yet is no file block", {false, B, B, 0}, {kStepNothingYet}, BlockEnd::ReadFailed, 0, -1},
      {"receives of an unknown length, some bringing nothing yet", {true, -1, -1, 0},
       {7, kStepNothingYet, kStepNothingYet, 9, 0}, BlockEnd::Moved, 16, -1},
      {"receives past the size named, to the end of the data", {true, 10, 10, 0}, {7, 9, 0}, BlockEnd::Moved, 16, 16},
      {"a stop between the polls of a slow server", {true, 100, 100, 0}, {7, kStopComes, 9}, BlockEnd::Stopped, 7, 7},
      {"a write that failed", {true, 100, 100, 0}, {7, kStepWriteFailed}, BlockEnd::WriteFailed, 7, 7},
      {"a receive that failed", {true, 100, 100, 0}, {kStepReadFailed}, BlockEnd::ReadFailed, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecordingTarget target;
    StopFlag stop{0};
    RunContext context;
    context.window = target.window();
    context.stop = &stop;
    std::size_t next = 0;
    // Starts at -1, so the cases that expect 0 show that the loop wrote the value.
    std::int64_t moved = -1;
    const BlockEnd end = MoveBlocks(c.span, [&](std::size_t) -> std::int64_t {
      // A loop that goes on after its script has ended is a failure by itself; the answer given
      // here then makes it stop.
      if (next == c.steps.size()) {
        ADD_FAILURE() << "asked for a step after the last";
        return kStepReadFailed;
      }
      const std::int64_t answer = c.steps[next++];
      if (answer != kStopComes) return answer;
      // The flag goes up during a step that brings no data. After 7 bytes the loop must end as
      // Stopped without asking for the 9 that follow.
      stop = 1;
      return kStepNothingYet;
    }, context, &moved);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(moved, c.moved);
    const auto lines = target.of(WM_TASK_PROGRESS);
    EXPECT_EQ(lines.empty() ? -1 : TaskProgress::From(lines.back()).doneBytes, c.lastDone);
  }
}

TEST(TransferJournal, APartIsWholeOnlyAtTheSizeSentAndASizelessServerIsNotAsked) {
  test::TempDir dir;
  test::WriteFile(dir / "b.tarnvik", "12345");
  LocalSide local;
  SilentSide silent, sizeless(true);
  struct Case {
    const char* what;
    TransferSide& side;
    std::string part;
    std::int64_t size;
    Proof proof;
    std::int64_t found;
  } cases[] = {
      {"whole", local, dir / "b.tarnvik", 5, Proof::Whole, 5},
      {"shorter than sent", local, dir / "b.tarnvik", 6, Proof::Differs, 5},
      {"longer than sent", local, dir / "b.tarnvik", 4, Proof::Differs, 5},
      {"gone", local, dir / "c.tarnvik", 5, Proof::Differs, -1},
      {"a server that fell silent", silent, dir / "b.tarnvik", 5, Proof::Differs, -1},
      {"a server without SIZE", sizeless, dir / "b.tarnvik", 5, Proof::Unasked, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at 0, so the cases that expect -1 show that Prove wrote "no size known" itself.
    std::int64_t found = 0;
    // A silent server and one that cannot tell sizes both give no number, yet only the silent one
    // counts as Differs; Unasked keeps a missing SIZE command from looking like a damaged part.
    EXPECT_EQ(Prove(c.side, c.part, c.size, &found), c.proof);
    EXPECT_EQ(found, c.found);
  }
}

}  // namespace
}  // namespace tarnvik
