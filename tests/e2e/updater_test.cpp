/*
 * These end-to-end tests start the built agent and its updater as child processes and judge them
 * by exit status, output and the files they leave. For the update tests, the fixture lays out a
 * private copy of the program, signs a package holding a newer one and unpacks it into the update
 * folder. The tests then run the updater, or the program itself, against that layout. Parent and
 * children meet at one hand-over mutex, which works only while both use the same XDG_RUNTIME_DIR.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/self_update.h"
#include "app/update_manifest.h"
#include "common/versions.h"
#include "platform/named_mutex.h"
#include "platform/version_marker.h"
#include "run/archive.h"
#include "support/agent_home.h"
#include "support/ftp_task.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

const std::string kSource = TARNVIK_SOURCE_DIR;

// A copy of the agent whose version marker says it is one revision newer.
std::string NewerProgram(const test::TempDir& dir) {
  // The version sits right behind the marker as four 16-bit numbers, low byte first: a component
  // of 258 is written as the bytes 2 and 1. Patching in place keeps the file size and everything
  // else in the binary unchanged.
  std::string binary = test::ReadFile(TARNVIK_BINARY);
  const std::size_t at = binary.find(VersionMarker());
  EXPECT_NE(at, std::string::npos);
  Version v = OwnVersion();
  v[3] += 1;
  for (int i = 0; i < 4; ++i) {
    binary[at + VersionMarker().size() + 2 * i] = static_cast<char>(v[i] & 0xFF);
    binary[at + VersionMarker().size() + 2 * i + 1] = static_cast<char>(v[i] >> 8);
  }
  test::WriteFile(dir / "newer", binary);
  return dir / "newer";
}

// Returns void because the ASSERT macros need it. A fatal failure here leaves only this function,
// but googletest then skips the test body, as the call comes from SetUp.
void Unpack(const std::string& zip, const std::string& folder) {
  ::mkdir(folder.c_str(), 0700);
  ArchiveHandle archive = OpenArchive(zip);
  ASSERT_NE(archive, nullptr);
  ArchiveItem count;
  // Index -1 asks about the archive as a whole: count.index comes back as the number of entries
  // and bounds the loop below.
  ASSERT_EQ(GetItem(archive, -1, count), ARCHIVE_OK);
  for (int i = 0; i < count.index; ++i) {
    ArchiveItem item;
    ASSERT_EQ(GetItem(archive, i, item), ARCHIVE_OK);
    ASSERT_EQ(ExtractItem(archive, i, folder + "/", item.name, true), ARCHIVE_OK);
  }
  CloseArchive(archive);
}

// "Max core file size  <soft>  <hard>  bytes" of /proc/PID/limits, both 0.
bool CoreLimitIsZero(const std::string& limits) {
  const std::string label = "Max core file size";
  const std::size_t at = limits.find(label);
  if (at == std::string::npos) return false;
  // Cuts out the rest of this one line, so that values of the next limit cannot be read by
  // mistake. "0  0  bytes" gives true, "0  unlimited  bytes" gives false. Empty text has already
  // returned false, which keeps a polling caller trying.
  std::istringstream line(limits.substr(at + label.size(), limits.find('\n', at) - at - label.size()));
  std::string soft, hard;
  line >> soft >> hard;
  return soft == "0" && hard == "0";
}

// The hand-over mutex held by the test, in the runtime folder it gives the programs it starts
// (this process takes the lock from the same folder meanwhile).
class HandOverHeld {
 public:
  explicit HandOverHeld(const std::string& runtime) {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    saved_ = before != nullptr ? before : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    bool existed = true;
    // An already existing mutex does not count as held, since another process could own it. A
    // constructor cannot return this result, so tests must assert held before relying on the lock.
    held = mutex_.Create(kHandOverMutexName, true, existed) && !existed;
  }
  ~HandOverHeld() { Release(); }
  // A copy would close the mutex and restore the environment a second time, at a moment the test
  // did not choose.
  HandOverHeld(const HandOverHeld&) = delete;
  HandOverHeld& operator=(const HandOverHeld&) = delete;
  // After an early call the destructor runs this again; the second pass puts back the same saved
  // value.
  void Release() {
    mutex_.Close();
    ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
  }
  bool held = false;

 private:
  NamedMutex mutex_;
  std::string saved_;
};

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // The updater and the restarted program are started by the program itself, from copies
    // outside the build folder: an emulator that runs only what the tests start cannot follow.
    if (std::string(TARNVIK_EMULATOR).size() > 0) GTEST_SKIP() << "needs the target's own kernel to start programs";
    ::mkdir((dir.path() + "bin").c_str(), 0755);
    ::mkdir((dir.path() + "home").c_str(), 0755);
    // The updater replaces this file, so it must be a copy and not the build's own binary.
    test::WriteFile(program, test::ReadFile(TARNVIK_BINARY));
    ::chmod(program.c_str(), 0755);
    const auto r = test::RunProcess({TARNVIK_SIGN_TOOL, "pack", "--key", kSource + "/tests/keys/update.key", "--program",
                                     NewerProgram(dir), "--updater", TARNVIK_UPDATER, "--out", dir / "pkg.zip"},
                                    {}, 30000);
    ASSERT_EQ(r.status, 0) << r.err;
    Unpack(dir / "pkg.zip", UpdateFolderOf(home));
  }

  test::RunResult RunUpdater() {
    // Unpacking leaves the updater without execute permission; the chmod stands in for what the
    // program does after verifying it.
    const std::string updater = UpdateFolderOf(home) + "/" + kUpdaterFile;
    ::chmod(updater.c_str(), 0755);
    // The switches after the bare "--" are meant for the restarted program. XDG_CONFIG_HOME puts
    // the registry file under dir as tarnvik/registry/HKLM.reg, where tests read or seed it.
    return test::RunProcess({updater, "--Restart", "--program", program, "--", "--headless", "--once", "--home", home},
                            {{"XDG_RUNTIME_DIR", dir.path()}, {"XDG_CONFIG_HOME", dir.path()}}, 30000);
  }

  // Must stay declared before program and home, whose initializers use it: members are initialized
  // in declaration order.
  test::TempDir dir;
  std::string program = dir / "bin/tarnvik";
  std::string home = dir / "home/";
};

TEST_F(Updater, InstallsTheVerifiedProgramAndRestartsItInItsFolder) {
  const std::string newer = test::ReadFile(dir / "newer");
  // Has to come before RunUpdater, which makes the same file executable. Status -1 means the
  // program could not be started.
  EXPECT_EQ(test::RunProcess({UpdateFolderOf(home) + "/" + kUpdaterFile, "--TestMe"}, {}, 10000).status, -1)
      << "the unpacked updater is not runnable before the program has verified it";
  const auto r = RunUpdater();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadFile(program), newer);
  // The restarted program logs its first run, removes the update folder and the old copy.
  for (int i = 0; i < 1000 && !test::Exists(home + kUpdateLogName); ++i) ::usleep(20000);
  // The updater can exit before the restarted program has finished, hence the polling: up to 20
  // seconds for the log, then up to 10 for the folder.
  for (int i = 0; i < 500 && test::Exists(UpdateFolderOf(home)); ++i) ::usleep(20000);
  Version v = OwnVersion();
  v[3] += 1;
  EXPECT_NE(test::ReadFile(home + kUpdateLogName).find("версия программы " + VersionText(v)), std::string::npos);
  EXPECT_FALSE(test::Exists(UpdateFolderOf(home)));
  // There is no wait of its own here, so the old copy must be gone by the time the update folder
  // is.
  EXPECT_FALSE(test::Exists(program + ".old"));
  struct stat st {};
  ::stat(program.c_str(), &st);
  // The mask drops the file type bits. The installed program must have the mode SetUp gave the one
  // it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string machine = test::ReadFile(dir / "tarnvik/registry/HKLM.reg");
  EXPECT_NE(machine.find("\"InstalledVersion\"=\"" + VersionText(v) + "\""), std::string::npos) << machine;
}

TEST_F(Updater, APackageInAFolderOthersCanReachIsInstalledFromAPrivateCopy) {
  // As an older agent leaves it: the updater started from a folder that is not private.
  ::chmod(UpdateFolderOf(home).c_str(), 0755);
  const auto r = RunUpdater();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadFile(program), test::ReadFile(dir / "newer"));
  EXPECT_FALSE(test::Exists(dir / "tarnvik/update-staged")) << "the private copy goes once installed";
}

TEST_F(Updater, APackageOlderThanOneInstalledBeforeIsRefused) {
  ::mkdir((dir.path() + "tarnvik").c_str(), 0700);
  ::mkdir((dir.path() + "tarnvik/registry").c_str(), 0700);
  // The package is newer than the program on disk, yet below the recorded 9.0.0.0. The refusal
  // therefore has to come from the recorded version, not from comparing with the present program.
  test::WriteFile(dir / "tarnvik/registry/HKLM.reg",
                  "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Ostrelle\\Tarnvik]\r\n"
                  "\"InstalledVersion\"=\"9.0.0.0\"\r\n");
  const std::string original = test::ReadFile(program);
  const auto r = RunUpdater();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("older than one installed before"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFile(program), original);
}

TEST_F(Updater, ATamperedPackageIsNeverInstalled) {
  const std::string original = test::ReadFile(program);
  std::string changed = test::ReadFile(UpdateFolderOf(home) + "/" + kNewProgramFile);
  // Flips one bit in the middle and keeps the size, so only a check of the content can notice it.
  changed[changed.size() / 2] ^= 1;
  test::WriteFile(UpdateFolderOf(home) + "/" + kNewProgramFile, changed);
  const auto r = RunUpdater();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("package refused"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFile(program), original);
  EXPECT_FALSE(test::Exists(home + kUpdateLogName));
}

// Someone else holds the hand-over lock while a verified urgent update waits: the service
// neither hangs on the lock nor starts the updater; it reports the refusal and ends.
TEST_F(Updater, AHandOverLockHeldElsewhereNeitherHangsTheServiceNorStartsTheUpdater) {
  std::string options = test::InitOptions(1);
  for (const auto& [from, to] : {std::pair{"Updates = 0", "Updates = 1"}, std::pair{"UrgentUpdate = 0", "UrgentUpdate = 1"}}) {
    // Both options must occur in the text exactly as written, since replace throws when find
    // returns npos.
    options.replace(options.find(from), std::string(from).size(), to);
  }
  test::WriteFile(home + "Init.txt", options + "[Tasks]\r\n");
  HandOverHeld elsewhere(dir.path());
  ASSERT_TRUE(elsewhere.held);
  const std::string original = test::ReadFile(program);
  // Without --once the service has to end by itself within the time limit, which is what shows
  // that it did not hang.
  const auto r = test::RunProcess({program, "--headless", "--home", home},
                                  {{"XDG_RUNTIME_DIR", dir.path()}, {"XDG_CONFIG_HOME", dir.path()}}, 30000);
  elsewhere.Release();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Обновление программы не установлено"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("another hand-over is in progress"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadFile(program), original);
}

TEST_F(Updater, TheAgentAndTheUpdaterLeaveNoCoreDump) {
  for (const std::string& binary : {program, UpdateFolderOf(home) + "/" + kUpdaterFile}) {
    ::chmod(binary.c_str(), 0755);
    // Process and lock live for one pass of the loop. The lock must be released at its end, or the
    // second pass would find the mutex existing and fail its assertion.
    test::BackgroundProcess process;
    // The updater waits for a hand-over that is held here; the agent runs as a service.
    HandOverHeld handOver(dir.path());
    ASSERT_TRUE(handOver.held);
    // Both command lines keep their process alive long enough for its /proc entry to be read.
    const std::vector<std::string> argv =
        binary == program ? std::vector<std::string>{binary, "--headless", "--home", home}
                          : std::vector<std::string>{binary, "--Restart", "--program", program};
    ASSERT_TRUE(process.Start(argv, dir / "core.log", {{"XDG_RUNTIME_DIR", dir.path()}, {"XDG_CONFIG_HOME", dir.path()}}));
    // The limit is set first thing the program does; until then the test's own shows.
    bool off = false;
    std::string limits;
    // Polls for up to 5 seconds; the last text read is kept for the failure message.
    for (int i = 0; i < 500 && !off; ++i) {
      limits = test::ReadFile("/proc/" + std::to_string(process.pid()) + "/limits");
      off = CoreLimitIsZero(limits);
      if (!off) ::usleep(10000);
    }
    EXPECT_TRUE(off) << binary << "\n" << limits;
    process.Stop();
  }
}

}  // namespace
}  // namespace tarnvik

namespace tarnvik {
namespace {

TEST(ProgramSwitches, TestMeEndsAtOnceAndRestartWaitsForTheHandOver) {
  test::TempDir home, config;
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config.path()},
                                                  {"XDG_RUNTIME_DIR", config.path()}};
  const auto probe = test::RunProcess({TARNVIK_BINARY, "--TestMe", "--home", home.path()}, env, 10000);
  EXPECT_EQ(probe.status, 0);
  EXPECT_TRUE(probe.out.empty());
  EXPECT_TRUE(test::NamesIn(home.path()).empty()) << "a probe start writes nothing";
  // Checked before the test takes its lock in this same folder, so anything found here could only
  // come from the probe.
  EXPECT_TRUE(test::NamesIn(config.path()).empty());

  // The instance that handed over still holds the mutex: the restarted one waits for it.
  HandOverHeld handOver(config.path());
  ASSERT_TRUE(handOver.held);
  ::mkdir(UpdateFolderOf(home.path()).c_str(), 0700);
  // Gives the restarted program something to remove, so that the folder's absence at the end
  // proves a cleanup.
  test::WriteFile(UpdateFolderOf(home.path()) + "/" + kUpdaterFile, "left by the updater");
  test::BackgroundProcess restarted;
  ASSERT_TRUE(restarted.Start({TARNVIK_BINARY, "--Restart", "--headless", "--once", "--home", home.path()},
                              config / "restarted.log", env));
  // Here -1 means the process has not exited yet. Together with the missing log it shows that the
  // wait comes before any first-run work.
  EXPECT_EQ(restarted.WaitForExit(500), -1) << "still waiting for the hand-over";
  EXPECT_FALSE(test::Exists(home / kUpdateLogName));
  handOver.Release();
  EXPECT_EQ(restarted.WaitForExit(30000), 0);
  EXPECT_NE(test::ReadFile(home / kUpdateLogName).find("Первый запуск программы после обновления"), std::string::npos);
  EXPECT_FALSE(test::Exists(UpdateFolderOf(home.path())));
}

}  // namespace
}  // namespace tarnvik
