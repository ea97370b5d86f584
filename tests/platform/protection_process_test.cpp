#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "platform/named_mutex.h"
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
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(c.args)), c.args) << c.line;
  }
  EXPECT_EQ(QuoteArgument("/a b/tvupd.exe"), "\"/a b/tvupd.exe\"");
  EXPECT_EQ(QuoteArgument("/ab/tvupd.exe"), "/ab/tvupd.exe");
}

TEST(Process, StartsWithoutAShellAndReportsAMissingProgram) {
  test::TempDir dir;
  const std::string marker = dir / "ran; rm -rf x";
  EXPECT_TRUE(StartProcess(std::vector<std::string>{"/usr/bin/touch", marker}));
  for (int i = 0; i < 200 && !test::Exists(marker); ++i) ::usleep(10000);
  EXPECT_TRUE(test::Exists(marker));
  EXPECT_FALSE(StartProcess(dir / "no such program --TestMe"));
}

TEST(NamedMutex, ExistsWhileAnotherProcessHoldsItAndIsFreedWhenItEnds) {
  test::TempDir dir;
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    NamedMutex held;
    bool existed = true;
    held.Create("hand-over", true, existed);
    char c = existed ? 'e' : 'o';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'o');
  NamedMutex mine;
  bool existed = false;
  ASSERT_TRUE(mine.Create("hand-over", true, existed));
  EXPECT_TRUE(existed);
  EXPECT_FALSE(mine.Owned());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(mine.Wait(10000));
  EXPECT_TRUE(mine.Owned());
  mine.Close();
  ASSERT_TRUE(mine.Create("hand-over", false, existed));
  EXPECT_FALSE(existed);
  ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace tarnvik
