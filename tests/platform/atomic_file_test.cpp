#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarnvik {
namespace {

using test::ModeOf;

TEST(AtomicFile, ReplacesWholeKeepsModeAndLeavesNoTemporary) {
  test::TempDir dir;
  const std::string path = dir / "Init.txt";
  ASSERT_TRUE(WriteFileAtomically(path, "first", 0640));
  EXPECT_EQ(ModeOf(path), 0640u);
  ::chmod(path.c_str(), 0604);
  ASSERT_TRUE(WriteFileAtomically(path, "second", 0644));
  EXPECT_EQ(test::ReadFile(path), "second");
  EXPECT_EQ(ModeOf(path), 0604u);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, TheTemporaryOfAKilledWriterGoesWithTheNextWrite) {
  test::TempDir dir;
  const std::string path = dir / "HKCU.reg";
  // A writer that is gone: a child that has ended, its pid not yet reused.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = path + ".new-" + std::to_string(gone);
  const std::string live = path + ".new-1";  // init never ends: its write may be under way
  test::WriteFile(stale, "half a hi");
  test::WriteFile(live, "in progress");
  ASSERT_TRUE(WriteFileAtomically(path, "whole"));
  EXPECT_FALSE(test::Exists(stale));
  EXPECT_TRUE(test::Exists(live));
  EXPECT_EQ(test::ReadFile(path), "whole");
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
  test::TempDir dir;
  const std::string path = dir / "sub/x";
  EXPECT_FALSE(WriteFileAtomically(path, "data"));
  const std::string kept = dir / "kept";
  test::WriteFile(kept, "old");
  ::chmod(dir.path().c_str(), 0500);  // the temporary cannot be made beside it
  const bool wrote = WriteFileAtomically(kept, "new");
  ::chmod(dir.path().c_str(), 0700);
  if (::geteuid() != 0) {
    EXPECT_FALSE(wrote);
  }
  if (!wrote) {
    EXPECT_EQ(test::ReadFile(kept), "old");
  }
}

}  // namespace
}  // namespace tarnvik
