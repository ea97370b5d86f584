#include "common/wildcard.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarnvik {
namespace {

TEST(WildcardMatch, WholeTextByCharactersCaseSensitive) {
  const struct {
    const char* pattern;
    std::string text;
    bool match;
  } cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.tarnvik", false},
      {"*.txt.tarnvik", "a.txt.tarnvik", true},
      {"/pub/in/*.txt", "/pub/in/a.txt", true},
      {"/pub/in/*.txt", "/pub/in/c.log", false},
      {"*.TXT", "a.txt", false},
      {"report.txt", "Report.txt", false},
      {"*", "", true},
      {"", "x", false},
      {"", "", true},
      {"**x", "x", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXXbYY", false},
      {"a*b", "aXbY", false},
      {"upd_*_*.zip", "upd_1_2.zip", true},
      {"*.txt", "*.txt/a.txt", true},  // a literal '*' in the text does not use up the star
      // '?' is one character, whatever its length in bytes.
      {"?", "ж", true},
      {"?.csv", "ж.csv", true},
      {"??", "ж", false},
      {"*?", "ж", true},
      {"?", "\xF0\x9F\x98\x80", true},
      {"отчёт*", "отчёт 1.doc", true},
      {"*ёт", "отчёт", true},
      // Broken text: each stray byte is one character, and nothing is read past the end.
      {"?", "\x80", true},
      {"??", "\xC3" "a", true},
      {"?", "\xC3" "a", false},
      {"*\x80", "ab\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(WildcardMatch, AHostileNameCostsItsLengthNotACopyPerCharacter) {
  // A star-heavy mask against a long name that almost matches keeps one backtrack point.
  const std::string name(1 << 20, 'a');
  EXPECT_FALSE(WildcardMatch("*b", name));
  EXPECT_TRUE(WildcardMatch("*a", name));
  EXPECT_TRUE(WildcardMatch("a*a*a*a", name));
}

TEST(FindMatches, BackslashesSeparateFoldersAndOnlyTheLastPartIsAMask) {
  test::TempDir dir;
  CreateDirectoryAt(dir / "sub");
  test::WriteFile(dir / "sub/b.txt", "b");
  test::WriteFile(dir / "sub/a.txt", "a");
  test::WriteFile(dir / "sub/c.csv", "c");
  test::WriteFile(dir / "sub/ж.txt", "ж");
  CreateDirectoryAt(dir / "sub/d.txt");
  const auto matches = FindMatches(dir.path() + "sub\\*.txt");
  ASSERT_EQ(matches.size(), 4u);
  EXPECT_EQ(matches[0].name, "a.txt");
  EXPECT_EQ(matches[2].name, "d.txt");
  EXPECT_TRUE(matches[2].isDirectory);
  FindEntry first;
  ASSERT_TRUE(FindFirst(dir / "sub/?.txt", first));
  EXPECT_EQ(first.name, "a.txt");
  ASSERT_EQ(FindMatches(dir / "sub/?.txt").size(), 4u);  // ж is one character
  EXPECT_FALSE(FindFirst(dir / "sub/*.log", first));
  EXPECT_FALSE(FindFirst(dir / "missing/*", first));
}

}  // namespace
}  // namespace tarnvik
