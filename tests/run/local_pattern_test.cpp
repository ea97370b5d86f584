// Which file a mask stands for: leftovers of an earlier run come before new files.
#include "run/local_pattern.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarnvik {
namespace {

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
      {{"a.txt", "b.txt.zip.tarnvik", "c.txt.tarnvik", "d.txt.zip"}, true, "d.txt"},
      {{"a.txt", "b.txt.zip.tarnvik", "c.txt.tarnvik"}, true, "c.txt"},
      {{"a.txt", "b.txt.zip.tarnvik"}, true, "b.txt"},
      {{"a.csv"}, false, "*.txt"},
      {{}, true, "*.txt"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& f : c.files) test::WriteFile(dir / f, "x");
    EXPECT_EQ(ResolveLocalPattern(dir / "*.txt", c.compression), dir / c.expected)
        << ::testing::PrintToString(c.files) << " compression " << c.compression;
  }
}

TEST(UploadPattern, AFolderIsNeverTheFile) {
  test::TempDir dir;
  ::mkdir((dir / "x.txt.tarnvik").c_str(), 0755);
  ::mkdir((dir / "y.txt").c_str(), 0755);
  EXPECT_EQ(ResolveLocalPattern(dir / "*.txt", false), dir / "*.txt");
}

}  // namespace
}  // namespace tarnvik
