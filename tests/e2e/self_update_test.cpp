#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/self_update.h"
#include "common/versions.h"
#include "platform/signing.h"
#include "platform/version_marker.h"
#include "support/agent_home.h"
#include "support/ftp_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

const std::string kSource = TARNVIK_SOURCE_DIR;

Version Newer() {
  Version v = OwnVersion();
  v[3] += 1;
  return v;
}

// A copy of the agent that says it is one revision newer.
std::string PatchedProgram(const std::string& path, const Version& v) {
  std::string binary = test::ReadFile(TARNVIK_BINARY);
  const std::size_t at = binary.find(VersionMarker());
  EXPECT_NE(at, std::string::npos);
  for (int i = 0; i < 4; ++i) {
    binary[at + VersionMarker().size() + 2 * i] = static_cast<char>(v[i] & 0xFF);
    binary[at + VersionMarker().size() + 2 * i + 1] = static_cast<char>(v[i] >> 8);
  }
  test::WriteFile(path, binary);
  return path;
}

// The program installed on a device, its program folder and its own registry, and an FTP
// server that offers a package made by the signing tool.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The updater and the restarted program are started by the program itself, from copies
    // outside the build folder: an emulator that runs only what the tests start cannot follow.
    if (std::string(TARNVIK_EMULATOR).size() > 0) GTEST_SKIP() << "needs the target's own kernel to start programs";
    ::mkdir((work.path() + "bin").c_str(), 0755);
    test::WriteFile(program, test::ReadFile(TARNVIK_BINARY));
    ::chmod(program.c_str(), 0755);
    test::WriteFile(home / "Init.txt", UpdateOptions());
  }

  std::string UpdateOptions() const {
    std::string options = test::InitOptions(1);
    const std::string from = "Updates = 0";
    options.replace(options.find(from), from.size(), "Updates = 1");
    const std::string path = "\"ftp://update.invalid/%v.zip\"";
    options.replace(options.find(path), path.size(),
                    "\"ftp://tester:secret@127.0.0.1:" + server.port() + "/%v.zip\"");
    return options + "[Tasks]\r\n";
  }

  void Publish(const std::string& key, const Version& version, bool spoil = false) {
    const std::string name = VersionText(version) + ".zip";
    const auto r = test::RunProcess({TARNVIK_SIGN_TOOL, "pack", "--key", key, "--program",
                                     PatchedProgram(work / "newer", version), "--updater", TARNVIK_UPDATER,
                                     "--out", server.root() + name},
                                    {}, 30000);
    ASSERT_EQ(r.status, 0) << r.err;
    if (spoil) {
      // One byte of the program changed after signing, deep inside the archive.
      std::string zip = test::ReadFile(server.root() + name);
      zip[zip.size() / 3] ^= 0x01;
      test::WriteFile(server.root() + name, zip);
    }
  }

  test::RunResult RunOnce() {
    return test::RunProcess({program, "--headless", "--once", "--home", home.path()},
                            {{"XDG_CONFIG_HOME", config.path()}, {"XDG_RUNTIME_DIR", config.path()}}, 60000);
  }

  // The restarted program's first-run line, waited for within a bound.
  std::string WaitForUpdateLog() {
    for (int i = 0; i < 1500 && !test::Exists(home / kUpdateLogName); ++i) ::usleep(20000);
    for (int i = 0; i < 500 && test::Exists(home / kUpdateFolderName); ++i) ::usleep(20000);
    return test::Exists(home / kUpdateLogName) ? test::ReadFile(home / kUpdateLogName) : std::string();
  }

  test::TempDir work, home, config;
  test::PyFtpServer server;
  std::string program = work / "bin/tarnvik";
  std::string testKey = kSource + "/tests/keys/update.key";
};

TEST_F(SelfUpdate, OneRunDownloadsVerifiesHandsOverAndTheNewProgramRestarts) {
  ASSERT_TRUE(server.ok());
  Publish(testKey, Newer());
  const std::string newer = test::ReadFile(work / "newer");
  const auto r = RunOnce();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string log = WaitForUpdateLog();
  EXPECT_NE(log.find("Первый запуск программы после обновления, версия программы " + VersionText(Newer())),
            std::string::npos)
      << log << r.out;
  EXPECT_EQ(test::ReadFile(program), newer);
  EXPECT_FALSE(test::Exists(home / kUpdateFolderName));
  EXPECT_FALSE(test::Exists(program + ".old")) << "removed once the new program has started";
}

TEST_F(SelfUpdate, AChangedForeignOrOlderPackageIsNeverStarted) {
  ASSERT_TRUE(server.ok());
  test::TempDir keys;
  ASSERT_EQ(test::RunProcess({TARNVIK_SIGN_TOOL, "keygen", keys.path()}, {}, 10000).status, 0);
  const std::string original = test::ReadFile(program);
  struct Case {
    const char* what;
    std::string key;
    bool spoil;
    bool rollback;
  } cases[] = {{"signed with another key", keys / "update.key", false, false},
               {"one byte changed", testKey, true, false},
               {"older than a version installed before", testKey, false, true}};
  for (const auto& c : cases) {
    for (const auto& f : {"1.0.0.1.zip"}) ::unlink((server.root() + f).c_str());
    ::unlink((server.root() + VersionText(Newer()) + ".zip").c_str());
    if (c.rollback) {
      ::mkdir((config.path() + "tarnvik").c_str(), 0700);
      ::mkdir((config.path() + "tarnvik/registry").c_str(), 0700);
      test::WriteFile(config / "tarnvik/registry/HKLM.reg",
                      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Ostrelle\\Tarnvik]\r\n"
                      "\"InstalledVersion\"=\"" + VersionText(Version{9, 0, 0, 0}) + "\"\r\n");
    }
    Publish(c.key, Newer(), c.spoil);
    const auto r = RunOnce();
    ::usleep(300000);  // a wrongly started updater would have replaced the program by now
    EXPECT_EQ(test::ReadFile(program), original) << c.what << "\n" << r.out;
    EXPECT_FALSE(test::Exists(home / kUpdateLogName)) << c.what;
    EXPECT_NE(r.out.find("update_tarnvik"), std::string::npos) << c.what << r.out;
  }
}

}  // namespace
}  // namespace tarnvik
