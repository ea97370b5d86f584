#include "run/transfer.h"

#include <gtest/gtest.h>

#include "run/local_side.h"
#include "run/transfer_common.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// A server that stopped answering: every question goes unanswered.
class SilentSide final : public TransferSide {
 public:
  SideAbilities Abilities() const override { return {}; }
  Presence Stat(const std::string&, SideStat&, bool) override { return Presence::NoAnswer; }
  bool Rename(const std::string&, const std::string&, bool) override { return false; }
  bool Remove(const std::string&) override { return false; }
  bool Answered() const override { return false; }
  bool OpenRead(const std::string&, std::int64_t) override { return false; }
  bool OpenWrite(const std::string&, std::int64_t, std::int64_t) override { return false; }
  std::int64_t Read(char*, std::size_t) override { return -1; }
  bool Write(const char*, std::size_t) override { return false; }
  bool Close() override { return false; }
  void Abandon() override {}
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
    TransferRecord record{{}, dir / "a.tarnvik", dir / "b.tarnvik", dir / "b", 5, {}, true, kRoleTarget};
    if (c.source != nullptr) {
      test::WriteFile(record.source, "12345");
      std::int64_t size = 0;
      ASSERT_TRUE(LocalIdentity(record.source, size, record.stamp));
      test::WriteFile(record.source, c.source);
    }
    if (c.part != nullptr) test::WriteFile(record.part, c.part);
    if (c.target != nullptr) test::WriteFile(record.target, c.target);
    LocalSide local;
    SilentSide silent;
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
    Undo(c.part, target, part, [&] { return asked = true, c.sourceBack; }, record);
    EXPECT_TRUE(asked);
    EXPECT_EQ(test::Exists(part), c.partAfter);
    EXPECT_EQ(test::Exists(record), c.recordAfter);
  }
}

TEST(TransferJournal, AGiveBackNeverOverwritesAFileThatTookTheName) {
  test::TempDir dir;
  LocalSide side;
  test::WriteFile(dir / "a.tarnvik", "ours");
  test::WriteFile(dir / "a", "new");
  EXPECT_EQ(GiveBack(side, dir / "a.tarnvik", dir / "a", false), GivenBack::NameTaken);
  EXPECT_EQ(GiveBack(side, dir / "a.tarnvik", dir / "a", true), GivenBack::Refused);
  EXPECT_EQ(test::ReadFile(dir / "a"), "new");
  DeleteFileAt(dir / "a");
  EXPECT_EQ(GiveBack(side, dir / "a.tarnvik", dir / "a", false), GivenBack::Back);
  EXPECT_EQ(test::ReadFile(dir / "a"), "ours");
  SilentSide silent;
  EXPECT_EQ(GiveBack(silent, dir / "x.tarnvik", dir / "x", false), GivenBack::NoAnswer);
}

}  // namespace
}  // namespace tarnvik
