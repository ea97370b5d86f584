/*
 * Checks three separate helpers: sealing text under a key file, splitting a command line into
 * arguments and joining it back, and starting a program. The key file path is state shared by the
 * whole process, so the sealing test sets it before its first seal and clears it at the end.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

TEST(DataProtection, SealsForThisKeyOnlyAndKeepsTheKeyPrivate) {
  test::TempDir dir;
  SetProtectionKeyFile(dir / "reg/user.key");
  std::string sealed, plain;
  ASSERT_TRUE(ProtectText("pa:ss@word", sealed));
  EXPECT_EQ(sealed.find("pa:ss@word"), std::string::npos);
  ASSERT_TRUE(UnprotectText(sealed, plain));
  EXPECT_EQ(plain, "pa:ss@word");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "reg/user.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  std::string damaged = sealed;
  // One flipped bit leaves the length as it was, so the refusal must come from checking the
  // content.
  damaged.back() ^= 1;
  EXPECT_FALSE(UnprotectText(damaged, plain));
  EXPECT_FALSE(UnprotectText("plain text", plain));
  SetProtectionKeyFile(dir / "other.key");  // another user's key
  EXPECT_FALSE(UnprotectText(sealed, plain));
  SetProtectionKeyFile({});
}

TEST(CommandLine, SplitsAsTheFirstPlatformAndQuotesBack) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"("/opt/Program Files/tvupd.exe" --Restart)", {"/opt/Program Files/tvupd.exe", "--Restart"}},
      {"a\tb  c", {"a", "b", "c"}},
      {R"(a\\b "c\"d" e\\\"f)", {R"(a\\b)", R"(c"d)", R"(e\"f)"}},
      {R"("x\\" y)", {R"(x\)", "y"}},
      {R"("" z)", {"", "z"}},
      {"  ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
    // Compares arguments, not text: a run of blanks or a tab between arguments need not come back
    // as it was written.
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(c.args)), c.args) << c.line;
  }
  EXPECT_EQ(QuoteArgument("/a b/tvupd.exe"), "\"/a b/tvupd.exe\"");
  EXPECT_EQ(QuoteArgument("/ab/tvupd.exe"), "/ab/tvupd.exe");
}

TEST(Process, StartsWithoutAShellAndReportsAMissingProgram) {
  test::TempDir dir;
  // A shell would end the command at the semicolon, so a file of this whole name proves the
  // argument arrived in one piece.
  const std::string marker = dir / "ran; rm -rf x";
  EXPECT_TRUE(StartProcess(std::vector<std::string>{"/usr/bin/touch", marker}));
  // The program runs on its own after the start, so the marker gets up to 200 waits of 10 ms, two
  // seconds.
  for (int i = 0; i < 200 && !test::Exists(marker); ++i) ::usleep(10000);
  EXPECT_TRUE(test::Exists(marker));
  EXPECT_FALSE(StartProcess(dir / "no such program --TestMe"));
}

}  // namespace
}  // namespace tarnvik
