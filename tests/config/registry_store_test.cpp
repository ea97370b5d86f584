#include "config/registry_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "config/task_list_text.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "support/agent_home.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::getenv("XDG_CONFIG_HOME");
    saved = before != nullptr ? before : "";
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    SetProtectionKeyFile(config / "user.key");
  }
  void TearDown() override {
    SetProtectionKeyFile({});
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  }
  StoredState Load(FromInitFile given = {}) {
    StoredState state;
    CSettings defaults;
    defaults.Period = 30;
    defaults.LogMaxSize = 0.5;
    LoadFromRegistry(registry, defaults, given, state);
    return state;
  }
  std::string saved;
  test::TempDir config;
  Registry registry{config.path() + "registry/"};
};

CTask Ftp(const std::string& name, const std::string& login, const std::string& password) {
  CTask t;
  t.Name = name;
  t.From = "file:out/" + name;  // as a load gives it back
  t.To = "ftp://127.0.0.1/" + name;
  t.Login = login;
  t.Password = password;
  return t;
}

TEST_F(RegistryStore, FirstStartGivesDefaultsAndASaveLoadsBackWithoutPasswordsInClear) {
  const StoredState first = Load();
  EXPECT_EQ(first.settings.Period, 30);
  EXPECT_EQ(first.started, 1);
  EXPECT_EQ(first.timetable.Count(), 0u);
  EXPECT_EQ(first.tasks.Count(), 0u);

  StoredState state = first;
  state.settings.SyncType = SYNC_BOTH;
  state.settings.LogMaxSize = 0.001;
  state.settings.UpdatePath = "ftp://u.example/tarnvik/%v.zip";
  state.started = 0;
  state.minimized = 1;
  state.timetable.Append({8, 30});
  ASSERT_TRUE(state.tasks.Add(Ftp("a", "alice", "pw-of-alice")));
  ASSERT_TRUE(state.tasks.Add(Ftp("b", "bob", "pw-of-bob")));
  ASSERT_TRUE(SaveToRegistry(registry, state, "/opt/tarnvik/tarnvik", "/srv/agent/"));
  const StoredState back = Load();
  EXPECT_EQ(back.settings, state.settings);
  EXPECT_EQ(back.started, 0);
  EXPECT_EQ(back.minimized, 1);
  EXPECT_EQ(back.timetable, state.timetable);
  EXPECT_EQ(back.tasks, state.tasks);
  const std::string hive = test::ReadFile(config / "registry/HKCU.reg");
  EXPECT_EQ(hive.find("pw-of-"), std::string::npos) << hive;
  EXPECT_NE(hive.find("[HKEY_CURRENT_USER\\Software\\Ostrelle\\Tarnvik\\Version 1.0]"), std::string::npos) << hive;
}

// The authorities file and the status file are settings both stores keep only while they are
// set: without them a hive and an Init.txt read as they did before the settings existed, and
// clearing one leaves no key.
TEST_F(RegistryStore, PathSettingsAreStoredOnlyWhileTheyAreSet) {
  const std::pair<const char*, std::string CSettings::*> kPaths[] = {
      {"TlsCaFile", &CSettings::TlsCaFile},
      {"StatusFile", &CSettings::StatusFile},
  };
  for (const auto& [name, field] : kPaths) {
    SCOPED_TRACE(name);
    test::TempDir home;
    test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n");
    Configuration c = LoadSettings(home.path(), registry);
    EXPECT_EQ(c.settings.*field, "") << "a file without the key is complete";
    SaveSettings(home.path(), c, registry);
    EXPECT_EQ(test::ReadFile(home / "Init.txt").find(name), std::string::npos);
    EXPECT_EQ(test::ReadFile(config / "registry/HKCU.reg").find(name), std::string::npos);

    c.settings.*field = "/etc/fleet/a file.pem";
    SaveSettings(home.path(), c, registry);
    EXPECT_NE(test::ReadFile(home / "Init.txt").find(std::string(name) + " = \"/etc/fleet/a file.pem\"\r\n"),
              std::string::npos);
    EXPECT_EQ(LoadSettings(home.path(), registry).settings.*field, "/etc/fleet/a file.pem");
    // Without Init.txt the registry gives it back.
    std::filesystem::remove(home / "Init.txt");
    EXPECT_EQ(LoadSettings(home.path(), registry).settings.*field, "/etc/fleet/a file.pem");

    c.settings.*field = "";
    SaveSettings(home.path(), c, registry);
    EXPECT_EQ(test::ReadFile(config / "registry/HKCU.reg").find(name), std::string::npos);
    EXPECT_EQ(LoadSettings(home.path(), registry).settings.*field, "");
  }
}

// The rate cap is read from Init.txt, kept by both stores, and written to Init.txt only while
// it caps something, so a file without it means "no cap" as before the setting existed.
TEST_F(RegistryStore, TheRateCapComesFromInitTxtAndIsKeptByBothStores) {
  test::TempDir home;
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "RateLimit = 400\r\n[Tasks]\r\n");
  Configuration c = LoadSettings(home.path(), registry);
  EXPECT_EQ(c.settings.RateLimit, 400);
  SaveSettings(home.path(), c, registry);
  EXPECT_NE(test::ReadFile(home / "Init.txt").find("RateLimit = 400\r\n"), std::string::npos);
  std::filesystem::remove(home / "Init.txt");
  EXPECT_EQ(LoadSettings(home.path(), registry).settings.RateLimit, 400) << "the registry gives it back";

  c.settings.RateLimit = 0;
  SaveSettings(home.path(), c, registry);
  EXPECT_EQ(test::ReadFile(home / "Init.txt").find("RateLimit"), std::string::npos);
  EXPECT_EQ(LoadSettings(home.path(), registry).settings.RateLimit, 0);
}

TEST_F(RegistryStore, AShorterTimetableLeavesNoOldValuesAndAFlagOfTwoGivesNoTasks) {
  StoredState state = Load();
  state.timetable.Append({1, 1});
  state.timetable.Append({2, 2});
  state.timetable.Append({3, 3});
  ASSERT_TRUE(SaveToRegistry(registry, state, "/x/tarnvik", "/x/"));
  state.timetable.Clear();
  state.timetable.Append({9, 0});
  ASSERT_TRUE(SaveToRegistry(registry, state, "/x/tarnvik", "/x/"));
  const RegHive hive = registry.Load(HiveId::CurrentUser);
  EXPECT_NE(hive.Find(kTimetableKey, "Hour0"), nullptr);
  EXPECT_EQ(hive.Find(kTimetableKey, "Hour1"), nullptr);
  EXPECT_EQ(hive.Find(kTimetableKey, "Minute2"), nullptr);
  EXPECT_EQ(Load().timetable, state.timetable);

  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kSettingsKey, "Tasks",
                                RegValue::String("0\1f\1t\1n\1l\1p\1\1\1\1" "21\1" "2\1" "0\1" "0\1" "0\1" "0\2")));
  EXPECT_EQ(Load().tasks.Count(), 0u);
}

TEST_F(RegistryStore, PartsGivenByInitTxtAreNotReadFromTheRegistry) {
  StoredState state = Load();
  state.settings.Period = 99;
  state.timetable.Append({7, 15});
  ASSERT_TRUE(state.tasks.Add(Ftp("stored", "u", "p")));
  ASSERT_TRUE(SaveToRegistry(registry, state, "/x/tarnvik", "/x/"));
  StoredState fromFile;
  fromFile.settings.Period = 5;
  fromFile.settings.LogMaxSize = 1;
  LoadFromRegistry(registry, CSettings{}, FromInitFile{true, false, true}, fromFile);
  EXPECT_EQ(fromFile.settings.Period, 5);
  EXPECT_EQ(fromFile.timetable, state.timetable) << "no [Timetable] in Init.txt: the stored one";
  EXPECT_EQ(fromFile.tasks.Count(), 0u);
}

TEST_F(RegistryStore, AutoStartWritesAndRemovesTheStartEntries) {
  StoredState state = Load();
  state.settings.AutoStart = 1;
  ASSERT_TRUE(SaveToRegistry(registry, state, "/opt/tarnvik bin/tarnvik", "/srv/agent/"));
  RegHive machine = registry.Load(HiveId::LocalMachine);
  ASSERT_NE(machine.Find("init", "Launch67"), nullptr);
  EXPECT_EQ(machine.Find("init", "Launch67")->text, "/opt/tarnvik bin/tarnvik");
  ASSERT_NE(machine.Find("init", "Depend67"), nullptr);
  EXPECT_EQ(machine.Find("init", "Depend67")->binary, (std::vector<std::uint8_t>{0x32, 0, 0x3C, 0}));
  const std::string entry = test::ReadFile(config / "autostart/tarnvik.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/tarnvik bin/tarnvik\" --home \"/srv/agent/\""), std::string::npos) << entry;

  state.settings.AutoStart = 0;
  ASSERT_TRUE(SaveToRegistry(registry, state, "/opt/tarnvik bin/tarnvik", "/srv/agent/"));
  machine = registry.Load(HiveId::LocalMachine);
  EXPECT_EQ(machine.Find("init", "Launch67"), nullptr);
  EXPECT_EQ(machine.Find("init", "Depend67"), nullptr);
  EXPECT_FALSE(test::Exists(config / "autostart/tarnvik.desktop"));
}

}  // namespace
}  // namespace tarnvik

namespace tarnvik {
namespace {

TEST_F(RegistryStore, ASaveOfWhatIsStoredAlreadyRewritesNothing) {
  test::TempDir home;
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n");
  Configuration c = LoadSettings(home.path(), registry);
  ASSERT_TRUE(c.tasks.Add(Ftp("a", "alice", "pw-a")));
  SaveSettings(home.path(), c, registry);
  const FileIdentity user = IdentityOf(config / "registry/HKCU.reg");
  const FileIdentity machine = IdentityOf(config / "registry/HKLM.reg");
  const FileIdentity init = IdentityOf(home / "Init.txt");
  ASSERT_TRUE(user.known && machine.known && init.known);
  const std::string hiveBefore = test::ReadFile(config / "registry/HKCU.reg");
  const std::string initBefore = test::ReadFile(home / "Init.txt");
  Configuration again = LoadSettings(home.path(), registry);
  SaveSettings(home.path(), again, registry);
  EXPECT_EQ(test::ReadFile(config / "registry/HKCU.reg"), hiveBefore);
  EXPECT_EQ(test::ReadFile(home / "Init.txt"), initBefore);
  EXPECT_EQ(IdentityOf(config / "registry/HKCU.reg"), user) << "the sealed password was kept, so nothing changed";
  EXPECT_EQ(IdentityOf(config / "registry/HKLM.reg"), machine);
  EXPECT_EQ(IdentityOf(home / "Init.txt"), init);
  c.tasks.At(0).Password = "pw-b";
  SaveSettings(home.path(), c, registry);
  EXPECT_NE(IdentityOf(config / "registry/HKCU.reg"), user);
  EXPECT_EQ(LoadSettings(home.path(), registry).tasks.Count(), 1u);
}

TEST_F(RegistryStore, InitTxtWithoutATimetableTakesTheStoredOneAndASaveWritesBoth) {
  test::TempDir home;
  Configuration saved = LoadSettings(home.path(), registry);
  EXPECT_EQ(saved.settings.Period, 30) << "a first start has the defaults";
  saved.timetable.Append({6, 45});
  ASSERT_TRUE(saved.tasks.Add(Ftp("stored", "u", "p")));
  saved.minimized = 1;
  SaveSettings(home.path(), saved, registry);
  test::WriteFile(home / "Init.txt",
                  "[Options]\r\nPeriod = 5\r\nWatchPeriod = 15\r\nSyncType = 1\r\nAutoStart = 0\r\nMakeConnect = 0\r\n"
                  "MakeDisconnect = 0\r\nRepair = 0\r\nWatchConnection = 0\r\nStarted = 0\r\nLogFile = 0\r\n"
                  "AttemptNum = 1\r\nUpdates = 0\r\nRemoveUpdate = 0\r\nUrgentUpdate = 0\r\n"
                  "UpdatePath = \"ftp://u.invalid/%v.zip\"\r\nLogPath = \"log.txt\"\r\nLogMaxSize = 0.50\r\n");
  Configuration c = LoadSettings(home.path(), registry);
  EXPECT_EQ(c.settings.Period, 5) << "options from the file";
  EXPECT_EQ(c.started, 0);
  EXPECT_EQ(c.timetable, saved.timetable) << "no [Timetable] in the file: the stored one";
  EXPECT_EQ(c.tasks.Count(), 0u) << "the file was read: its (empty) task list counts";
  EXPECT_EQ(c.minimized, 1);
  SaveSettings(home.path(), c, registry);
  EXPECT_NE(test::ReadFile(home / "Init.txt").find("Period = 5"), std::string::npos);
  const RegHive user = registry.Load(HiveId::CurrentUser);
  const RegValue* period = user.Find(kSettingsKey, "Period");
  ASSERT_NE(period, nullptr);
  EXPECT_EQ(period->dword, 5u) << "the save reaches the registry too";
}

// A kill in the middle of any write (the first seal's key, a hive, Init.txt) leaves a
// temporary named after the killed process: the next start takes it away. A live writer's
// temporary stays, and a leftover under this process's own number does not stop the key.
TEST_F(RegistryStore, TheNextStartRemovesWhatAKillLeft) {
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  test::TempDir home;
  std::filesystem::create_directories(config / "registry");
  const std::string gone = ".new-" + std::to_string(dead), live = ".new-" + std::to_string(::getppid());
  const std::vector<std::string> leftovers = {config / ("user.key" + gone), config / ("registry/HKCU.reg" + gone),
                                              config / ("registry/HKLM.reg" + gone), home / ("Init.txt" + gone)};
  for (const auto& f : leftovers) test::WriteFile(f, "half");
  test::WriteFile(config / ("registry/HKCU.reg" + live), "being written");
  test::WriteFile(config / ("user.key.new-" + std::to_string(::getpid())), "an earlier process's");
  LoadSettings(home.path(), registry);
  for (const auto& f : leftovers) EXPECT_FALSE(test::Exists(f)) << f;
  EXPECT_TRUE(test::Exists(config / ("registry/HKCU.reg" + live)));
  std::string sealed, plain;
  ASSERT_TRUE(ProtectText("pw", sealed)) << "the first seal makes the key past the leftover";
  ASSERT_TRUE(UnprotectText(sealed, plain));
  EXPECT_EQ(plain, "pw");
  EXPECT_FALSE(test::Exists(config / ("user.key.new-" + std::to_string(::getpid()))));
}

}  // namespace
}  // namespace tarnvik
