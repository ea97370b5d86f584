// Which file a mask stands for: leftovers of an earlier run come before new files.
#include "run/local_pattern.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// Every leftover is the task's own.
const LeftoverOwner kAllOurs = [](const std::string&) { return true; };

TEST(UploadPattern, LeftoversComeFirstInTheirOrder) {
  struct Case {
    std::vector<std::string> files;
    bool compression;
    std::string expected;  // the chosen path within the folder; "*.txt" when nothing matched
  };
  const std::vector<Case> cases = {
      {{"a.txt", "b.txt.tarnvik"}, false, "b.txt"},
      {{"a.txt"}, false, "a.txt"},
      {{"a.txt", "b.txt.zip"}, false, "a.txt"},
      // Packed first, then in transfer; an archive named like a parked one is the user's.
      {{"a.txt", "b.txt.zip.tarnvik", "c.txt.tarnvik", "d.txt.zip"}, true, "b.txt"},
      {{"a.txt", "c.txt.tarnvik", "d.txt.zip"}, true, "c.txt"},
      {{"a.txt", "d.txt.zip"}, true, "a.txt"},
      {{"a.txt", "b.txt.zip.tarnvik"}, true, "b.txt"},
      {{"a.csv"}, false, "*.txt"},
      {{}, true, "*.txt"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& f : c.files) test::WriteFile(dir / f, "x");
    EXPECT_EQ(ResolveLocalPattern(dir / "*.txt", c.compression, kAllOurs), dir / c.expected)
        << ::testing::PrintToString(c.files) << " compression " << c.compression;
  }
}

TEST(UploadPattern, UnderABroadMaskOnlyNamesThisProgramMadeAreLeftovers) {
  struct Case {
    std::vector<std::string> files;
    bool compression;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"report.zip"}, true, "report.zip"},
      {{"report.zip"}, false, "report.zip"},
      // With packing, x.zip.tarnvik is x packed, not x.zip in transfer.
      {{"x.zip.tarnvik"}, true, "x"},
      {{"x.zip.tarnvik"}, false, "x.zip"},
      // A transfer's record, or the temporary it is written through, is never sent.
      {{"a.tarnvik-rec", "b"}, false, "b"},
      {{"a.tarnvik-rec.new-12"}, true, "*"},
      {{"a.tarnvik-rec.new"}, false, "*"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& f : c.files) test::WriteFile(dir / f, "x");
    EXPECT_EQ(ResolveLocalPattern(dir / "*", c.compression, kAllOurs), dir / c.expected)
        << ::testing::PrintToString(c.files) << " compression " << c.compression;
  }
}

// A name that cannot travel is passed over, so it never blocks the files after it, and its
// line names it and says why.
TEST(UploadPattern, NamesThatCannotTravelArePassedOverAndListed) {
  const std::string backslash = "a\\b.txt";
  // Room for the record's temporary, ".tarnvik-rec.new", the longest name the agent adds.
  const std::string longest = std::string(kMaxFileNameBytes - 16 - 4, 'x') + ".txt";
  const std::string tooLong = "y" + longest;
  struct Case {
    std::vector<std::string> files;
    bool compression;
    std::string expected;
    std::string unusable;  // the one passed over, when alone
    std::string why;       // what its line says
  };
  // Alone, such a name is listed and nothing is taken; beside another file, that one goes
  // (whichever of the two the folder lists first).
  const std::vector<Case> cases = {
      {{backslash}, false, "*.txt", backslash, "символ \\"},
      {{backslash, "c.txt"}, false, "c.txt", {}, {}},
      {{tooLong}, false, "*.txt", tooLong, "имя длиннее 239 байт"},
      {{tooLong}, true, "*.txt", tooLong, "имя длиннее 239 байт"},
      {{tooLong, "c.txt"}, false, "c.txt", {}, {}},
      {{longest}, false, longest, {}, {}},
      {{longest}, true, longest, {}, {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& f : c.files) test::WriteFile(dir / f, "x");
    std::vector<std::string> unusable;
    EXPECT_EQ(ResolveLocalPattern(dir / "*.txt", c.compression, kAllOurs, nullptr, &unusable), dir / c.expected)
        << c.files.size() << " compression " << c.compression;
    if (c.files.size() > 1) continue;
    if (c.unusable.empty()) {
      EXPECT_TRUE(unusable.empty()) << c.files[0];
      continue;
    }
    ASSERT_EQ(unusable.size(), 1u) << c.files[0];
    EXPECT_EQ(unusable[0].rfind("Файл " + dir / c.unusable + " не передан: ", 0), 0u) << unusable[0];
    EXPECT_NE(unusable[0].find(c.why), std::string::npos) << unusable[0];
  }
}

TEST(UploadPattern, AFolderIsNeverTheFile) {
  test::TempDir dir;
  ::mkdir((dir / "x.txt.tarnvik").c_str(), 0755);
  ::mkdir((dir / "y.txt").c_str(), 0755);
  EXPECT_EQ(ResolveLocalPattern(dir / "*.txt", false, kAllOurs), dir / "*.txt");
}

TEST(UploadPattern, LeftoversOfAnotherTransferArePassedOverWithTheFileWhoseNameTheyHold) {
  struct Case {
    std::vector<std::string> files;
    bool compression;
    std::string expected;
    std::vector<std::string> foreign;
  };
  // Only b's leftovers are this task's.
  const std::vector<Case> cases = {
      {{"a.txt.tarnvik", "b.txt.tarnvik"}, false, "b.txt", {"a.txt.tarnvik"}},
      {{"a.txt.tarnvik", "a.txt", "c.txt"}, false, "c.txt", {"a.txt.tarnvik"}},
      {{"a.txt.zip.tarnvik", "a.txt"}, true, "*.txt", {"a.txt.zip.tarnvik"}},
      {{"a.txt.tarnvik", "b.txt.zip.tarnvik"}, true, "b.txt", {}},
  };
  const LeftoverOwner onlyB = [](const std::string& own) { return own.ends_with("/b.txt"); };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& f : c.files) test::WriteFile(dir / f, "x");
    std::vector<std::string> foreign;
    EXPECT_EQ(ResolveLocalPattern(dir / "*.txt", c.compression, onlyB, &foreign), dir / c.expected)
        << ::testing::PrintToString(c.files);
    std::vector<std::string> expected;
    for (const auto& f : c.foreign) expected.push_back(dir / f);
    EXPECT_EQ(foreign, expected) << ::testing::PrintToString(c.files);
  }
}

}  // namespace
}  // namespace tarnvik
