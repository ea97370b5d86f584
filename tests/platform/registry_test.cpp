/*
 * Drives Registry against real hive files in a temporary folder, and ParseRegedit4 against text
 * directly. A Registry keeps a REGEDIT4 file per hive, HKLM.reg or HKCU.reg, and changes it under
 * registry.lock. The two readers differ in what they tolerate: ParseRegedit4 refuses the whole
 * text and gives the line, while Load keeps the values it can read, sets the damaged file aside
 * under a .bad name and tells the problem handler. Several tests therefore use the strict parser
 * to show that what Registry left on disk is whole.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace tarnvik {
namespace {

TEST(Registry, EveryValueTypeSurvivesARoundTripThroughTheFile) {
  test::TempDir dir;
  Registry reg(dir.path());
  std::vector<std::uint8_t> many;
  // The cast wraps after 255, so the 300 bytes run from 0 to 255 and then from 0 to 43: each byte
  // value occurs at least once.
  for (int i = 0; i < 300; ++i) many.push_back(static_cast<std::uint8_t>(i));
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"RasEntry", RegValue::String("GSM")},
      {"Quoted", RegValue::String(R"(C:\path "with" quotes\)")},
      {"Cyrillic", RegValue::String("Соединение")},
      {"Empty", RegValue::String("")},
      {"N", RegValue::Dword(1)},
      {"Max", RegValue::Dword(0xffffffffu)},
      {"B", RegValue::Binary({1, 2})},
      {"None", RegValue::Binary({})},
      {"Long", RegValue::Binary(many)},
      {"", RegValue::String("default")},
  };
  for (const auto& [name, value] : values) ASSERT_TRUE(reg.SetValue(HiveId::LocalMachine, "Comm\\Autoras", name, value));
  // A second Registry on the same folder has nothing in memory from the first, so what it returns
  // came from the file. It also asks with other letter case, since key names match without regard
  // to case.
  Registry fresh(dir.path());
  for (const auto& [name, value] : values) {
    RegValue read;
    ASSERT_TRUE(fresh.GetValue(HiveId::LocalMachine, "comm\\AUTORAS", name, read)) << name;
    EXPECT_EQ(read, value) << name;
  }
  RegValue none;
  EXPECT_FALSE(fresh.GetValue(HiveId::CurrentUser, "Comm\\Autoras", "RasEntry", none)) << "hives are apart";
  const std::string text = test::ReadFile(dir / "HKLM.reg");
  EXPECT_EQ(text.substr(0, 9), "REGEDIT4\n");
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Comm\\Autoras]\n"), std::string::npos);
  EXPECT_NE(text.find("\"RasEntry\"=\"GSM\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"N\"=dword:00000001\n"), std::string::npos);
  EXPECT_NE(text.find("\"B\"=hex:01,02\n"), std::string::npos);
  // The value with the empty name is the key's default one, which REGEDIT4 writes as @ without
  // quotes.
  EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);
}

TEST(Registry, ParsesWhatAnAdministratorWrites) {
  const std::string text =
      "\xEF\xBB\xBFREGEDIT4\r\n\r\n; a comment\r\n[HKEY_CURRENT_USER\\Software\\Ostrelle\\Tarnvik\\Version 1.0]\r\n"
      "\"Period\" = dword:1E\r\n\"Tasks\"=hex:0a, 0B,\\\r\n    ff\r\n[hkey_current_user\\software\\ostrelle]\r\n";
  RegParseError error;
  // The text mixes what a hand edit may bring: a byte order mark, CRLF line ends, a comment,
  // blanks around the equals sign, upper case hex digits and a byte list continued after a
  // backslash. The short number dword:1E is read as hexadecimal, giving 30.
  const auto hive = ParseRegedit4(text, "HKEY_CURRENT_USER", error);
  ASSERT_TRUE(hive) << error.line << " " << error.reason;
  EXPECT_EQ(*hive->Find("Software\\Ostrelle\\Tarnvik\\Version 1.0", "period"), RegValue::Dword(30));
  EXPECT_EQ(*hive->Find("Software\\Ostrelle\\Tarnvik\\Version 1.0", "Tasks"), RegValue::Binary({0x0a, 0x0b, 0xff}));
  EXPECT_TRUE(hive->HasKey("Software\\Ostrelle"));
  // No line names this key: it exists as the parent of the keys below it. Matching goes by whole
  // components, so "Soft" is not found although "Software" starts with it.
  EXPECT_TRUE(hive->HasKey("Software"));
  EXPECT_FALSE(hive->HasKey("Soft"));
  EXPECT_TRUE(ParseRegedit4("", "HKEY_CURRENT_USER", error)) << "an empty file is an empty hive";
}

TEST(Registry, DamagedTextIsRefusedWithItsLine) {
  const struct {
    const char* text;
    int line;
  } cases[] = {
      {"REGEDIT5\n", 1},
      {"REGEDIT4\n\"a\"=\"b\"\n", 2},                              // a value before any key
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n", 2},                  // another hive's key
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X\\\\Y]\n", 2},              // an empty component
      {"REGEDIT4\n[-HKEY_CURRENT_USER\\X]\n", 2},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"open\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=dword:123456789\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=dword:\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex:1,02\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex:01,\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=hex(2):41,00\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=-\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"\"b\"\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"a\"=\"b\" tail\n", 3},
  };
  for (const auto& c : cases) {
    RegParseError error;
    EXPECT_FALSE(ParseRegedit4(c.text, "HKEY_CURRENT_USER", error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
  }
  RegParseError error;
  // One byte past the size limit is enough for a refusal.
  EXPECT_FALSE(ParseRegedit4(std::string(kMaxHiveFileBytes + 1, ';'), "HKEY_CURRENT_USER", error));
}

TEST(Registry, AHiveCutShortInAValueIsDamaged) {
  // A number or a byte list that the end of the file cuts still reads as a value, but not the
  // one written; the file's last line ends without its newline then. A byte list there
  // cannot tell whole from cut, so it counts as cut.
  const std::string whole =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n\"B\"=hex:01,02,03\n\"Period\"=dword:0000001e\n";
  // Each entry is the tail the shortened file ends with. "dword:0000001" would still read as 1
  // where 0000001e, that is 30, was written, and "hex:01,02" would pass for a complete list of two
  // bytes.
  for (const std::string_view cut : {"dword:0000", "dword:0000001", "hex:01,02", "hex:01,02,0"}) {
    const std::size_t at = whole.find(cut);
    ASSERT_NE(at, std::string::npos);
    RegParseError error;
    EXPECT_FALSE(ParseRegedit4(whole.substr(0, at + cut.size()), "HKEY_CURRENT_USER", error)) << cut;
  }
  // Whole values stand, with or without the last newline, and so does a short number
  // on a line that has its newline.
  for (const std::string& text : {whole, whole.substr(0, whole.size() - 1),
                                 std::string("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"N\"=dword:1e\n"),
                                 std::string("REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"S\"=\"text\"")}) {
    RegParseError error;
    EXPECT_TRUE(ParseRegedit4(text, "HKEY_CURRENT_USER", error)) << text << ": " << error.reason;
  }
}

TEST(Registry, ADamagedHiveIsKeptAsideReportedAndNotOverwritten) {
  test::TempDir dir;
  const std::string damaged = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Comm\\Autoras]\n\"RasEntry\"=\"GSM\n";
  test::WriteFile(dir / "HKLM.reg", damaged);
  Registry reg(dir.path());
  RegValue value;
  // Reading is what finds the damage here, and it happens before a handler exists. The problem has
  // to be remembered until SetProblemHandler, which passes it on before it returns, as the size
  // check right after it relies on.
  EXPECT_FALSE(reg.GetValue(HiveId::LocalMachine, "Comm\\Autoras", "RasEntry", value));
  std::vector<RegistryProblem> problems;
  reg.SetProblemHandler([&](const RegistryProblem& p) { problems.push_back(p); });
  ASSERT_EQ(problems.size(), 1u) << "a problem found before the handler is handed over late";
  EXPECT_EQ(problems[0].path, dir / "HKLM.reg");
  EXPECT_EQ(problems[0].keptAs, dir / "HKLM.reg.bad");
  EXPECT_EQ(problems[0].line, 3);
  EXPECT_EQ(test::ReadFile(dir / "HKLM.reg.bad"), damaged);
  // The damaged text is already under its .bad name, so this write can start a new hive without
  // losing it. The later checks show that neither the write nor the next read reports the same
  // damage again.
  ASSERT_TRUE(reg.SetValue(HiveId::LocalMachine, "Comm\\Autoras", "RasEntry", RegValue::String("Backup")));
  EXPECT_EQ(test::ReadFile(dir / "HKLM.reg.bad"), damaged);
  ASSERT_TRUE(reg.GetValue(HiveId::LocalMachine, "Comm\\Autoras", "RasEntry", value));
  EXPECT_EQ(value.text, "Backup");
  EXPECT_EQ(problems.size(), 1u);
}

TEST(Registry, RefusesWhatTheTextFormCannotHold) {
  test::TempDir dir;
  Registry reg(dir.path());
  // A line break inside a string would split the value over two lines of the file. The two keys
  // below fail for an empty component and for brackets, which delimit a key line.
  EXPECT_FALSE(reg.SetValue(HiveId::CurrentUser, "K", "a", RegValue::String("two\nlines")));
  EXPECT_FALSE(reg.SetValue(HiveId::CurrentUser, "K\\\\L", "a", RegValue::Dword(1)));
  EXPECT_FALSE(reg.SetValue(HiveId::CurrentUser, "K[1]", "a", RegValue::Dword(1)));
  // A refused value must not leave a hive file behind, not even an empty one.
  EXPECT_FALSE(test::Exists(dir / "HKCU.reg"));
}

// Two agents on one registry folder: each change is read, made and written under one lock,
// so neither writer's values are lost to the other's rewrite.
TEST(Registry, TwoWritersLoseNoChange) {
  test::TempDir dir;
  constexpr int kEach = 40;
  auto writer = [&](const char* prefix) {
    // Each thread has a Registry of its own, so the two share nothing but the files in the folder,
    // as two processes would.
    Registry reg(dir.path());
    for (int i = 0; i < kEach; ++i) {
      reg.SetValue(HiveId::CurrentUser, "Software\\Ostrelle", prefix + std::to_string(i), RegValue::Dword(i));
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  Registry reg(dir.path());
  const RegHive hive = reg.Load(HiveId::CurrentUser);
  int found = 0;
  for (const char* prefix : {"a", "b"}) {
    // The threads do not look at what SetValue returned; a lost or failed write shows here as a
    // count below 80.
    for (int i = 0; i < kEach; ++i) found += hive.Find("Software\\Ostrelle", prefix + std::to_string(i)) != nullptr;
  }
  EXPECT_EQ(found, 2 * kEach);
  EXPECT_FALSE(test::Exists(dir / "HKCU.reg.bad"));
}

TEST(Registry, AWriterThatHangsHoldingTheLockDoesNotHoldTheNextOne) {
  test::TempDir dir;
  const int holder = ::open((dir / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file, not to the process, so this descriptor shuts out the one
  // Registry opens for itself even though both are in the same process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  Registry reg(dir.path(), 200);
  // The write runs on another thread so that the wait for it can end after 20 seconds. The
  // future's destructor waits for that thread, which is why the holder must be closed before an
  // assertion can leave the test.
  auto write = std::async(std::launch::async, [&] {
    return reg.SetValue(HiveId::CurrentUser, "K", "v", RegValue::Dword(7));
  });
  const bool returned = write.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::close(holder);  // lets a blocked writer go, so the test ends either way
  ASSERT_TRUE(returned) << "the write waited for the lock without limit";
  // The write is expected to succeed although the lock was still held when it returned: after its
  // limited wait it goes ahead without the lock.
  EXPECT_TRUE(write.get());
  RegValue value;
  EXPECT_TRUE(reg.GetValue(HiveId::CurrentUser, "K", "v", value));
}

// A writer killed at any moment leaves either the old hive or the new one.
TEST(Registry, ASaveKilledMidwayLeavesAWholeHive) {
  test::TempDir dir;
  Registry reg(dir.path());
  // Puts a whole hive in place first, so that a kill before the child's first save still leaves a
  // file to parse.
  ASSERT_TRUE(reg.SetValue(HiveId::CurrentUser, "K", "v", RegValue::Dword(0)));
  // The pause before the kill grows by half a millisecond a round, from 2 ms to 11.5 ms in round
  // 19, so the kills fall at different points of the child's work.
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Registry writer(dir.path());
      // The loop has no end, so the child stays here until SIGKILL and does not return into the
      // test framework as a second copy of the run.
      for (std::uint32_t i = 1;; ++i) {
        RegHive hive;
        // Two hundred keys make the file longer, and with it the stretch of time in which a kill
        // can hit a save.
        for (int k = 0; k < 200; ++k) hive.Set("K" + std::to_string(k), "v", RegValue::Dword(i));
        writer.Save(HiveId::CurrentUser, hive);
      }
    }
    ::usleep(static_cast<useconds_t>(2000 + round * 500));
    ::kill(child, SIGKILL);
    // Waiting for the child to be gone comes before the read, so nothing is still writing when the
    // file is parsed.
    int status = 0;
    ::waitpid(child, &status, 0);
    RegParseError error;
    EXPECT_TRUE(ParseRegedit4(test::ReadFile(dir / "HKCU.reg"), "HKEY_CURRENT_USER", error))
        << "round " << round << ": line " << error.line << " " << error.reason;
  }
}

// A damaged line costs that line, never the values around it: they stay readable, the
// administrator's text is kept aside, and the file is rewritten so the next read is clean.
TEST(Registry, OneDamagedLineLosesThatLineOnly) {
  const struct {
    const char* what;
    const char* damagedLine;
    int line;
    bool loses;  // the line after it goes too (it has no key to go to)
  } cases[] = {
      {"an open quote", "\"Bad\"=\"open", 4, false},
      {"a dword too long", "\"Bad\"=dword:123456789", 4, false},
      {"an unknown type", "\"Bad\"=hex(2):41,00", 4, false},
      {"a key line without its bracket", "[HKEY_LOCAL_MACHINE\\Other", 4, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string text = std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Ostrelle\\Tarnvik]\n") +
                             "\"Before\"=dword:00000001\n" + c.damagedLine + "\n\"InstalledVersion\"=\"2.0.0.0\"\n";
    test::WriteFile(dir / "HKLM.reg", text);
    Registry reg(dir.path());
    std::vector<RegistryProblem> problems;
    reg.SetProblemHandler([&](const RegistryProblem& p) { problems.push_back(p); });
    const RegHive hive = reg.Load(HiveId::LocalMachine);
    EXPECT_NE(hive.Find("Software\\Ostrelle\\Tarnvik", "Before"), nullptr) << c.what;
    EXPECT_EQ(hive.Find("Software\\Ostrelle\\Tarnvik", "Bad"), nullptr) << c.what;
    // The value after the damage is missing exactly when the case says so. A broken key line
    // leaves no current key, and the value is dropped rather than filed under the key before it,
    // where it may not belong.
    EXPECT_EQ(hive.Find("Software\\Ostrelle\\Tarnvik", "InstalledVersion") == nullptr, c.loses) << c.what;
    ASSERT_EQ(problems.size(), 1u) << c.what;
    EXPECT_EQ(problems[0].line, c.line) << c.what;
    EXPECT_TRUE(problems[0].repaired) << c.what;
    // The copy holds the whole original text, the good lines included, so the damaged line can be
    // looked up in its place.
    EXPECT_EQ(test::ReadFile(dir / "HKLM.reg.bad"), text) << c.what;
    RegParseError error;
    EXPECT_TRUE(ParseRegedit4(test::ReadFile(dir / "HKLM.reg"), "HKEY_LOCAL_MACHINE", error)) << c.what;
    // Loads the rewritten file once more; a problem count that stays at 1 shows that the damage
    // was repaired on disk and not just skipped in memory.
    reg.Load(HiveId::LocalMachine);
    EXPECT_EQ(problems.size(), 1u) << c.what << ": the rewritten file reads clean";
  }
}

// Every damage keeps its own copy: a second one never overwrites what the first kept.
TEST(Registry, EachDamageIsKeptUnderANameOfItsOwn) {
  test::TempDir dir;
  Registry reg(dir.path());
  // The first text fails at its header and the second at a value, so both kinds of damage pass
  // through the naming. The same Registry is used throughout, which means each Load must look at
  // the file again.
  const std::string first = "not a hive\n", second = "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"a\"=\"open\n";
  std::vector<RegistryProblem> problems;
  reg.SetProblemHandler([&](const RegistryProblem& p) { problems.push_back(p); });
  test::WriteFile(dir / "HKCU.reg", first);
  reg.Load(HiveId::CurrentUser);
  test::WriteFile(dir / "HKCU.reg", second);
  reg.Load(HiveId::CurrentUser);
  test::WriteFile(dir / "HKCU.reg", first);
  reg.Load(HiveId::CurrentUser);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].keptAs, dir / "HKCU.reg.bad");
  EXPECT_EQ(problems[1].keptAs, dir / "HKCU.reg.bad.2");
  // The third damage has the same bytes as the first and still gets a number of its own; equal
  // content is not merged.
  EXPECT_EQ(problems[2].keptAs, dir / "HKCU.reg.bad.3");
  EXPECT_EQ(test::ReadFile(dir / "HKCU.reg.bad"), first);
  EXPECT_EQ(test::ReadFile(dir / "HKCU.reg.bad.2"), second);
  EXPECT_EQ(test::ReadFile(dir / "HKCU.reg.bad.3"), first);
}

// A FIFO (or a folder) where a hive belongs is not opened for a blocking read: it is moved
// aside with the reason, and the hive starts empty.
TEST(Registry, AHiveThatIsNoRegularFileIsMovedAsideWithoutWaiting) {
  for (const bool fifo : {true, false}) {
    test::TempDir dir;
    if (fifo) {
      ASSERT_EQ(::mkfifo((dir / "HKCU.reg").c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::mkdir((dir / "HKCU.reg").c_str(), 0700), 0);
    }
    Registry reg(dir.path());
    std::vector<RegistryProblem> problems;
    reg.SetProblemHandler([&](const RegistryProblem& p) { problems.push_back(p); });
    // Loading on another thread keeps a blocking open of the FIFO from hanging the whole run.
    auto load = std::async(std::launch::async, [&] { return reg.Load(HiveId::CurrentUser).keys.size(); });
    const bool returned = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
      // Lets a blocked open go, so the test ends either way.
      const int fd = ::open((dir / "HKCU.reg").c_str(), O_WRONLY | O_NONBLOCK);
      // With no reader waiting, or with a folder at the name, the open fails and there is nothing
      // to close.
      if (fd >= 0) ::close(fd);
    }
    ASSERT_TRUE(returned) << "the read waited on the FIFO";
    EXPECT_EQ(load.get(), 0u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].reason, "не обычный файл");
    EXPECT_EQ(problems[0].keptAs, dir / "HKCU.reg.bad");
    // Once the FIFO or folder has been moved aside the name is free, so a write must be able to
    // create an ordinary hive there.
    ASSERT_TRUE(reg.SetValue(HiveId::CurrentUser, "K", "v", RegValue::Dword(1)));
    RegValue v;
    EXPECT_TRUE(reg.GetValue(HiveId::CurrentUser, "K", "v", v));
  }
}

}  // namespace
}  // namespace tarnvik
