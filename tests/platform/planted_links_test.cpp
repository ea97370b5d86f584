// Names the agent writes to, prepared beforehand by someone else: a symbolic link, a hard
// link or a fifo at the name must never carry the agent's bytes anywhere else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

using test::ModeOf;

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A victim outside the folder the agent writes in, with a link to it planted at `at`.
struct Planted {
  Planted(const test::TempDir& dir, const std::string& at) : victim(dir / "victim"), link(at) {
    test::WriteFile(victim, "victim");
    EXPECT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  }
  bool VictimIntact() const { return test::ReadFile(victim) == "victim"; }
  std::string victim;
  std::string link;
};

TEST(PlantedLinks, AWriteOpenRefusesALinkedName) {
  // The part of a download (FTP resumes it, HTTP cuts it), the local copy's part, the log.
  const struct {
    const char* name;
    FileMode mode;
    bool exclusive;
  } cases[] = {
      {"report.txt.tarnvik", FileMode::ReadWriteCreate, true},
      {"page.html.tarnvik", FileMode::WriteTruncate, true},
      {"TarnvikLog.txt", FileMode::WriteCreate, true},
      {"Init.txt", FileMode::WriteExisting, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const Planted planted(dir, dir / c.name);
    File file;
    EXPECT_FALSE(file.Open(planted.link, c.mode, c.exclusive)) << c.name;
    EXPECT_EQ(GetLastError(), ELOOP) << c.name;
    EXPECT_TRUE(planted.VictimIntact()) << c.name;
    // Reading still follows links: a file to send may well be one.
    EXPECT_TRUE(file.Open(planted.link, FileMode::Read, false)) << c.name;
  }
}

TEST(PlantedLinks, AWriteOpenRefusesAHardLinkAndAFifo) {
  test::TempDir dir;
  test::WriteFile(dir / "victim", "victim");
  ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "x.tarnvik").c_str()), 0);
  File file;
  EXPECT_FALSE(file.Open(dir / "x.tarnvik", FileMode::ReadWriteCreate, true));
  EXPECT_EQ(GetLastError(), EMLINK);
  EXPECT_EQ(test::ReadFile(dir / "victim"), "victim");
  // A fifo must not hold the open until someone reads it.
  ASSERT_EQ(::mkfifo((dir / "y.tarnvik").c_str(), 0600), 0);
  EXPECT_FALSE(file.Open(dir / "y.tarnvik", FileMode::WriteTruncate, true));
  EXPECT_TRUE(GetLastError() == ENXIO || GetLastError() == EINVAL) << GetLastError();  // no reader / no plain file
  const int reader = ::open((dir / "y.tarnvik").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_FALSE(file.Open(dir / "y.tarnvik", FileMode::WriteCreate, false));
  EXPECT_EQ(GetLastError(), EINVAL);
  ::close(reader);
}

TEST(PlantedLinks, AnAtomicWriteNeverWritesThroughItsTemporary) {
  // The hive's and Init.txt's temporaries carry the writer's pid; a record's is named.
  const struct {
    const char* file;
    std::string temporary;  // empty: the pid-named one
  } cases[] = {
      {"HKCU.reg", {}},
      {"Init.txt", {}},
      {"report.txt.tarnvik.rec", "report.txt.tarnvik.rec.new"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string path = dir / c.file;
    const std::string temporary = c.temporary.empty() ? path + ".new-" + std::to_string(::getpid()) : dir / c.temporary;
    const Planted planted(dir, temporary);
    ASSERT_TRUE(WriteFileAtomically(path, "password=secret", 0600, c.temporary.empty() ? "" : temporary)) << c.file;
    EXPECT_TRUE(planted.VictimIntact()) << c.file;
    EXPECT_EQ(test::ReadFile(path), "password=secret") << c.file;
    EXPECT_FALSE(IsLink(path)) << c.file;
    EXPECT_FALSE(test::Exists(temporary)) << c.file;
    EXPECT_EQ(ModeOf(path), 0600u) << c.file;
  }
}

TEST(PlantedLinks, TheFileItselfALinkIsReplacedNotWrittenThrough) {
  test::TempDir dir;
  const Planted planted(dir, dir / "HKLM.reg");
  ASSERT_TRUE(WriteFileAtomically(planted.link, "REGEDIT4\r\n"));
  EXPECT_TRUE(planted.VictimIntact());
  EXPECT_FALSE(IsLink(planted.link));
  EXPECT_EQ(ModeOf(planted.link), 0600u);  // not the victim's mode, nor the link's
}

TEST(FileModes, WhatTheAgentCreatesIsTheOwnersAlone) {
  test::TempDir dir;
  const mode_t old = ::umask(0);  // even with nothing masked
  File part;
  EXPECT_TRUE(part.Open(dir / "x.tarnvik", FileMode::ReadWriteCreate, true));
  EXPECT_TRUE(CreateDirectoryAt(dir / "in"));
  EXPECT_TRUE(CreateFoldersTo(dir / "a/b/c.txt"));
  ::umask(old);
  EXPECT_EQ(ModeOf(dir / "x.tarnvik"), 0600u);
  EXPECT_EQ(ModeOf(dir / "in"), 0700u);
  EXPECT_EQ(ModeOf(dir / "a/b"), 0700u);
  // A hive an older build left readable by all is the owner's alone after its next write.
  test::WriteFile(dir / "HKCU.reg", "old");
  ::chmod((dir / "HKCU.reg").c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomically(dir / "HKCU.reg", "new", 0600));
  EXPECT_EQ(ModeOf(dir / "HKCU.reg"), 0600u);
}

}  // namespace
}  // namespace tarnvik
