#include "run/archive_pack.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "run/archive.h"
#include "run/reports.h"
#include "run/zip_fixture.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::WriteZip;
using test::ZipEntry;
using Texts = std::vector<std::string>;

const std::string kOpenFailed = "Ошибка при открытии архива";
const std::string kPackFailed = "Ошибка при упаковке файла";
const std::string kCloseFailed = "Ошибка при закрытии архива";

std::string ExtractFailed(const std::string& name, unsigned code) {
  return Format("При извлечении файла %s из архива произошла ошибка 0x%x", name.c_str(), code);
}

class ArchivePack : public ::testing::Test {
 protected:
  Texts Logged() const { return target.texts(WM_LOG_TEXT); }
  void ExpectAllErrors() const {
    for (const auto& m : target.of(WM_LOG_TEXT)) EXPECT_NE(m.lparam, LOG_INFORMATION) << m.text;
  }
  bool Unpack(const std::vector<ZipEntry>& entries, bool overwrite) {
    WriteZip(dir / "in.zip", entries);
    return UnpackArchive(target.window(), dir / "in.zip", in, overwrite);
  }

  TempDir dir;
  std::string in = dir / "in/";
  test::RecordingTarget target;
};

TEST_F(ArchivePack, LeftoverIsStoredUnderItsOwnName) {
  WriteFile(dir / "report.txt.tarnvik", "report");
  ASSERT_TRUE(PackFileToArchive(target.window(), dir / "report.txt.zip.tarnvik", dir / "report.txt.tarnvik"));
  EXPECT_TRUE(Logged().empty());

  ArchiveHandle archive = OpenArchive(dir / "report.txt.zip.tarnvik");
  ASSERT_NE(archive, nullptr);
  ArchiveItem item;
  ASSERT_EQ(GetItem(archive, -1, item), ARCHIVE_OK);
  EXPECT_EQ(item.index, 1);
  ASSERT_EQ(GetItem(archive, 0, item), ARCHIVE_OK);
  EXPECT_EQ(item.name, "report.txt");
  CloseArchive(archive);
}

TEST_F(ArchivePack, PackingFailuresReportEveryStepThatFailed) {
  EXPECT_FALSE(PackFileToArchive(target.window(), dir / "a.zip", dir / "missing.txt"));
  EXPECT_EQ(Logged(), (Texts{kPackFailed}));
  ExpectAllErrors();

  target.clear();
  WriteFile(dir / "a.txt", "a");
  EXPECT_FALSE(PackFileToArchive(target.window(), dir / "no/such/folder/a.zip", dir / "a.txt"));
  EXPECT_EQ(Logged(), (Texts{kOpenFailed, kPackFailed, kCloseFailed}));
}

TEST_F(ArchivePack, FoldersOfStoredNamesAreCreated) {
  ASSERT_TRUE(Unpack({{"a.txt", "A"}, {"sub/b.txt", "B"}, {"deep\\er\\c.txt", "C"}, {"empty/", ""}}, false));
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(ReadFile(in + "a.txt"), "A");
  EXPECT_EQ(ReadFile(in + "sub/b.txt"), "B");
  EXPECT_EQ(ReadFile(in + "deep/er/c.txt"), "C");
  EXPECT_TRUE(IsDirectory(in + "empty"));
}

TEST_F(ArchivePack, ClimbingNamesLandInsideTheFolder) {
  in = dir / "a/b/in/";
  for (const char* name : {"../../x.txt", "../x.txt", "C:\\x.txt", "/x.txt", "\\x.txt", "sub/../../x.txt"}) {
    SCOPED_TRACE(name);
    RemoveDirectoryTree(dir / "a");
    ASSERT_TRUE(Unpack({{name, "x"}}, false));
    EXPECT_EQ(ReadFile(in + "x.txt"), "x");
    EXPECT_FALSE(Exists(dir / "a/b/x.txt"));
    EXPECT_FALSE(Exists(dir / "a/x.txt"));
  }
}

TEST_F(ArchivePack, PathsThatStillLeadOutFailTheirItemOnly) {
  ASSERT_TRUE(CreateDirectoryAt(in));
  ASSERT_TRUE(CreateDirectoryAt(dir / "outside"));
  WriteFile(dir / "outside/secret.txt", "secret");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (in + "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/secret.txt").c_str(), (in + "file.txt").c_str()), 0);

  EXPECT_FALSE(Unpack({{"..", "1"}, {"sub/..", "2"}, {"link/evil.txt", "3"}, {"link/deeper/evil.txt", "4"},
                       {"file.txt", "5"}, {"ok.txt", "ok"}},
                      true));
  EXPECT_EQ(Logged(), (Texts{ExtractFailed("..", 0x200), ExtractFailed("sub/..", 0x200),
                             ExtractFailed("link/evil.txt", 0x200), ExtractFailed("link/deeper/evil.txt", 0x200),
                             ExtractFailed("file.txt", 0x200)}));
  EXPECT_FALSE(Exists(dir / "outside/evil.txt"));
  EXPECT_FALSE(Exists(dir / "outside/deeper"));
  EXPECT_EQ(ReadFile(dir / "outside/secret.txt"), "secret");
  EXPECT_EQ(ReadFile(in + "ok.txt"), "ok");
}

TEST_F(ArchivePack, RewriteOffKeepsTheOldFileAndUnpacksTheOthers) {
  ASSERT_TRUE(CreateDirectoryAt(in));
  WriteFile(in + "a.txt", "old");
  EXPECT_FALSE(Unpack({{"a.txt", "new"}, {"sub/b.txt", "B"}}, false));
  EXPECT_EQ(Logged(), (Texts{"При извлечении файла a.txt из архива произошла ошибка 0x200"}));
  ExpectAllErrors();
  EXPECT_EQ(ReadFile(in + "a.txt"), "old");
  EXPECT_EQ(ReadFile(in + "sub/b.txt"), "B");

  target.clear();
  EXPECT_TRUE(UnpackArchive(target.window(), dir / "in.zip", in, true));
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(ReadFile(in + "a.txt"), "new");
}

TEST_F(ArchivePack, FileThatIsNotAnArchive) {
  WriteFile(dir / "in.zip", "this is not a zip archive, only text");
  EXPECT_FALSE(UnpackArchive(target.window(), dir / "in.zip", in, true));
  EXPECT_EQ(Logged(), (Texts{kOpenFailed, kCloseFailed}));
  ExpectAllErrors();

  target.clear();
  EXPECT_FALSE(UnpackArchive(target.window(), dir / "missing.zip", in, true));
  EXPECT_EQ(Logged(), (Texts{kOpenFailed, kCloseFailed}));
}

TEST_F(ArchivePack, DamagedItemIsReportedAndTheRestUnpacked) {
  const std::string content = test::PatternBytes(3000, 3);
  WriteZip(dir / "in.zip", {{"bad.bin", content, true, true}, {"good.txt", "good"}});
  test::CorruptContent(dir / "in.zip", content.substr(1000, 40));
  EXPECT_FALSE(UnpackArchive(target.window(), dir / "in.zip", in, true));
  EXPECT_EQ(Logged(), (Texts{ExtractFailed("bad.bin", 0x5000000)}));
  EXPECT_FALSE(Exists(in + "bad.bin"));
  EXPECT_EQ(ReadFile(in + "good.txt"), "good");
}

TEST_F(ArchivePack, PackedFileUnpacksToTheSameBytes) {
  const std::string data = test::PatternBytes(200000, 9);
  WriteFile(dir / "data.bin.tarnvik", data);
  ASSERT_TRUE(PackFileToArchive(target.window(), dir / "data.zip", dir / "data.bin.tarnvik"));
  ASSERT_TRUE(UnpackArchive(target.window(), dir / "data.zip", dir / "in", false));
  EXPECT_TRUE(Logged().empty());
  EXPECT_TRUE(ReadFile(in + "data.bin") == data);
}

}  // namespace
}  // namespace tarnvik
