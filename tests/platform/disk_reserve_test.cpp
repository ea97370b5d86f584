#include "platform/disk_reserve.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/confined_files.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

TEST(DiskReserve, ParsesTheSetting) {
  const struct {
    const char* text;
    bool ok;
    DiskReserve reserve;
  } cases[] = {
      {"0", true, {0, -1}},
      {"1048576", true, {1048576, -1}},
      {"64M", true, {64LL << 20, -1}},
      {"2g", true, {2LL << 30, -1}},
      {"512K", true, {512LL << 10, -1}},
      {"5%", true, {-1, 5}},
      {"100%", true, {-1, 100}},
      {"101%", false, {}},
      {"", false, {}},
      {"M", false, {}},
      {"-5", false, {}},
      {"5 %", false, {}},
      {"5MB", false, {}},
      {"99999999999999999999", false, {}},
      {"9999999999G", false, {}},
  };
  for (const auto& c : cases) {
    DiskReserve reserve{7, 7};
    EXPECT_EQ(ParseDiskReserve(c.text, reserve), c.ok) << c.text;
    const DiskReserve want = c.ok ? c.reserve : DiskReserve{7, 7};
    EXPECT_EQ(reserve, want) << c.text;
  }
}

TEST(DiskReserve, TheSmallerLimitHolds) {
  constexpr std::int64_t kGiB = 1LL << 30;
  EXPECT_EQ(ReserveBytes(kDefaultDiskReserve, 100 * kGiB), kDefaultReserveBytes);  // 5 % would be 5 GiB
  EXPECT_EQ(ReserveBytes(kDefaultDiskReserve, 1000LL << 20), 50LL << 20);          // 5 % of a small card
  EXPECT_EQ(ReserveBytes({-1, 10}, 1000), 100);
  EXPECT_EQ(ReserveBytes({300, -1}, 1000), 300);
  EXPECT_EQ(ReserveBytes({0, 5}, 1000), 0);
  EXPECT_EQ(ReserveBytes({-1, -1}, 1000), 0);
}

// The reserve set for one test, relative to what the test folder's file system has free now.
class ReserveTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CurrentDiskReserve(); }
  void TearDown() override { SetDiskReserve(saved_); }

  std::int64_t FreeBytes() const {
    struct statvfs fs {};
    ::statvfs(dir_.path().c_str(), &fs);
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  }
  // Leaves `room` bytes writable. Other tests write and delete files of gigabytes beside this
  // one, hence margins far wider than what is written here.
  void LeaveRoom(std::int64_t room) { SetDiskReserve({FreeBytes() - room, -1}); }
  static constexpr std::int64_t kMargin = 20LL << 30;

  test::TempDir dir_;
  DiskReserve saved_;
};

TEST_F(ReserveTest, EveryWriterRefusesToEatIntoIt) {
  const std::string kept = dir_ / "kept.txt";
  ASSERT_TRUE(WriteFileAtomically(kept, "old"));
  test::WriteFile(dir_ / "source", std::string(64 * 1024, 's'));

  LeaveRoom(-kMargin);  // the reserve lies far deeper than what is free
  File part;
  ASSERT_TRUE(part.Open(dir_ / "X.tarnvik", FileMode::WriteCreate, false));
  EXPECT_FALSE(part.Write("x", 1));
  EXPECT_EQ(GetLastError(), kErrorDiskReserve);
  EXPECT_EQ(part.Length(), 0);

  EXPECT_FALSE(WriteFileAtomically(kept, "new"));
  EXPECT_EQ(GetLastError(), kErrorDiskReserve);
  EXPECT_EQ(test::ReadFile(kept), "old");

  File from;
  ASSERT_TRUE(from.Open(dir_ / "source", FileMode::Read, false));
  std::vector<char> buffer;
  EXPECT_EQ(CopyBytes(from, part, 64 * 1024, buffer), -1);
  EXPECT_EQ(GetLastError(), kErrorDiskReserve);

  ConfinedFileWriter writer;
  ASSERT_EQ(writer.Begin(dir_.path(), "a/b.txt", false), ConfinedFileWriter::Result::Ok);
  EXPECT_FALSE(writer.Write("x", 1));
  EXPECT_EQ(GetLastError(), kErrorDiskReserve);

  SetDiskReserve({0, -1});  // off: the same writes go through
  EXPECT_TRUE(part.Write("x", 1));
  EXPECT_TRUE(WriteFileAtomically(kept, "new"));
  EXPECT_EQ(test::ReadFile(kept), "new");
}

TEST_F(ReserveTest, AWriteThatFitsAboveItGoesThrough) {
  LeaveRoom(kMargin);
  File part;
  ASSERT_TRUE(part.Open(dir_ / "X.tarnvik", FileMode::WriteCreate, false));
  const std::string block(8 << 20, 'b');
  EXPECT_TRUE(part.Write(block.data(), block.size()));
  EXPECT_TRUE(WriteFileAtomically(dir_ / "HKCU.reg", "REGEDIT4\r\n"));
  // One write larger than the room is refused whole, not cut at the reserve.
  LeaveRoom(-kMargin);
  EXPECT_FALSE(part.Write(block.data(), block.size()));
  EXPECT_EQ(part.Length(), static_cast<std::int64_t>(block.size()));
}

}  // namespace
}  // namespace tarnvik
