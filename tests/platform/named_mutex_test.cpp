#include "platform/named_mutex.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// XDG_RUNTIME_DIR (and the configuration folder, the fallback) pointed at folders of the
// test's own for its duration.
class LockFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? value : "");
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("XDG_RUNTIME_DIR", saved_[0].c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", saved_[1].c_str(), 1);
  }

  // A child that holds the mutex until it is killed.
  pid_t HoldInChild(const std::string& name) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      NamedMutex held;
      bool existed = true;
      const char c = held.Create(name, true, existed) && !existed ? 'o' : 'e';
      (void)!::write(ready[1], &c, 1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'o');
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
  }

  test::TempDir runtime, config, elsewhere;
  std::vector<std::string> saved_;
};

TEST_F(LockFolderTest, ExistsWhileAnotherProcessHoldsItAndIsFreedWhenItEnds) {
  const pid_t holder = HoldInChild("hand-over");
  NamedMutex mine;
  bool existed = false;
  ASSERT_TRUE(mine.Create("hand-over", true, existed));
  EXPECT_TRUE(existed);
  EXPECT_FALSE(mine.Owned());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(mine.Wait(10000));
  EXPECT_TRUE(mine.Owned());
  mine.Close();
  ASSERT_TRUE(mine.Create("hand-over", false, existed));
  EXPECT_FALSE(existed);
}

TEST_F(LockFolderTest, EveryWaitEndsAtItsBound) {
  const pid_t holder = HoldInChild("hand-over");
  NamedMutex mine;
  bool existed = false;
  ASSERT_TRUE(mine.Create("hand-over", false, existed));
  EXPECT_TRUE(existed);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mine.Wait(200));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(GetLastError(), ETIMEDOUT);
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(mine.Owned());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(mine.Wait(10000));
  EXPECT_TRUE(mine.Owned());
}

TEST_F(LockFolderTest, TheLockLivesInAPrivateFolderOfItsOwn) {
  bool existed = true;
  NamedMutex mutex;
  ASSERT_TRUE(mutex.Create("hand-over", true, existed));
  EXPECT_FALSE(existed);
  EXPECT_EQ(NamedMutex::LockFolder(), runtime / "tarnvik");
  struct stat st {};
  ASSERT_EQ(::stat((runtime / "tarnvik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(NamedMutex::PathOf("hand-over").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  mutex.Close();

  // A runtime folder others can write to is not used at all: the configuration folder is.
  ::chmod(runtime.path().c_str(), 01777);
  ASSERT_TRUE(mutex.Create("hand-over", true, existed));
  EXPECT_EQ(NamedMutex::LockFolder(), config / "tarnvik/locks");
  EXPECT_TRUE(test::Exists(config / "tarnvik/locks/tarnvik-hand-over.lock"));
  ::chmod(runtime.path().c_str(), 0700);
}

TEST_F(LockFolderTest, PreparedFoldersAndFilesAreRefusedNotFollowed) {
  const std::string folder = runtime / "tarnvik";
  const std::string lock = folder + "/tarnvik-hand-over.lock";
  const struct {
    const char* what;
    void (*prepare)(const std::string& folder, const std::string& lock, const std::string& elsewhere);
    int error;
  } cases[] = {
      {"the folder a link",
       [](const std::string& f, const std::string&, const std::string& e) { (void)!::symlink(e.c_str(), f.c_str()); },
       ELOOP},
      {"the folder open to others",
       [](const std::string& f, const std::string&, const std::string&) { ::mkdir(f.c_str(), 0777), ::chmod(f.c_str(), 0777); },
       EACCES},
      {"the lock file a link",
       [](const std::string& f, const std::string& l, const std::string& e) {
         ::mkdir(f.c_str(), 0700);
         (void)!::symlink((e + "created").c_str(), l.c_str());
       },
       ELOOP},
      {"the lock file a fifo",
       [](const std::string& f, const std::string& l, const std::string&) {
         ::mkdir(f.c_str(), 0700);
         ::mkfifo(l.c_str(), 0600);
       },
       EACCES},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    c.prepare(folder, lock, elsewhere.path());
    NamedMutex mutex;
    bool existed = true;
    EXPECT_FALSE(mutex.Create("hand-over", true, existed)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_FALSE(mutex.Owned()) << c.what;
    EXPECT_FALSE(test::Exists(elsewhere / "created")) << c.what;
    EXPECT_FALSE(test::Exists(elsewhere / "tarnvik-hand-over.lock")) << c.what;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarnvik
