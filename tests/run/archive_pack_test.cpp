/*
 * Packs and unpacks real archives in a temporary folder and checks both the files left on disk and
 * the log lines posted. The fixture owns the folder, the unpack destination and a RecordingTarget
 * whose window the functions under test report to; tests that run them more than once clear it in
 * between. An item that fails is logged by name and makes UnpackArchive return false, yet the
 * other items are still extracted. Damage to the archive as a whole, or contents beyond its
 * budget, stops it before any item is written.
 */
#include "run/archive_pack.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "platform/disk_reserve.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "run/archive.h"
#include "run/archive_names.h"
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
std::string PackFailed(const std::string& file) { return "Ошибка при упаковке файла " + file; }
const std::string kCloseFailed = "Ошибка при закрытии архива";
const std::string kArchiveInfoFailed = "Ошибка при получении информации о архиве";

// The code is printed in lower case hexadecimal without padding, so 0x200 appears in the log
// exactly as the tests write it.
std::string ExtractFailed(const std::string& name, unsigned code) {
  return Format("При извлечении файла %s из архива произошла ошибка 0x%x", name.c_str(), code);
}

class ArchivePack : public ::testing::Test {
 protected:
  // Lines that carry a detail are left out here, so a test expecting system error text has to look
  // at Lines() or at WM_LOG_TEXT_DETAIL.
  Texts Logged() const { return target.texts(WM_LOG_TEXT); }
  // Every error line, with a detail or without, in order.
  Texts Lines() const {
    Texts out;
    for (const auto& m : target.messages()) {
      if (m.msg == WM_LOG_TEXT || m.msg == WM_LOG_TEXT_DETAIL) out.push_back(m.text);
    }
    return out;
  }
  // A plain log message carries its kind in lparam; a failure logged as mere information would
  // have the right text and still be wrong.
  void ExpectAllErrors() const {
    for (const auto& m : target.of(WM_LOG_TEXT)) EXPECT_NE(m.lparam, LOG_INFORMATION) << m.text;
  }
  // Writes the archive anew at in.zip and unpacks it into `in`, which need not exist beforehand.
  // The archive stays there, so a test can unpack it a second time with other settings.
  bool Unpack(const std::vector<ZipEntry>& entries, bool overwrite) {
    WriteZip(dir / "in.zip", entries);
    return UnpackArchive(target.window(), dir / "in.zip", in, overwrite);
  }

  // Must stay above `in`, which is built from it: members are initialised in the order they are
  // declared.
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
  // Index -1 asks about the archive itself, and the answer in item.index is the number of items,
  // here 1. Real items start at 0.
  ASSERT_EQ(GetItem(archive, -1, item), ARCHIVE_OK);
  EXPECT_EQ(item.index, 1);
  ASSERT_EQ(GetItem(archive, 0, item), ARCHIVE_OK);
  EXPECT_EQ(item.name, "report.txt");
  CloseArchive(archive);
}

TEST_F(ArchivePack, PackingFailuresReportEveryStepThatFailed) {
  // The file is named as the task names it, without the suffix of a leftover.
  EXPECT_FALSE(PackFileToArchive(target.window(), dir / "a.zip", dir / "missing.txt.tarnvik"));
  // A missing source gives a single line: nothing is said about opening or closing the archive.
  EXPECT_EQ(Lines(), (Texts{PackFailed(dir / "missing.txt")}));
  ExpectAllErrors();

  target.clear();
  WriteFile(dir / "a.txt", "a");
  EXPECT_FALSE(PackFileToArchive(target.window(), dir / "no/such/folder/a.zip", dir / "a.txt"));
  // Here the source is fine and the archive cannot be created, so the opening, the packing and the
  // closing each report, in that order.
  EXPECT_EQ(Lines(), (Texts{kOpenFailed, PackFailed(dir / "a.txt"), kCloseFailed}));
}

// The archive is written as every other file the agent writes: never through a link at its
// name, never into the disk's reserve, and the line says why.
TEST_F(ArchivePack, PackingNeitherFollowsALinkNorFillsTheDisk) {
  WriteFile(dir / "a.txt", "data");
  WriteFile(dir / "victim", "victim");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "a.txt.zip.tarnvik").c_str()), 0);
  // The source is good, so the refusal is due to the link. The victim's content is compared
  // because a write through the link would have changed it.
  EXPECT_FALSE(PackFileToArchive(target.window(), dir / "a.txt.zip.tarnvik", dir / "a.txt"));
  EXPECT_EQ(ReadFile(dir / "victim"), "victim");
  ASSERT_FALSE(target.of(WM_LOG_TEXT_DETAIL).empty());
  EXPECT_EQ(target.of(WM_LOG_TEXT_DETAIL)[0].text, kOpenFailed);

  target.clear();
  // The reserve applies to the whole process, so it is saved here and put back before the first
  // check, whatever the packing returned. Otherwise later tests would be refused their writes.
  const DiskReserve saved = CurrentDiskReserve();
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
  // Far past the free space, whatever other tests write or delete meanwhile.
  SetDiskReserve({static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize) + (20LL << 30), -1});
  const bool packed = PackFileToArchive(target.window(), dir / "b.zip", dir / "a.txt");
  SetDiskReserve(saved);
  EXPECT_FALSE(packed);
  const auto details = target.of(WM_LOG_TEXT_DETAIL);
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details[0].text, PackFailed(dir / "a.txt"));
  // Asks for the system's wording of the reserve error through the same last-error route, so the
  // expected detail is not spelled out a second time here.
  SetLastError(kErrorDiskReserve);
  std::string reserveText;
  SystemErrorText(reserveText);
  EXPECT_EQ(details[0].detail, reserveText);
  EXPECT_LE(FileLength(dir / "b.zip"), 0);
}

TEST_F(ArchivePack, FoldersOfStoredNamesAreCreated) {
  // Both kinds of slash separate folders, so deep\er\c.txt becomes deep/er/c.txt on disk. A name
  // ending in a slash is a folder with no content and is created as one.
  ASSERT_TRUE(Unpack({{"a.txt", "A"}, {"sub/b.txt", "B"}, {"deep\\er\\c.txt", "C"}, {"empty/", ""}}, false));
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(ReadFile(in + "a.txt"), "A");
  EXPECT_EQ(ReadFile(in + "sub/b.txt"), "B");
  EXPECT_EQ(ReadFile(in + "deep/er/c.txt"), "C");
  EXPECT_TRUE(IsDirectory(in + "empty"));
}

TEST_F(ArchivePack, ClimbingNamesLandInsideTheFolder) {
  in = dir / "a/b/in/";
  // The destination lies two folders down, so a climb that worked would land where the test can
  // look: ../x.txt in a/b and ../../x.txt in a.
  for (const char* name : {"../../x.txt", "../x.txt", "C:\\x.txt", "/x.txt", "\\x.txt", "sub/../../x.txt"}) {
    SCOPED_TRACE(name);
    // Clears the last round's x.txt; with overwriting off, it would make the next item fail.
    RemoveDirectoryTree(dir / "a");
    ASSERT_TRUE(Unpack({{name, "x"}}, false));
    EXPECT_EQ(ReadFile(in + "x.txt"), "x");
    EXPECT_FALSE(Exists(dir / "a/b/x.txt"));
    EXPECT_FALSE(Exists(dir / "a/x.txt"));
  }
}

// A name is extracted whole or not at all: cut, it would lose its extension.
TEST_F(ArchivePack, LongItemNamesAreKeptWholeOrRefusedWithTheirName) {
  // 304 characters, in folders the file system takes.
  std::string folders;
  // Eleven folders of 24 letters and a slash make 275 characters, and the file name adds 29. The
  // whole is long, but each component is short enough for the file system.
  for (int i = 0; i < 11; ++i) folders += std::string(24, 'd') + "/";
  const std::string nested = folders + "отчёт_за_квартал_2026_год.txt";
  const std::string oneName = std::string(296, 'n') + ".txt";  // 300 bytes: no file system takes it
  std::string deep;  // a path longer than any the system takes
  while (deep.size() <= kMaxItemNameBytes) deep += "a/";
  deep += "x.txt";
  // The result is false because two items were refused, while the nested file and ok.txt still
  // have to arrive.
  EXPECT_FALSE(Unpack({{nested, "N"}, {oneName, "O"}, {deep, "D"}, {"ok.txt", "ok"}}, false));
  const auto tooLong = [](const std::string& name) {
    return Format(kItemNameTooLong, name.c_str(), static_cast<int>(kMaxItemNameBytes),
                  static_cast<int>(kMaxFileNameBytes));
  };
  EXPECT_EQ(Logged(), (Texts{tooLong(oneName), tooLong(deep)}));
  ExpectAllErrors();
  EXPECT_EQ(ReadFile(in + nested), "N");
  EXPECT_EQ(ReadFile(in + "ok.txt"), "ok");
  // The over-long path is refused before its first folder is made, so no trace of it remains.
  EXPECT_FALSE(Exists(in + "a"));
  EXPECT_FALSE(Exists(in + std::string(260, 'n')));
}

TEST_F(ArchivePack, PathsThatStillLeadOutFailTheirItemOnly) {
  ASSERT_TRUE(CreateDirectoryAt(in));
  ASSERT_TRUE(CreateDirectoryAt(dir / "outside"));
  WriteFile(dir / "outside/secret.txt", "secret");
  // One link stands for a folder on the way to an item and the other for the item's own file. Both
  // lie inside the destination, so the names look harmless and just the file system shows where
  // they lead.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (in + "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside/secret.txt").c_str(), (in + "file.txt").c_str()), 0);

  // Overwriting is on, so file.txt is refused for being a link that leads out and not for existing
  // already. The two names ending in .. have no separator after it, so cleaning leaves them for
  // the extraction to refuse.
  EXPECT_FALSE(Unpack({{"..", "1"}, {"sub/..", "2"}, {"link/evil.txt", "3"}, {"link/deeper/evil.txt", "4"},
                       {"file.txt", "5"}, {"ok.txt", "ok"}},
                      true));
  EXPECT_EQ(Logged(), (Texts{ExtractFailed("..", 0x200), ExtractFailed("sub/..", 0x200),
                             ExtractFailed("link/evil.txt", 0x200), ExtractFailed("link/deeper/evil.txt", 0x200),
                             ExtractFailed("file.txt", 0x200)}));
  EXPECT_FALSE(Exists(dir / "outside/evil.txt"));
  // The folder for the deeper item must not be created through the link either; checking the final
  // file alone would miss that.
  EXPECT_FALSE(Exists(dir / "outside/deeper"));
  EXPECT_EQ(ReadFile(dir / "outside/secret.txt"), "secret");
  EXPECT_EQ(ReadFile(in + "ok.txt"), "ok");
}

TEST_F(ArchivePack, RewriteOffKeepsTheOldFileAndUnpacksTheOthers) {
  ASSERT_TRUE(CreateDirectoryAt(in));
  WriteFile(in + "a.txt", "old");
  // The existing file makes its own item fail and with it the result, but sub/b.txt is still
  // unpacked.
  EXPECT_FALSE(Unpack({{"a.txt", "new"}, {"sub/b.txt", "B"}}, false));
  EXPECT_EQ(Logged(), (Texts{"При извлечении файла a.txt из архива произошла ошибка 0x200"}));
  ExpectAllErrors();
  EXPECT_EQ(ReadFile(in + "a.txt"), "old");
  EXPECT_EQ(ReadFile(in + "sub/b.txt"), "B");

  target.clear();
  // The same archive and destination succeed once overwriting is on, including over sub/b.txt from
  // the first run.
  EXPECT_TRUE(UnpackArchive(target.window(), dir / "in.zip", in, true));
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(ReadFile(in + "a.txt"), "new");
}

TEST_F(ArchivePack, FileThatIsNotAnArchive) {
  WriteFile(dir / "in.zip", "this is not a zip archive, only text");
  EXPECT_FALSE(UnpackArchive(target.window(), dir / "in.zip", in, true));
  // The closing is reported as well even though the opening failed. A missing archive gives the
  // same two lines.
  EXPECT_EQ(Logged(), (Texts{kOpenFailed, kCloseFailed}));
  ExpectAllErrors();

  target.clear();
  EXPECT_FALSE(UnpackArchive(target.window(), dir / "missing.zip", in, true));
  EXPECT_EQ(Logged(), (Texts{kOpenFailed, kCloseFailed}));
}

TEST_F(ArchivePack, DamagedItemIsReportedAndTheRestUnpacked) {
  const std::string content = test::PatternBytes(3000, 3);
  WriteZip(dir / "in.zip", {{"bad.bin", content, true, true}, {"good.txt", "good"}});
  // Damages the archive by finding bytes 1000 to 1039 of the content in the file.
  test::CorruptContent(dir / "in.zip", content.substr(1000, 40));
  EXPECT_FALSE(UnpackArchive(target.window(), dir / "in.zip", in, true));
  EXPECT_EQ(Logged(), (Texts{ExtractFailed("bad.bin", 0x5000000)}));
  // Nothing may remain under the item's name, since a partly written file could be taken for a
  // good one.
  EXPECT_FALSE(Exists(in + "bad.bin"));
  EXPECT_EQ(ReadFile(in + "good.txt"), "good");
}

TEST_F(ArchivePack, PackedFileUnpacksToTheSameBytes) {
  const std::string data = test::PatternBytes(200000, 9);
  WriteFile(dir / "data.bin.tarnvik", data);
  ASSERT_TRUE(PackFileToArchive(target.window(), dir / "data.zip", dir / "data.bin.tarnvik"));
  // The destination has no slash at its end here, unlike `in`; both forms name the same folder.
  ASSERT_TRUE(UnpackArchive(target.window(), dir / "data.zip", dir / "in", false));
  EXPECT_TRUE(Logged().empty());
  // Compares inside EXPECT_TRUE so that a mismatch does not print 200,000 bytes.
  EXPECT_TRUE(ReadFile(in + "data.bin") == data);
}

// A bomb is refused before anything is written: no item arrives, no file is replaced.
TEST_F(ArchivePack, ArchiveThatUnpacksBeyondItsBudgetIsRefusedWhole) {
  ASSERT_TRUE(CreateDirectoryAt(in));
  WriteFile(in + "zeros.bin", "old");
  WriteFile(in + "a.txt", "old");
  // A mebibyte of zeros deflates to about a kilobyte: far beyond the ratio to the archive.
  EXPECT_FALSE(Unpack({{"a.txt", "new"}, {"zeros.bin", std::string(1 << 20, '\0')}}, true));
  // The complaint is about the archive's information and names no item, because the sizes are
  // judged before extraction starts. That is why a.txt, small and first in the archive, is not
  // replaced either.
  EXPECT_EQ(Logged(), (Texts{kArchiveInfoFailed}));
  ExpectAllErrors();
  EXPECT_EQ(ReadFile(in + "zeros.bin"), "old");
  EXPECT_EQ(ReadFile(in + "a.txt"), "old");
  // Checks the test's own premise: the archive's size times the allowed ratio must stay below the
  // 1,048,576 bytes it unpacks to, or the refusal above would have another cause.
  EXPECT_LT(ReadFile(dir / "in.zip").size() * TARNVIK_UNPACK_MAX_RATIO, 1u << 20);
}

// Items that share their bytes in the file multiply what a small archive unpacks to.
TEST_F(ArchivePack, ItemsSharingOneStretchOfTheArchiveAreRefused) {
  const std::string inner = test::StoredLocalEntry("b.txt", "y");
  const std::string outer = test::StoredLocalEntry("a.txt", inner);
  // The inner entry is the data of the outer one and stands at its very end, so its offset is the
  // difference of the two sizes. The directory then lists it as an item in its own right.
  const std::uint32_t innerAt = static_cast<std::uint32_t>(outer.size() - inner.size());
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one local header for three items",
       test::WithDirectory(test::StoredLocalEntry("a.txt", "x"), {{"a.txt", 0, "x"}, {"b.txt", 0, "x"}, {"c.txt", 0, "x"}})},
      {"an item inside the data of another", test::WithDirectory(outer, {{"a.txt", 0, inner}, {"b.txt", innerAt, "y"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveDirectoryTree(in);
    target.clear();
    WriteFile(dir / "in.zip", c.bytes);
    EXPECT_FALSE(UnpackArchive(target.window(), dir / "in.zip", in, true));
    EXPECT_EQ(Logged(), (Texts{kArchiveInfoFailed}));
    EXPECT_FALSE(Exists(in + "a.txt"));
    EXPECT_FALSE(Exists(in + "b.txt"));
  }
  // The same items laid out one after the other are a plain archive.
  const std::string a = test::StoredLocalEntry("a.txt", "x");
  // The second entry begins where the first one ends, so a.size() is its offset. This shows that
  // the refusals come from the overlap and not from the hand-made archives.
  WriteFile(dir / "in.zip", test::WithDirectory(a + test::StoredLocalEntry("b.txt", "y"),
                                                {{"a.txt", 0, "x"}, {"b.txt", static_cast<std::uint32_t>(a.size()), "y"}}));
  target.clear();
  EXPECT_TRUE(UnpackArchive(target.window(), dir / "in.zip", in, true));
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(ReadFile(in + "b.txt"), "y");
}

// The temporaries of an unpack killed midway go at the next unpack into their folder; a
// temporary still being written (its lock held) and files of other names stay.
TEST_F(ArchivePack, TemporariesOfAKilledUnpackAreRemovedNextTime) {
  ASSERT_TRUE(CreateDirectoryAt(in));
  ASSERT_TRUE(CreateDirectoryAt(in + "sub"));
  // Both names have the form that is cleared away: .unpack-, eight lower case hex digits, .part.
  // One lies in a subfolder, which is reached because an item goes there.
  const std::vector<std::string> stale = {in + ".unpack-0000abcd.part", in + "sub/.unpack-deadbeef.part"};
  // The first four miss the form by one thing each: seven digits, a longer ending, no leading dot,
  // upper case digits. The last one fits it and is spared for its lock alone, so it must stay last
  // for kept.back() below.
  const std::vector<std::string> kept = {in + ".unpack-1234567.part", in + ".unpack-0000abcd.partx",
                                         in + "unpack-0000abcd.part", in + "sub/.unpack-0000ABCD.part",
                                         in + ".unpack-12345678.part"};
  for (const auto& path : stale) WriteFile(path, "half");
  for (const auto& path : kept) WriteFile(path, "keep");
  const int live = ::open(kept.back().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

  // The result is kept in a variable so that the locked descriptor is closed before an assertion
  // can leave the test.
  const bool unpacked = Unpack({{"a.txt", "A"}, {"sub/b.txt", "B"}}, false);
  ::close(live);
  ASSERT_TRUE(unpacked);
  for (const auto& path : stale) EXPECT_FALSE(Exists(path)) << path;
  for (const auto& path : kept) EXPECT_EQ(ReadFile(path), "keep") << path;
  EXPECT_EQ(ReadFile(in + "sub/b.txt"), "B");
}

// The archive is downloaded into the folder it unpacks to; an item of its name must not
// replace it, or the executor's clean-up would then delete the item.
TEST_F(ArchivePack, ItemNamedLikeTheArchiveDoesNotReplaceIt) {
  ASSERT_TRUE(CreateDirectoryAt(in));
  const std::string archive = in + "data.zip.tarnvik";
  WriteZip(archive, {{"data.zip.tarnvik", "item"}, {"ok.txt", "ok"}});
  const std::string bytes = ReadFile(archive);
  // Overwriting makes no difference to the archive's own name: the item is refused with the same
  // code either way.
  for (bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite);
    target.clear();
    EXPECT_FALSE(UnpackArchive(target.window(), archive, in, overwrite));
    EXPECT_EQ(Logged(), (Texts{ExtractFailed("data.zip.tarnvik", 0x200)}));
    EXPECT_TRUE(ReadFile(archive) == bytes);
    EXPECT_EQ(ReadFile(in + "ok.txt"), "ok");
    // Removed for the next round, where overwriting is off and a leftover ok.txt would add a
    // second error line.
    DeleteFileAt(in + "ok.txt");
  }
}

}  // namespace
}  // namespace tarnvik
