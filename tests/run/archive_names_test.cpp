/*
 * Checks the pure string functions that turn names into item names: CleanItemName for names read
 * from an archive, PackedItemName for paths about to be stored, and FirstCharacters for cutting by
 * characters. No file is touched.
 */
#include "run/archive_names.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/utf8.h"

namespace tarnvik {
namespace {

// Shared by two tests: for PackedItemName, `stored` is the path going in and `cleaned` the bare
// name expected.
struct NameCase {
  const char* stored;
  const char* cleaned;
};

TEST(CleanItemName, NothingThatClimbsOutSurvives) {
  const NameCase cases[] = {
      {"a.txt", "a.txt"},
      {"sub/b.txt", "sub/b.txt"},
      {"sub\\b.txt", "sub\\b.txt"},
      {"../../x.txt", "x.txt"},
      {"../x.txt", "x.txt"},
      {"..\\..\\x.txt", "x.txt"},
      {"C:\\x.txt", "x.txt"},
      {"C:x.txt", "x.txt"},
      {"/x.txt", "x.txt"},
      {"\\\\server\\share\\x.txt", "server\\share\\x.txt"},
      {"/etc/x.txt", "etc/x.txt"},
      {"a/../../x.txt", "x.txt"},
      {"sub/..\\x.txt", "x.txt"},
      {"sub\\../x.txt", "x.txt"},
      {"C:/../D:\\..\\/x.txt", "x.txt"},
      {"\xD0\x96:x.txt", "x.txt"},  // a drive letter outside ASCII is one character too
      {"...txt", "...txt"},
      {"a/..", "a/.."},  // no separator after it: the extraction refuses it instead
  };
  // Prefixes are dropped until none is left, since removing one may uncover another:
  // C:/../D:\..\/x.txt ends as x.txt.
  for (const auto& c : cases) EXPECT_EQ(CleanItemName(c.stored), c.cleaned) << c.stored;
}

TEST(CleanItemName, HostileLongNameStaysFast) {
  // Each round drops only two characters; rescanning the whole name every round would take
  // billions of steps here.
  std::string name;
  // The prefix alone is 60,000 characters; the climbs below make 80,000.
  for (int i = 0; i < 30000; ++i) name += "a:";
  EXPECT_EQ(CleanItemName(name + "x.txt"), "x.txt");
  std::string climbs;
  for (int i = 0; i < 20000; ++i) climbs += "/../";
  EXPECT_EQ(CleanItemName(climbs + "x.txt"), "x.txt");
}

TEST(FirstCharacters, CountsCharactersNotBytes) {
  std::string cyrillic;
  for (int i = 0; i < 300; ++i) cyrillic += "ж";
  constexpr std::size_t kLimit = 260;
  const std::string cut = FirstCharacters(cyrillic, kLimit);
  EXPECT_EQ(Utf8Length(cut), kLimit);
  // The letter takes two bytes in UTF-8, so 260 characters are 520 bytes.
  EXPECT_EQ(cut.size(), 2 * kLimit);
  EXPECT_EQ(FirstCharacters("short", kLimit), "short");
}

TEST(PackedItemName, BareNameWithoutTheLeftoverSuffix) {
  // A name that is nothing but the suffix keeps it, as it would otherwise be empty.
  const NameCase cases[] = {
      {"\\data\\report.txt.tarnvik", "report.txt"},
      {"/data/report.txt", "report.txt"},
      {"data\\sub/report.txt", "report.txt"},
      {"report.txt", "report.txt"},
      {"/data/.tarnvik", ".tarnvik"},
  };
  for (const auto& c : cases) EXPECT_EQ(PackedItemName(c.stored), c.cleaned) << c.stored;
}

}  // namespace
}  // namespace tarnvik
