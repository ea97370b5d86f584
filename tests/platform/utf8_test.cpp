#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

// Every place that counts characters walks text with the same rule, so broken text is
// counted the same everywhere and never read past its end.
TEST(Utf8, OneCharacterIsOneValidSequenceOrOneStrayByte) {
  const struct {
    const char* name;
    std::string text;
    std::size_t first;   // Utf8SequenceAt(text, 0)
    std::size_t length;  // characters
  } cases[] = {
      {"ascii", "abc", 1, 3},
      {"cyrillic", "Жук", 2, 3},
      {"three bytes", "\xE2\x82\xAC!", 3, 2},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 1},
      {"stray continuation", "\x80" "a", 0, 2},
      {"lead without its continuation", "\xC3" "a", 0, 2},  // the 'a' is a character of its own
      {"cut at the end", "\xE2\x82", 0, 2},
      {"overlong", "\xC0\xAF", 0, 2},
      {"surrogate", "\xED\xA0\x80", 0, 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 4},
      {"empty", "", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8SequenceAt(c.text, 0), c.first) << c.name;
    EXPECT_EQ(Utf8Length(c.text), c.length) << c.name;
  }
}

TEST(Utf8, CutsNeverSplitACharacter) {
  EXPECT_EQ(FirstCharacters("Жук и муха", 3), "Жук");
  EXPECT_EQ(FirstCharacters("ab", 5), "ab");
  EXPECT_EQ(FirstCharacters("\xC3" "abc", 2), "\xC3" "a");
  EXPECT_EQ(Utf8CutBytes("Жук", 3), "Ж");  // 'у' would need bytes 3 and 4
  EXPECT_EQ(Utf8CutBytes("Жук", 4), "Жу");
  EXPECT_EQ(Utf8CutBytes("Жук", 99), "Жук");
  EXPECT_EQ(Utf8CutBytes("Жук", 1), "");
  EXPECT_EQ(Utf8CutBytes("a\x80z", 2), "a\x80");
}

}  // namespace
}  // namespace tarnvik
