/*
 * Exercises the archive functions on real zip files in a temporary folder: names and code pages,
 * round trips, refused arguments, damaged or encrypted items and the limit on unpacked bytes. An
 * archive comes from CreateArchive and AddFile or straight from WriteZip, and damage is done to
 * its finished bytes before OpenArchive sees them. Failure tests check the result code and often
 * the disk too, since a refused item must leave nothing behind.
 */
#include "run/archive.h"

#include <sys/stat.h>
#include <unzip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "run/zip_fixture.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::WriteZip;
using test::ZipEntry;

// Counts direct entries only; a subfolder counts as one. The iterator throws on a missing folder,
// so the folder must exist before the call.
std::size_t EntriesIn(const std::string& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(Archive, StoredNameIsUtf8WithTheNameFlag) {
  TempDir dir;
  WriteFile(dir / "src", "content");
  ArchiveHandle archive = CreateArchive(dir / "a.zip");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(AddFile(archive, "отчёт.txt", dir / "src"), ARCHIVE_OK);
  ASSERT_EQ(CloseArchive(archive), ARCHIVE_OK);

  // Read back with minizip itself, so the flag and the bytes are what other tools see.
  unzFile unz = unzOpen64((dir / "a.zip").c_str());
  ASSERT_NE(unz, nullptr);
  unz_file_info64 info{};
  char name[64] = {};
  // unzOpen64 already stands on the first entry. One byte of the zeroed buffer is held back, so
  // the name is terminated whatever its length.
  ASSERT_EQ(unzGetCurrentFileInfo64(unz, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0), UNZ_OK);
  unzClose(unz);
  EXPECT_NE(info.flag & 0x800, 0u);
  EXPECT_STREQ(name, "отчёт.txt");
}

TEST(Archive, NameWithoutTheFlagIsReadFromTheOemCodePage) {
  TempDir dir;
  // "привет.txt" in CP866, as a DOS-era tool would store it.
  WriteZip(dir / "a.zip", {{"\xAF\xE0\xA8\xA2\xA5\xE2.txt", "x", false},
                           {"ok\xFF\xFE.txt", "y", true},
                           {"\xF6\x85\xA1\x85.txt", "z", true}});
  ArchiveHandle archive = OpenArchive(dir / "a.zip");
  ASSERT_NE(archive, nullptr);
  ArchiveItem item;
  ASSERT_EQ(GetItem(archive, 0, item), ARCHIVE_OK);
  EXPECT_EQ(item.name, "привет.txt");
  // Bytes that are not UTF-8 under the UTF-8 flag never reach a path as they are.
  ASSERT_EQ(GetItem(archive, 1, item), ARCHIVE_OK);
  EXPECT_EQ(item.name, "ok??.txt");
  // Nor does a character past U+10FFFF, which no UTF-8 may hold.
  ASSERT_EQ(GetItem(archive, 2, item), ARCHIVE_OK);
  // F6 85 A1 85 has the shape of a four-byte sequence but would decode to U+185845; each of its
  // bytes becomes one question mark.
  EXPECT_EQ(item.name, "????.txt");
  EXPECT_EQ(CloseArchive(archive), ARCHIVE_OK);
}

TEST(Archive, OemCodePageCanBeChosen) {
  TempDir dir;
  // The literal is split because the hex escape would otherwise swallow the "be" that follows.
  // Byte 0x81 is "ü" in CP437 but "Б" in CP866.
  WriteZip(dir / "a.zip", {{"\x81" "ber.txt", "x", false}});
  ::setenv("TARNVIK_OEMCODEPAGE", "CP437", 1);
  ArchiveHandle archive = OpenArchive(dir / "a.zip");
  ArchiveItem item;
  // The result is kept and asserted only after the variable is unset: a failing ASSERT returns at
  // once and would leave CP437 set for later tests in this process.
  const ArchiveResult result = GetItem(archive, 0, item);
  ::unsetenv("TARNVIK_OEMCODEPAGE");
  CloseArchive(archive);
  ASSERT_EQ(result, ARCHIVE_OK);
  EXPECT_EQ(item.name, "über.txt");
}

TEST(Archive, RoundTripOfALargeBinaryFileIsByteIdenticalWithItsTime) {
  TempDir dir;
  // 3,145,745 bytes, an odd length, so copying in power-of-two blocks ends with a short one.
  const std::string data = test::PatternBytes(3 * 1024 * 1024 + 17);
  WriteFile(dir / "big.bin", data);
  const std::int64_t when = 1600000000;  // even: zip times have two-second steps
  ASSERT_TRUE(SetFileModificationTime(dir / "big.bin", when));

  ArchiveHandle out = CreateArchive(dir / "big.zip");
  ASSERT_EQ(AddFile(out, "big.bin", dir / "big.bin"), ARCHIVE_OK);
  ASSERT_EQ(CloseArchive(out), ARCHIVE_OK);

  ArchiveHandle in = OpenArchive(dir / "big.zip");
  ASSERT_NE(in, nullptr);
  ArchiveItem item;
  ASSERT_EQ(GetItem(in, -1, item), ARCHIVE_OK);
  // Index -1 asks about the archive as a whole, and index then holds the number of items; the
  // single item itself is number 0.
  EXPECT_EQ(item.index, 1);
  ASSERT_EQ(GetItem(in, 0, item), ARCHIVE_OK);
  EXPECT_EQ(item.name, "big.bin");
  EXPECT_EQ(item.uncompressedSize, data.size());
  EXPECT_FALSE(item.isFolder);
  ASSERT_EQ(ExtractItem(in, 0, dir / "out", "big.bin", false), ARCHIVE_OK);
  EXPECT_EQ(CloseArchive(in), ARCHIVE_OK);

  // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of binary data.
  EXPECT_TRUE(ReadFile(dir / "out/big.bin") == data);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, when);
}

TEST(Archive, FaultyArgumentsAndTheWrongKindOfHandle) {
  TempDir dir;
  WriteFile(dir / "src", "x");
  WriteZip(dir / "r.zip", {{"a.txt", "a"}});
  ArchiveHandle creating = CreateArchive(dir / "c.zip");
  ArchiveHandle reading = OpenArchive(dir / "r.zip");
  ASSERT_NE(creating, nullptr);
  ASSERT_NE(reading, nullptr);
  ArchiveItem item;

  EXPECT_EQ(AddFile(nullptr, "a", dir / "src"), ARCHIVE_BAD_ARGUMENTS);
  EXPECT_EQ(GetItem(nullptr, -1, item), ARCHIVE_BAD_ARGUMENTS);
  EXPECT_EQ(ExtractItem(nullptr, 0, dir / "out", "a.txt", true), ARCHIVE_BAD_ARGUMENTS);
  EXPECT_EQ(CloseArchive(nullptr), ARCHIVE_BAD_ARGUMENTS);

  EXPECT_EQ(AddFile(reading, "a", dir / "src"), ARCHIVE_WRONG_KIND);
  EXPECT_EQ(GetItem(creating, -1, item), ARCHIVE_WRONG_KIND);
  EXPECT_EQ(GetItem(creating, 0, item), ARCHIVE_WRONG_KIND);
  EXPECT_EQ(ExtractItem(creating, 0, dir / "out", "a.txt", true), ARCHIVE_WRONG_KIND);

  // With one item, 0 and -1 are the valid indexes; 1 and -2 are their nearest neighbours outside.
  EXPECT_EQ(GetItem(reading, 1, item), ARCHIVE_BAD_ARGUMENTS);
  EXPECT_EQ(GetItem(reading, -2, item), ARCHIVE_BAD_ARGUMENTS);
  EXPECT_EQ(ExtractItem(reading, 1, dir / "out", "a.txt", true), ARCHIVE_BAD_ARGUMENTS);
  EXPECT_EQ(AddFile(creating, "a", dir / "missing"), ARCHIVE_BAD_ARGUMENTS);
  EXPECT_EQ(AddFile(creating, std::string(300, 'n'), dir / "src"), ARCHIVE_BAD_ARGUMENTS);

  // The refused calls must leave both handles usable, so each still closes without an error.
  EXPECT_EQ(CloseArchive(creating), ARCHIVE_OK);
  EXPECT_EQ(CloseArchive(reading), ARCHIVE_OK);
}

TEST(Archive, ItemsReadOutOfOrderStillMatchTheirIndex) {
  TempDir dir;
  WriteZip(dir / "a.zip", {{"0.txt", "0"}, {"1.txt", "1"}, {"2.txt", "2"}});
  ArchiveHandle archive = OpenArchive(dir / "a.zip");
  ASSERT_NE(archive, nullptr);
  ArchiveItem item;
  // Covers a jump ahead, a return to the start, a single step and a repeat, so a reading position
  // left by the previous call can't decide which item is returned.
  for (int index : {2, 0, 1, 1, 2}) {
    ASSERT_EQ(GetItem(archive, index, item), ARCHIVE_OK);
    EXPECT_EQ(item.name, std::to_string(index) + ".txt");
  }
  ASSERT_EQ(ExtractItem(archive, 0, dir / "out", "0.txt", false), ARCHIVE_OK);
  EXPECT_EQ(ReadFile(dir / "out/0.txt"), "0");
  CloseArchive(archive);
}

TEST(Archive, EncryptedItemIsRefused) {
  TempDir dir;
  WriteZip(dir / "a.zip", {{"secret.txt", "s", true, true, true}});
  ArchiveHandle archive = OpenArchive(dir / "a.zip");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ExtractItem(archive, 0, dir / "out", "secret.txt", true), ARCHIVE_ENCRYPTED);
  CloseArchive(archive);
  EXPECT_FALSE(test::Exists(dir / "out/secret.txt"));
}

TEST(Archive, CountThatCannotFitInTheFileIsNotBelieved) {
  TempDir dir;
  WriteZip(dir / "a.zip", {{"a.txt", "a"}});
  std::string bytes = ReadFile(dir / "a.zip");
  // Without an archive comment the end record is the last 22 bytes. Its two counts lie 8 and 10
  // bytes in, hence size - 14 and size - 12 below.
  ASSERT_EQ(bytes.compare(bytes.size() - 22, 4, "PK\x05\x06"), 0);
  // Both counts of the end record claim 60000 items, in a file of about a hundred bytes.
  for (std::size_t at : {bytes.size() - 14, bytes.size() - 12}) {
    // Little-endian: 60000 is 0xEA60, so 0x60 goes first, then 0xEA.
    bytes[at] = static_cast<char>(60000 & 0xFF);
    bytes[at + 1] = static_cast<char>(60000 >> 8);
  }
  WriteFile(dir / "a.zip", bytes);
  EXPECT_EQ(OpenArchive(dir / "a.zip"), nullptr);
}

// A damaged item never shows up as a complete file, and never costs the old one.
TEST(Archive, CrcMismatchLeavesNoTargetAndKeepsTheOldFile) {
  TempDir dir;
  const std::string content = test::PatternBytes(5000, 7);
  WriteZip(dir / "a.zip", {{"a.txt", content, true, true}});
  // The item is stored uncompressed, so these 50 bytes can be found in the zip as they are. Its
  // length stays right, and only the checksum, known after the last byte, gives the damage away.
  test::CorruptContent(dir / "a.zip", content.substr(100, 50));
  const std::string out = dir / "out/";
  // Made beforehand because EntriesIn needs the folder even when extraction fails.
  ASSERT_TRUE(CreateDirectoryAt(out));
  ArchiveHandle archive = OpenArchive(dir / "a.zip");
  ASSERT_NE(archive, nullptr);

  EXPECT_EQ(ExtractItem(archive, 0, out, "a.txt", false), ARCHIVE_BAD_DATA);
  EXPECT_EQ(EntriesIn(out), 0u);  // neither the target nor a temporary

  WriteFile(out + "a.txt", "old");
  // Overwriting is allowed here, yet the old file may be replaced only once the new content has
  // passed its check.
  EXPECT_EQ(ExtractItem(archive, 0, out, "a.txt", true), ARCHIVE_BAD_DATA);
  EXPECT_EQ(ReadFile(out + "a.txt"), "old");
  EXPECT_EQ(EntriesIn(out), 1u);
  CloseArchive(archive);
}

TEST(Archive, DamagedDeflateStreamIsBadData) {
  TempDir dir;
  const std::string content(20000, 'z');
  WriteZip(dir / "a.zip", {{"a.txt", content}});
  std::string bytes = ReadFile(dir / "a.zip");
  const std::size_t data = 30 + 5;  // past the local header and the name "a.txt"
  // The low three bits of 0xFF announce a final block of the reserved type 3, which no inflater
  // accepts. The central directory is untouched, so the archive still opens.
  for (std::size_t i = data; i < data + 8; ++i) bytes[i] = static_cast<char>(0xFF);
  WriteFile(dir / "a.zip", bytes);
  ArchiveHandle archive = OpenArchive(dir / "a.zip");
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ExtractItem(archive, 0, dir / "out", "a.txt", true), ARCHIVE_BAD_DATA);
  EXPECT_FALSE(test::Exists(dir / "out/a.txt"));
  CloseArchive(archive);
}

TEST(Archive, BudgetIsTheRatioToTheArchiveUpToTheCap) {
  const std::uint64_t ratio = TARNVIK_UNPACK_MAX_RATIO;
  const std::uint64_t cap = TARNVIK_UNPACK_MAX_BYTES;
  EXPECT_EQ(UnpackBudget(0), 0u);
  EXPECT_EQ(UnpackBudget(1000), std::min(cap, 1000 * ratio));
  EXPECT_EQ(UnpackBudget(cap), cap);
  EXPECT_EQ(UnpackBudget(UINT64_MAX / 2), cap);  // no overflow into a small budget
}

// However often the items are extracted, one handle writes no more than the budget.
TEST(Archive, ExtractionsOfOneHandleStayWithinTheBudget) {
  TempDir dir;
  const std::string content = test::PatternBytes(64 * 1024, 5);
  WriteZip(dir / "a.zip", {{"a.bin", content, true, true}});
  // Whole copies that fit in the budget. If the ratio were 100 and the cap out of reach, a
  // 65,700-byte archive would allow 6,570,000 bytes: 100 copies of 65,536, with too little left
  // for another.
  const std::uint64_t rounds = UnpackBudget(static_cast<std::uint64_t>(FileLength(dir / "a.zip"))) / content.size();
  ArchiveHandle archive = OpenArchive(dir / "a.zip");
  ASSERT_NE(archive, nullptr);
  for (std::uint64_t i = 0; i < rounds; ++i) ASSERT_EQ(ExtractItem(archive, 0, dir / "out", "a.bin", true), ARCHIVE_OK);
  // Each copy replaced the last, so the disk holds just one; the budget counts bytes written, not
  // bytes kept.
  EXPECT_EQ(ExtractItem(archive, 0, dir / "out", "a.bin", true), ARCHIVE_WRITE_FAILED);
  CloseArchive(archive);
  EXPECT_EQ(EntriesIn(dir / "out"), 1u);  // the last whole copy, no temporary
}

}  // namespace
}  // namespace tarnvik
