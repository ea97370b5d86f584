/*
 * Tests the update path from package to installed program. WritePackage builds a folder with the
 * program, the updater, a manifest of their hashes and sizes, and a signature over the manifest;
 * the tests then spoil, swap or link parts of it and expect a refusal. A hook that runs just after
 * verification swaps files at that moment, to show that only checked bytes are started or
 * installed. Calls that take no key rely on the one built into the program, so the build must
 * trust the test key. The last test covers the version floor kept in the registry.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "app/self_update.h"
#include "app/update_manifest.h"
#include "common/versions.h"
#include "platform/module.h"
#include "platform/signing.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// Returns the raw key bytes that SignMessage is given, unlike TestPublicKey, which stays in hex as
// VerifyUpdateFolder takes it.
std::string TestSecretKey() {
  std::string hex = test::ReadFile(std::string(TARNVIK_SOURCE_DIR) + "/tests/keys/update.key");
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  std::string key;
  EXPECT_TRUE(FromHex(hex, key));
  return key;
}

std::string TestPublicKey() {
  std::string hex = test::ReadFile(std::string(TARNVIK_SOURCE_DIR) + "/tests/keys/update.pub");
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  return hex;
}

// An unpacked package folder: two files, their manifest and its signature.
void WritePackage(const std::string& folder, const Version& version, const std::string& secret,
                  const std::string& program = "new program", const std::string& updater = "updater") {
  test::WriteFile(folder + "/" + kNewProgramFile, program);
  test::WriteFile(folder + "/" + kUpdaterFile, updater);
  UpdateManifest m;
  m.version = version;
  for (const auto& name : {kNewProgramFile, kUpdaterFile}) {
    ManifestEntry e;
    e.name = name;
    // Hashes the file as it lies on disk, so the files must be written before the manifest is
    // built.
    EXPECT_TRUE(HashFile(folder + "/" + name, e.sha256, e.size));
    m.files.push_back(e);
  }
  // One string is both signed and written, because the signature covers the manifest's exact
  // bytes.
  const std::string text = FormatManifest(m);
  test::WriteFile(folder + "/" + kManifestFile, text);
  test::WriteFile(folder + "/" + kManifestSignatureFile, ToHex(SignMessage(text, secret)) + "\n");
}

TEST(UpdatePackage, ThisBuildTrustsTheTestKey) {
  ASSERT_EQ(TrustedUpdateKey(), TestPublicKey())
      << "configure the tests with -DTARNVIK_UPDATE_PUBKEY=$(cat tests/keys/update.pub), as make test does";
}

TEST(UpdatePackage, OnlyASignedWholeNewerPackagePasses) {
  const Version running{1, 0, 0, 0};
  const Version newer{1, 0, 0, 5};
  std::string otherSecret, otherPublic;
  ASSERT_TRUE(MakeSigningKeys(otherSecret, otherPublic));
  // spoil runs after signing, so the signature stays that of the untouched package; highest is the
  // newest version installed so far, which may be above the running one.
  struct Case {
    const char* what;
    Version version;
    bool otherKey;
    Version highest;
    std::function<void(const std::string&)> spoil;
    bool ok;
  } cases[] = {
      {"a signed newer package", newer, false, running, nullptr, true},
      {"one byte of the program changed", newer, false, running,
       [](const std::string& f) { test::WriteFile(f + "/" + kNewProgramFile, "New program"); }, false},
      {"the updater grew", newer, false, running,
       [](const std::string& f) { test::WriteFile(f + "/" + kUpdaterFile, "updater!"); }, false},
      {"signed with another key", newer, true, running, nullptr, false},
      {"the same version", running, false, running, nullptr, false},
      {"older than one installed before", newer, false, Version{1, 0, 1, 0}, nullptr, false},
      {"the manifest edited after signing", newer, false, running,
       [](const std::string& f) {
         std::string text = test::ReadFile(f + "/" + kManifestFile);
         text.replace(8, 7, "9.0.0.0");
         test::WriteFile(f + "/" + kManifestFile, text);
       },
       false},
      {"no signature", newer, false, running,
       [](const std::string& f) { ::unlink((f + "/" + kManifestSignatureFile).c_str()); }, false},
      {"no updater", newer, false, running, [](const std::string& f) { ::unlink((f + "/" + kUpdaterFile).c_str()); },
       false},
  };
  // The changed program keeps its 11 bytes, so the hash must catch it, while the updater also
  // changes size. Each case gets a fresh folder, so no spoiled file reaches the next.
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string folder = dir.path() + "pkg";
    ::mkdir(folder.c_str(), 0700);
    WritePackage(folder, c.version, c.otherKey ? otherSecret : TestSecretKey());
    if (c.spoil) c.spoil(folder);
    const PackageVerdict v = VerifyUpdateFolder(folder, TestPublicKey(), running, c.highest);
    EXPECT_EQ(v.ok, c.ok) << c.what << ": " << v.reason;
  }
  test::TempDir dir;
  WritePackage(dir.path(), newer, TestSecretKey());
  EXPECT_FALSE(VerifyUpdateFolder(dir.path(), "", running, running).ok) << "a build without a key trusts nothing";
}

TEST(UpdatePackage, ManifestParserIsStrict) {
  // 64 hex digits, the length of a SHA-256; the table also tries 63.
  const std::string digest(64, 'a');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"version 1.2.3.4\n" + digest + " 10 Tarnvik.exe\n" + digest + " 3 tvupd.exe\n", true},
      {"version 1.2.3.4\n" + digest + " 10 ../Tarnvik.exe\n", false},
      {"version 1.2.3.4\n" + digest + " 10 other.sh\n", false},
      {"version 1.2.3.4\n" + digest + " 10 Tarnvik.exe\n" + digest + " 10 Tarnvik.exe\n", false},
      {"version 1.2.3\n", false},
      {"version 1.2.3.70000\n", false},
      {"version 1.2.3.4\n" + digest + " -1 Tarnvik.exe\n", false},
      {"version 1.2.3.4\n" + digest + " 99999999999999999999 Tarnvik.exe\n", false},
      {"version 1.2.3.4\n" + std::string(63, 'a') + " 1 Tarnvik.exe\n", false},
      {"version 1.2.3.4", false},
      {"version 1.2.3.4\n" + std::string(5000, 'x') + "\n", false},
      {"", false},
  };
  // The message is cut at 120 characters to keep the 5000-letter case out of the output.
  for (const auto& c : cases) {
    UpdateManifest m;
    EXPECT_EQ(ParseManifest(c.text, m), c.ok) << c.text.substr(0, 120);
  }
}

TEST(SelfUpdate, UpdateTaskHeadsTheListAndTheRestartLogsTheFirstRun) {
  test::TempDir home;
  CSettings settings;
  settings.Updates = 1;
  settings.RemoveUpdate = 1;
  settings.UpdatePath = "ftp://127.0.0.1/tarnvik/%v.zip";
  CTaskList tasks;
  CTask other;
  other.Name = "other";
  other.Type = TASK_FILE_FILE;
  ASSERT_TRUE(tasks.Add(other));
  ::mkdir(UpdateFolderOf(home.path()).c_str(), 0700);
  // An old updater must not pass for part of the next download, so InsertUpdateTask deletes it,
  // while a file with a name of its own stays.
  test::WriteFile(UpdateFolderOf(home.path()) + "/" + kUpdaterFile, "left by a run before");
  test::WriteFile(UpdateFolderOf(home.path()) + "/someone's", "x");
  std::string why;
  ASSERT_TRUE(InsertUpdateTask(settings, home.path(), tasks, why)) << why;
  ASSERT_EQ(tasks.Count(), 2u);
  EXPECT_EQ(tasks.At(0).Name, kUpdateTaskName);
  EXPECT_EQ(tasks.At(0).Copy, 0);
  EXPECT_EQ(tasks.At(0).UpdateKind, UPDATE_NORMAL);
  EXPECT_EQ(tasks.At(0).To, "file://" + UpdateFolderOf(home.path()) + "\\temp");
  EXPECT_FALSE(test::Exists(UpdateFolderOf(home.path()) + "/" + kUpdaterFile));
  EXPECT_TRUE(test::Exists(UpdateFolderOf(home.path()) + "/someone's")) << "only what the agent put there goes";
  ::unlink((UpdateFolderOf(home.path()) + "/someone's").c_str());

  // The name InstallFromPackage gives the replaced program: its own path plus .old.
  test::WriteFile(home / "tarnvik.old", "old program");
  // Plays the first start after an update: it clears the update folder and the old program, and
  // leaves a line in the update log.
  RestartAfterUpdate(home.path(), home / "tarnvik");
  EXPECT_FALSE(test::Exists(UpdateFolderOf(home.path())));
  EXPECT_FALSE(test::Exists(home / "tarnvik.old"));
  const std::string log = test::ReadFile(home / kUpdateLogName);
  EXPECT_NE(log.find("Первый запуск программы после обновления, версия программы " + VersionText(OwnVersion()) + "\r\n"),
            std::string::npos)
      << log;
}

TEST(SelfUpdate, UrgentModeNeedsBothVerifiedProgramFiles) {
  test::TempDir home;
  CSettings settings;
  settings.Updates = 1;
  settings.UrgentUpdate = 1;
  EXPECT_FALSE(UrgentUpdatePending(settings, true, home.path(), {}));
  EXPECT_FALSE(test::Exists(UpdateFolderOf(home.path()))) << "the probe's folder is removed again";
  const std::string folder = UpdateFolderOf(home.path());
  ::mkdir(folder.c_str(), 0700);
  // An updater without program, manifest or signature does not count as a pending update.
  test::WriteFile(folder + "/" + kUpdaterFile, "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(UrgentUpdatePending(settings, true, home.path(), {})) << "only the updater";
  Version newer = OwnVersion();
  // The package must be newer than the running program, so the last part goes up by one.
  newer[3] += 1;
  // Scripts that exit at once, because UrgentUpdatePending itself starts the files of a package it
  // accepts.
  WritePackage(folder, newer, TestSecretKey(), "#!/bin/sh\nexit 0\n", "#!/bin/sh\nexit 0\n");
  EXPECT_TRUE(UrgentUpdatePending(settings, true, home.path(), {}));
  EXPECT_FALSE(UrgentUpdatePending(settings, false, home.path(), {})) << "not after a restart";
}

TEST(SelfUpdate, ALinkedUpdateFolderIsRefusedAndWhatItPointsToKept) {
  test::TempDir home, elsewhere;
  CSettings settings;
  settings.Updates = 1;
  settings.UrgentUpdate = 1;
  settings.UpdatePath = "ftp://127.0.0.1/tarnvik/%v.zip";
  Version newer = OwnVersion();
  newer[3] += 1;
  // Even a signed package behind the link is not used.
  WritePackage(elsewhere.path(), newer, TestSecretKey(), "#!/bin/sh\nexit 0\n", "#!/bin/sh\nexit 0\n");
  test::WriteFile(elsewhere / "precious.txt", "kept");
  // Puts a link where the update folder belongs. The calls below have to refuse it or leave it
  // alone; following it could delete files that live elsewhere.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), UpdateFolderOf(home.path()).c_str()), 0);
  CTaskList tasks;
  std::string why;
  EXPECT_FALSE(InsertUpdateTask(settings, home.path(), tasks, why));
  EXPECT_NE(why.find("link"), std::string::npos) << why;
  EXPECT_EQ(tasks.Count(), 0u);
  EXPECT_FALSE(UrgentUpdatePending(settings, true, home.path(), {}));
  EXPECT_FALSE(VerifyUpdatePackage(home.path(), {}, why));
  // Normally deletes the update folder; here it must not reach through the link.
  RestartAfterUpdate(home.path(), home / "tarnvik");
  for (const auto& name : kPackageFiles) EXPECT_TRUE(test::Exists(elsewhere / name)) << name;
  EXPECT_EQ(test::ReadFile(elsewhere / "precious.txt"), "kept");
}

TEST(SelfUpdate, WhatIsStartedIsTheVerifiedCopyNotTheFileThatWasChecked) {
  test::TempDir home, marks;
  CSettings settings;
  settings.Updates = 1;
  settings.UrgentUpdate = 1;
  const std::string folder = UpdateFolderOf(home.path());
  ::mkdir(folder.c_str(), 0700);
  Version newer = OwnVersion();
  newer[3] += 1;
  // Running such a script creates an empty file of that name in marks, so the marks tell which
  // contents were executed.
  auto script = [&](const std::string& mark) { return "#!/bin/sh\n: > '" + marks.path() + mark + "'\n"; };
  WritePackage(folder, newer, TestSecretKey(), script("program"), script("updater"));
  // The moment someone with write access to the update folder waits for: just after the check.
  SetPackageVerifiedHook([&] {
    for (const auto& name : {kNewProgramFile, kUpdaterFile}) {
      ::unlink((folder + "/" + name).c_str());
      test::WriteFile(folder + "/" + name, script("swapped"));
      ::chmod((folder + "/" + name).c_str(), 0755);
    }
  });
  EXPECT_TRUE(UrgentUpdatePending(settings, true, home.path(), {}));
  // The hook is held outside this test and its lambda refers to locals here, so it has to be
  // cleared before they go.
  SetPackageVerifiedHook(nullptr);
  // The scripts run in processes of their own, so their marks may come late: wait up to 500 times
  // 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !(test::Exists(marks / "program") && test::Exists(marks / "updater")); ++i) ::usleep(10000);
  EXPECT_TRUE(test::Exists(marks / "program"));
  EXPECT_TRUE(test::Exists(marks / "updater"));
  EXPECT_FALSE(test::Exists(marks / "swapped"));
  // The copies live where only this user can write.
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the next check.
  ASSERT_EQ(::lstat(StageFolderOf(home.path()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(test::ReadFile(StageFolderOf(home.path()) + "/" + kUpdaterFile), script("updater"));
  // Removing the update folder takes the stage folder with it.
  RemoveUpdateFolder(home.path());
  EXPECT_FALSE(test::Exists(StageFolderOf(home.path())));
}

TEST(SelfUpdate, TheUpdaterInstallsOnlyTheBytesItChecked) {
  test::TempDir dir;
  const std::string folder = dir / "pkg";
  ::mkdir(folder.c_str(), 0700);
  Version newer = OwnVersion();
  newer[3] += 1;
  WritePackage(folder, newer, TestSecretKey(), "signed program");
  const std::string program = dir / "tarnvik";
  test::WriteFile(program, "running program");
  // Swapped just after the manifest passed, as someone with write access to the folder would.
  SetPackageVerifiedHook([&] {
    ::unlink((folder + "/" + kNewProgramFile).c_str());
    test::WriteFile(folder + "/" + kNewProgramFile, "unsigned program");
  });
  std::string why;
  // The swapped program does not match the manifest that passed, so nothing is installed: the
  // running program is untouched and no .new file stays behind.
  EXPECT_FALSE(InstallFromPackage(folder, program, why));
  SetPackageVerifiedHook(nullptr);
  EXPECT_NE(why.find("does not match the manifest"), std::string::npos) << why;
  EXPECT_EQ(test::ReadFile(program), "running program");
  EXPECT_FALSE(test::Exists(program + ".new"));

  // Written again because the hook replaced the program; with the hook cleared, the same package
  // installs.
  WritePackage(folder, newer, TestSecretKey(), "signed program");
  ASSERT_TRUE(InstallFromPackage(folder, program, why)) << why;
  EXPECT_EQ(test::ReadFile(program), "signed program");
  EXPECT_EQ(test::ReadFile(program + ".old"), "running program");
}

TEST(SelfUpdate, AStageSomeoneElseCanReachIsRefused) {
  test::TempDir dir;
  const std::string from = dir / "pkg";
  ::mkdir(from.c_str(), 0700);
  const Version running{1, 0, 0, 0};
  WritePackage(from, Version{1, 0, 0, 5}, TestSecretKey());
  // Succeeds first, so the refusals that follow come from the state of the stage folder and not
  // from the package.
  const PackageVerdict staged = StageUpdatePackage(from, dir / "stage", TestPublicKey(), running, running);
  EXPECT_TRUE(staged.ok) << staged.reason;
  ::chmod((dir / "stage").c_str(), 0777);
  EXPECT_FALSE(StageUpdatePackage(from, dir / "stage", TestPublicKey(), running, running).ok);
  // The link leads to a private folder with a valid package, yet being a link is enough to refuse
  // it.
  ASSERT_EQ(::symlink(from.c_str(), (dir / "linked").c_str()), 0);
  EXPECT_FALSE(StageUpdatePackage(from, dir / "linked", TestPublicKey(), running, running).ok);
}

// The rollback floor survives a hive that lost it, and recording never lowers it.
TEST(InstalledVersion, TheFloorNeverGoesDown) {
  // The first damage is no hive at all; the second looks like one up to a value missing its
  // closing quote.
  for (const char* damage : {"not a hive\n", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Ostrelle\\Tarnvik]\n"
                                             "\"InstalledVersion\"=\"5.0.0.0\n"}) {
    test::TempDir dir;
    Registry registry(dir.path());
    RecordInstalledVersion({5, 0, 0, 0}, registry);
    // Lower than what is recorded, so it must change nothing.
    RecordInstalledVersion({3, 0, 0, 0}, registry);
    EXPECT_EQ(HighestInstalledVersion(registry), (Version{5, 0, 0, 0}));
    test::WriteFile(dir / "HKLM.reg", damage);
    // The text just written over HKLM.reg holds no whole value, so the floor has to come from
    // somewhere else.
    EXPECT_EQ(HighestInstalledVersion(registry), (Version{5, 0, 0, 0})) << damage;
    RecordInstalledVersion({4, 0, 0, 0}, registry);
    EXPECT_EQ(HighestInstalledVersion(registry), (Version{5, 0, 0, 0})) << damage;
    EXPECT_NE(test::ReadFile(dir / "HKLM.reg").find("\"InstalledVersion\"=\"5.0.0.0\""), std::string::npos)
        << "the damaged hive gets the floor back";
  }
}

}  // namespace
}  // namespace tarnvik
