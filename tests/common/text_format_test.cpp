/*
 * Runs one table through both control-character helpers, the one that rewrites a text and the one
 * that only tests it.
 */
#include "common/text_format.h"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(EscapeControls, WritesEveryControlByteAsHexAndKeepsTheRest) {
  const struct {
    const char* name;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain", "a.csv", "a.csv"},
      {"cyrillic and backslashes stay", "\\in\\отчёт.csv", "\\in\\отчёт.csv"},
      {"line feed", "a\nb", "a\\x0Ab"},
      {"forged line", "x.csv\r\n07:05:09/03.11.2008 : ok", "x.csv\\x0D\\x0A07:05:09/03.11.2008 : ok"},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
      {"escape sequence", "\x1B[2J", "\\x1B[2J"},
      {"tab", "a\tb", "a\\x09b"},
      {"delete", "a\x7F", "a\\x7F"},
      {"C1 control", "a\xC2\x9B" "b", "a\\xC2\\x9Bb"},
      {"not C1", "\xC2\xA0", "\xC2\xA0"},
      {"lone lead at the end", "a\xC2", "a\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.name;
    // The test must say yes exactly when escaping changes the text. U+009B, bytes C2 9B, counts as
    // a control and both bytes are escaped, while C2 A0 passes through.
    EXPECT_EQ(HasControlCharacter(c.text), c.escaped != c.text) << c.name;
  }
}

}  // namespace
}  // namespace tarnvik
