/*
 * Checks small helpers through tables of inputs and through real files in a temporary folder:
 * version comparison and the version bytes inside a binary, path splitting and folder creation,
 * and the text for the last error. The error tests depend on call order, because SystemErrorText
 * takes no code and reads what SetLastError and SetLastResponseText left behind.
 */
#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/paths.h"
#include "common/versions.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "support/temp_dir.h"
#include "support/versions.h"

namespace tarnvik {
namespace {

TEST(Versions, ComparesFourNumbersInOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"2.4.0.6", "2.4.0.10", true}, {"2.4.0.6", "2.4.0.6", false}, {"2.10.0.0", "2.9.0.0", false},
      {"1.0.1.5", "1.0.10.0", true}, {"1.0.10.0", "1.0.1.5", false}, {"1.2.3.4x", "1.2.3.5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Versions, ReadsTheMarkerOfThisProgramAndOfAPatchedCopy) {
  EXPECT_EQ(VersionText(FileVersionOf()), test::ProgramVersion());
  EXPECT_EQ(FileVersionOf(ModuleFileName()), FileVersionOf());
  test::TempDir dir;
  std::string binary = test::ReadFile(ModuleFileName());
  const std::string marker = VersionMarker();
  const std::size_t at = binary.find(marker);
  ASSERT_NE(at, std::string::npos);
  const char newer[8] = {2, 0, 5, 0, 1, 1, 9, 0};  // 2.5.257.9
  // Overwrites the eight bytes after the marker, so the copy keeps its length. They are four
  // little-endian 16-bit numbers; the third is 1 + 1 * 256 = 257, which shows that both bytes
  // count.
  binary.replace(at + marker.size(), 8, std::string(newer, 8));
  test::WriteFile(dir / "newer", binary);
  EXPECT_EQ(VersionText(FileVersionOf(dir / "newer")), "2.5.257.9");
  test::WriteFile(dir / "plain", "no version here");
  EXPECT_EQ(VersionText(FileVersionOf(dir / "plain")), "0.0.0.0");
  EXPECT_EQ(VersionText(FileVersionOf(dir / "missing")), "0.0.0.0");
}

TEST(Paths, FileNameAndFolders) {
  EXPECT_EQ(FileNameOf("dir/sub\\file.zip"), "file.zip");
  EXPECT_EQ(FileNameOf("file.zip"), "file.zip");
  EXPECT_EQ(FolderOf("\\in\\file.zip"), "\\in\\");
  test::TempDir dir;
  CreatePathDirectories(dir.path() + "a\\b/c.txt");
  EXPECT_TRUE(test::Exists(dir / "a/b"));
  EXPECT_FALSE(test::Exists(dir / "a/b/c.txt"));
  CreatePathDirectories(dir.path() + "a\\b/c.txt");  // existing folders are no error
}

TEST(SystemErrorText, InternetCodesHaveRussianTextsAndOthersTheSystemText) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{12007, "Имя не разрешено"},
               {12029, "Ошибка при установлении соединения"},
               {12013, "Неверное имя пользователя"},
               {12014, "Неверный пароль"},
               {12017, "Операция была отменена"}};
  for (const auto& c : cases) {
    SetLastError(c.code);
    std::string text;
    SystemErrorText(text);
    EXPECT_EQ(text, c.text);
  }
  SetLastResponseText("550 No such file");
  SetLastError(12003);
  std::string text;
  SystemErrorText(text);
  EXPECT_EQ(text, "550 No such file");
  // The response text set above is still stored, yet it must not show up for another code.
  SetLastError(2);
  SystemErrorText(text);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text, "550 No such file");
  // A code without a text leaves the caller's string as it was, so callers must set it beforehand.
  text = "unchanged";
  SetLastError(987654);
  SystemErrorText(text);
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
}  // namespace tarnvik
