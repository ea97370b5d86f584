/*
 * Checks how Init.txt becomes a Configuration and how that goes back to disk. The tests build the
 * file from lists of lines, put it in a temporary folder, read it through LoadSettings or a
 * section reader, and compare fields, counts and log lines. Two parts of the Configuration tie a
 * read to a later save: the report of the read, which has to be clean, and the stamp of the file,
 * which has to fit what is on disk. A test that fills a Configuration by hand therefore puts a
 * file in place and sets the stamp before it expects SaveSettings to write.
 */
#include "config/init_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "config/registry_store.h"
#include "config/settings_store.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// A complete, valid section. Several values differ from the defaults on purpose of the checks:
// Period 10 against 30, WatchPeriod 5 against 15, Started 0 against 1, LogMaxSize 1.25 against
// 0.5. A test can so tell a value read from the file from one filled in. Change a value here and
// the expected numbers in many tests change with it.
const std::vector<std::string> kAllOptions = {
    "Period = 10",       "WatchPeriod = 5", "SyncType = 2",       "AutoStart = 1",  "MakeConnect = 1",
    "MakeDisconnect = 1", "Repair = 1",     "WatchConnection = 1", "Started = 0",    "LogFile = 1",
    "AttemptNum = 3",    "Updates = 1",     "RemoveUpdate = 0",   "UrgentUpdate = 1", "UpdatePath = \"ftp://u/%v.zip\"",
    "LogPath = \"/var/log/t.txt\"", "LogMaxSize = 1.25"};

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::vector<std::string> Without(std::vector<std::string> lines, const std::string& prefix) {
  // The prefix must stand at the start of the line: "Period" removes "Period = 10" but leaves
  // "WatchPeriod = 5". It is not compared as a whole key, so "Update" would take out both
  // "Updates" and "UpdatePath".
  std::erase_if(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  return lines;
}

std::vector<std::string> Options(std::vector<std::string> options) {
  options.insert(options.begin(), "[Options]");
  return options;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Eight lines with the keys a type 1 block needs, closed by the dash. Without that last line the
// block would not count as a task.
const std::vector<std::string> kLocalBlock = {"Type = 1", "Name = \"Local\"", "From = \"\\data\\a.csv\"",
                                              "To = \"/in/a.csv\"", "Rewrite = 0", "Copy = 1", "Mask = 0", "-"};

TEST(InitFile, AllOptionsAreReadAndTheFileHasNoTimetableOrTasks) {
  test::TempDir dir;
  test::WriteFile(dir / "Init.txt", Crlf(Options(kAllOptions)));
  const Configuration c = LoadSettings(dir.path());
  EXPECT_EQ(c.settings.Period, 10);
  EXPECT_EQ(c.settings.WatchPeriod, 5);
  EXPECT_EQ(c.settings.SyncType, 2);
  EXPECT_EQ(c.settings.Attempts, 3);
  EXPECT_EQ(c.settings.RemoveUpdate, 0);
  EXPECT_EQ(c.settings.UpdatePath, "ftp://u/%v.zip");
  EXPECT_EQ(c.settings.LogPath, "/var/log/t.txt");
  EXPECT_DOUBLE_EQ(c.settings.LogMaxSize, 1.25);
  EXPECT_EQ(c.started, 0);
  EXPECT_EQ(c.timetable.Count(), 0u);
  EXPECT_EQ(c.tasks.Count(), 0u);
}

TEST(InitFile, OptionCases) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool ok;
    int period;
    int syncType;
  } cases[] = {
      {"missing UrgentUpdate", Options(Without(kAllOptions, "UrgentUpdate")), false, 10, 2},
      {"no Period line: WatchPeriod never sets it", Options(Without(kAllOptions, "Period")), true, 0, 2},
      {"WatchPeriod before Period", Options(Join({"WatchPeriod = 7"}, kAllOptions)), true, 10, 2},
      {"SyncType 4 is ignored, a later valid line counts",
       Options(Join({"SyncType = 4"}, Join(Without(kAllOptions, "SyncType"), {"SyncType=1"}))), true, 10, 1},
      {"only the first valid line of a key counts", Options(Join(kAllOptions, {"Period = 99"})), true, 10, 2},
      {"blanks inside numbers are ignored", Options(Join({"Period = 1 2"}, Without(kAllOptions, "Period"))), true,
       12, 2},
      {"negative Period is invalid", Options(Join({"Period = -1"}, Without(kAllOptions, "Period"))), true, 0, 2},
      {"lines before [Options] do not count", Join({"Period = 5"}, Options(Without(kAllOptions, "Period"))), true,
       0, 2},
      {"no [Options] line", kAllOptions, false, 0, 0},
      {"LogMaxSize 0 is invalid", Options(Join(Without(kAllOptions, "LogMaxSize"), {"LogMaxSize = 0"})), false, 10,
       2},
      {"a text without its closing quote is not read",
       Options(Join(Without(kAllOptions, "LogPath"), {"LogPath = \"/x"})), false, 10, 2},
  };
  // ReadOptions is called directly here, without the defaults that LoadSettings adds. A missing or
  // invalid Period therefore shows as 0 and still returns true, while a missing needed option such
  // as UrgentUpdate returns false although Period has already been filled with 10. A caller must
  // look at the result before it uses the fields.
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "Init.txt", Crlf(c.lines));
    CSettings s;
    int started = -1;
    EXPECT_EQ(ReadOptions(dir / "Init.txt", s, started), c.ok) << c.what;
    EXPECT_EQ(s.Period, c.period) << c.what;
    EXPECT_EQ(s.SyncType, c.syncType) << c.what;
  }
}

// A value is a number only when all of it is one, in range: anything else is reported as
// invalid and never taken in part.
TEST(InitFile, NumbersAreReadWhole) {
  struct Case {
    const char* line;
    bool taken;
    int period;  // 30: the default (an invalid LogMaxSize, a needed option, refuses the section)
    double logMaxSize;
  } cases[] = {
      {"Period = 5O", false, 30, 1.25},
      {"Period = 5", true, 5, 1.25},
      {"Period = +7", true, 7, 1.25},
      {"Period = 0", false, 30, 1.25},
      {"Period = 2147483648", false, 30, 1.25},
      {"Period = 99999999999999999999999", false, 30, 1.25},
      {"Period = 0x10", false, 30, 1.25},
      {"Period = 1e3", false, 30, 1.25},
      {"Period = ", false, 30, 1.25},
      {"LogMaxSize = 2.5", true, 10, 2.5},
      {"LogMaxSize = 2.5x", false, 30, 0.5},
      {"LogMaxSize = inf", false, 30, 0.5},
      {"LogMaxSize = nan", false, 30, 0.5},
      {"LogMaxSize = 1e308", false, 30, 0.5},
      {"LogMaxSize = 1e3", false, 30, 0.5},
      {"LogMaxSize = 100000000000000000000", false, 30, 0.5},
  };
  // The two keys fail differently. "Period = 5O" costs just that value: Period becomes 30 and
  // LogMaxSize stays at the file's 1.25. "LogMaxSize = 2.5x" costs the whole section, so Period
  // falls back from 10 to 30 and LogMaxSize to 0.5. The limit for Period is that of a signed
  // 32-bit number: 2147483648 is one too many.
  for (const auto& c : cases) {
    // The key is the text before the first blank. It serves twice: to take the valid line out,
    // since the first valid line of a key would win, and to find the key in the log.
    const std::string key = std::string(c.line).substr(0, std::string(c.line).find(' '));
    test::TempDir dir, hives;
    // A registry of its own in an empty folder, so that the expected defaults cannot be replaced
    // by values stored elsewhere.
    Registry registry(hives.path());
    test::WriteFile(dir / "Init.txt", Crlf(Options(Join(Without(kAllOptions, key), {c.line}))));
    const Configuration config = LoadSettings(dir.path(), registry);
    EXPECT_EQ(config.initFile.Clean(), c.taken) << c.line;
    EXPECT_EQ(config.settings.Period, c.period) << c.line;
    EXPECT_DOUBLE_EQ(config.settings.LogMaxSize, c.logMaxSize) << c.line;
    if (!c.taken) {
      const auto lines = ReportLogLines(config.initFile);
      // Either wording will do, because a bad value can be reported by itself or as a needed
      // option that the section lacks. The key has to be named in both.
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find("недопустимое значение " + key) != std::string::npos ||
               l.find("нет допустимых значений: " + key) != std::string::npos;
      })) << c.line << ": " << ::testing::PrintToString(lines);
    }
  }
  // A NUL in a value refuses the line, rather than cutting the value where it stands.
  test::TempDir dir;
  // The length is passed explicitly because a string built from the bare literal would end at the
  // NUL and the case would test nothing.
  test::WriteFile(dir / "Init.txt",
                  Crlf(Options(Join(Without(kAllOptions, "UpdatePath"), {std::string("UpdatePath = \"ftp://u\0x\"", 25)}))));
  const Configuration config = LoadSettings(dir.path());
  EXPECT_NE(config.settings.UpdatePath, "ftp://u");
  // Entry 0 is the head line about the file as a whole; the notes on single lines start at 1.
  EXPECT_NE(ReportLogLines(config.initFile).at(1).find("NUL"), std::string::npos);
}

// No period makes a busy loop: a missing or invalid one, from the file or from the registry,
// takes its default and the read says so.
TEST(InitFile, PeriodsAreAtLeastAMinuteAndTakeTheirDefaults) {
  test::TempDir dir;
  test::WriteFile(dir / "Init.txt", Crlf(Options(Without(Without(kAllOptions, "WatchPeriod"), "Period"))));
  const Configuration config = LoadSettings(dir.path());
  EXPECT_EQ(config.settings.Period, 30);
  EXPECT_EQ(config.settings.WatchPeriod, 15);
  EXPECT_EQ(config.settings.WatchConnection, 1) << "the other options are still the file's";
  EXPECT_TRUE(config.initFile.Clean()) << "nothing the file holds is dropped";
  // The whole list is compared, which also proves that there is no head line: the read is clean,
  // and these two lines merely tell which defaults were taken.
  EXPECT_EQ(ReportLogLines(config.initFile),
            (std::vector<std::string>{"Init.txt: нет допустимого значения Period, взято значение по умолчанию: Period = 30",
                                      "Init.txt: нет допустимого значения WatchPeriod, взято значение по умолчанию: "
                                      "WatchPeriod = 15"}));

  // This folder holds no Init.txt, so the settings come from the registry.
  test::TempDir home, hives;
  Registry registry(hives.path());
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kSettingsKey, "Period", RegValue::Dword(0)));
  // As a signed 32-bit number 0xFFFFFFFF is -1, so this covers the negative side while the 0 above
  // covers the lower edge.
  ASSERT_TRUE(registry.SetValue(HiveId::CurrentUser, kSettingsKey, "WatchPeriod", RegValue::Dword(0xFFFFFFFF)));
  const Configuration stored = LoadSettings(home.path(), registry);
  EXPECT_EQ(stored.settings.Period, 30);
  EXPECT_EQ(stored.settings.WatchPeriod, 15);
  const auto lines = ReportLogLines(stored.initFile);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("Реестр: недопустимое значение Period"), std::string::npos);
}

TEST(InitFile, AFailedOptionReadTakesEveryOptionFromTheDefaults) {
  test::TempDir dir;
  test::WriteFile(dir / "Init.txt", Crlf(Options(Without(kAllOptions, "UrgentUpdate"))));
  const Configuration c = LoadSettings(dir.path());
  // The other sixteen options are valid, but one missing needed option discards them all. Settings
  // are never a mix of a refused section and the defaults: Period is 30 here, not the file's 10.
  EXPECT_EQ(c.settings, DefaultSettings(dir.path()));
  EXPECT_EQ(c.settings.Period, 30);
  EXPECT_EQ(c.settings.LogPath, dir.path() + "TarnvikLog.txt");
  EXPECT_EQ(c.started, 1);
}

TEST(InitFile, OptionalOptionsTakeTheirDefaultsAndBadSizesBecomeAHalf) {
  test::TempDir dir;
  // Both keys may be absent without the section being refused. The proof is LogMaxSize, which
  // stays at the file's 1.25 instead of falling to 0.5.
  auto lines = Without(Without(kAllOptions, "WatchPeriod"), "LogFile");
  test::WriteFile(dir / "Init.txt", Crlf(Options(lines)));
  Configuration c = LoadSettings(dir.path());
  EXPECT_EQ(c.settings.WatchPeriod, 15) << "never 0, which would check the link without a pause";
  EXPECT_EQ(c.settings.LogFile, 0);
  EXPECT_DOUBLE_EQ(c.settings.LogMaxSize, 1.25);
}

TEST(InitFile, TimetableCases) {
  test::TempDir dir;
  // The first 12:00 stands under [Options] and does not count. Of the eight times under
  // [Timetable] four are taken, in file order and unsorted. "7:15" lacks a digit, hour 24 is out
  // of range and so is minute 61.
  test::WriteFile(dir / "Init.txt",
                  Crlf({"[Options]", "12:00", "[Timetable]", "12:00", "08:30", " 0 7 : 6 0 ", "7:15", "24:00", "23:61",
                        "12:00", "[Tasks]"}));
  CTimetable t;
  ASSERT_TRUE(ReadTimetable(dir / "Init.txt", t));
  ASSERT_EQ(t.Count(), 4u);
  EXPECT_EQ(t.At(0), (TimetableEntry{12, 0}));
  EXPECT_EQ(t.At(1), (TimetableEntry{8, 30}));
  // Blanks are dropped before the time is read, so " 0 7 : 6 0 " is 07:60. Minute 60 is still
  // accepted and is kept as 60, not turned into 08:00.
  EXPECT_EQ(t.At(2), (TimetableEntry{7, 60}));
  EXPECT_EQ(t.At(3), (TimetableEntry{12, 0})) << "duplicates from a store stay";
  test::WriteFile(dir / "Init.txt", Crlf({"08:00"}));
  // A file without a [Timetable] line gives false, which differs from a timetable that is present.
  EXPECT_FALSE(ReadTimetable(dir / "Init.txt", t));
}

TEST(InitFile, TaskBlockCases) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> names;
  } cases[] = {
      {"a complete local block", Join({"[Tasks]"}, kLocalBlock), {"Local"}},
      {"a type 1 block without Mask adds nothing and leaks nothing",
       Join({"[Tasks]", "Type = 1", "Name = \"Broken\"", "From = \"a\"", "To = \"b\"", "Rewrite = 0", "Copy = 0", "-",
             "Name = \"Second\"", "From = \"a\"", "To = \"b\"", "Rewrite = 0", "Copy = 0", "Mask = 0", "-"},
            {}),
       {}},
      {"the same name twice: the second is dropped", Join(Join({"[Tasks]"}, kLocalBlock), kLocalBlock), {"Local"}},
      {"the reserved name is dropped",
       Join({"[Tasks]", "Type = 1", "Name = \"update_tarnvik\"", "From = \"a\"", "To = \"b\"", "Rewrite = 0",
             "Copy = 0", "Mask = 0", "-"},
            {}),
       {}},
      {"keys after the last dash belong to no block", Join(Join({"[Tasks]"}, kLocalBlock), {"Type = 1"}), {"Local"}},
      {"a dash with blanks does not end a block",
       Join({"[Tasks]", "Type = 1", "Name = \"X\"", "From = \"a\"", "To = \"b\"", "Rewrite = 0", "Copy = 0",
             "Mask = 0", " - "},
            {}),
       {}},
      {"an e-mail block needs its own keys",
       {"[Tasks]", "Type = 2", "Name = \"Mail\"", "From = \"/out/*.csv\"", "SMTPserver = \"smtp\"", "Login = \"l\"",
        "Password = \"p\"", "Port = 25", "EmailRcpt = \"a@x;b@x\"", "Email = \"me@x\"", "Copy = 0",
        "Compression = 1", "Mask = 1", "-"},
       {"Mail"}},
      {"an FTP block with Port 0 is incomplete",
       {"[Tasks]", "Type = 0", "Name = \"F\"", "From = \"/a\"", "To = \"ftp://h/a\"", "Login = \"\"",
        "Password = \"\"", "Port = 0", "Copy = 0", "Passive = 1", "Rewrite = 0", "Compression = 0", "Mask = 0", "-"},
       {}},
  };
  // A refused block is no failure of the read: ReadTasks returns true for each of these cases, and
  // only the list shows what was dropped. In the case with "Second", the first block lacks Mask
  // and the second lacks Type. If the Type of the first survived its dash, the second would be
  // complete and would appear in the list.
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "Init.txt", Crlf(c.lines));
    CTaskList tasks;
    EXPECT_TRUE(ReadTasks(dir / "Init.txt", tasks)) << c.what;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tasks.Count(); ++i) names.push_back(tasks.At(i).Name);
    EXPECT_EQ(names, c.names) << c.what;
  }
  CTaskList tasks;
  // False is for a file that cannot be opened.
  EXPECT_FALSE(ReadTasks("/nonexistent/Init.txt", tasks));
}

TEST(InitFile, TaskFieldsAreReadAndLocationsNormalised) {
  test::TempDir dir;
  test::WriteFile(dir / "Init.txt",
                  Crlf({"[Tasks]", "Type = 2", "Name = \"Mail \"\"x\"", "From = \"http://h/a\"",
                        "SMTPserver = \"smtp.local\"", "Login = \"me\"", "Password = \"p w\"", "Port = 2525",
                        "EmailRcpt = \"a@x;b@x\"", "Email = \"me@x\"", "Copy = 1", "Compression = 1", "Mask = 0", "-",
                        "Type = 1", "Name = \"L\"", "From = \"\\data\\a.csv\"", "To = \"/in/a.csv\"", "Rewrite = 1",
                        "Copy = 0", "Mask = 1", "-"}));
  CTaskList tasks;
  ASSERT_TRUE(ReadTasks(dir / "Init.txt", tasks));
  ASSERT_EQ(tasks.Count(), 2u);
  const CTask& mail = tasks.At(0);
  // A text ends at the next quote after the opening one, and a doubled quote is no escape. "Mail
  // ""x" therefore gives "Mail " with its trailing blank, and the rest of the line is ignored.
  EXPECT_EQ(mail.Name, "Mail ");
  EXPECT_EQ(mail.From, "http://h/a");
  EXPECT_EQ(mail.Password, "p w");
  EXPECT_EQ(mail.Port, 2525);
  EXPECT_EQ(mail.Email, "me@x");
  EXPECT_EQ(mail.EmailRcpt, "a@x;b@x");
  const CTask& local = tasks.At(1);
  EXPECT_EQ(local.From, "file:\\data\\a.csv");
  EXPECT_EQ(local.To, "file:/in/a.csv");
  // The local block has no Port line. It gets 21 and not the 2525 of the block before it, so
  // nothing carries over between tasks.
  EXPECT_EQ(local.Port, 21);
  EXPECT_EQ(local.Mask, 1);
}

TEST(InitFile, LinesEndAtLfWithOrWithoutCrAlsoAcrossBlocks) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // the last one is the unterminated rest
  } cases[] = {
      {"CR LF straddles the block boundary", std::string(511, 'a') + "\r\nb", {std::string(511, 'a'), "b"}},
      {"LF at the block boundary", std::string(511, 'a') + "\nb\n", {std::string(511, 'a'), "b", ""}},
      {"a lone CR stays in the line; LF alone ends it", "lone\rcr\nlf\r\nlast", {"lone\rcr", "lf", "last"}},
      {"only the CR right before the LF goes", "a\r\r\n\r\n", {"a\r", "", ""}},
  };
  // With 511 letters in front, the CR has offset 511 and the LF offset 512, on either side of a
  // 512-byte boundary. The reader must still join them into one line end. In the second text the
  // LF itself is the last byte before the boundary.
  for (const auto& c : cases) {
    LineReader reader(c.bytes);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    // When ReadLine returns false, the line still holds what followed the last LF. Callers have to
    // handle it after the loop, or the last line of a file without a final line end is lost. After
    // a final LF it is empty.
    lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(InitFile, AFileWithLfLineEndsReadsLikeCrLfAndIsRewrittenWithCrLf) {
  const auto lines = Join(Join(Options(kAllOptions), {"[Timetable]", "08:30"}), Join({"[Tasks]"}, kLocalBlock));
  test::TempDir crlf, lf;
  test::WriteFile(crlf / "Init.txt", Crlf(lines));
  std::string lfText;
  for (const auto& l : lines) lfText += l + "\n";
  test::WriteFile(lf / "Init.txt", lfText);
  const Configuration a = LoadSettings(crlf.path());
  Configuration b = LoadSettings(lf.path());
  EXPECT_EQ(b.settings.Period, 10);
  EXPECT_EQ(b.started, a.started);
  EXPECT_EQ(b.timetable, a.timetable);
  EXPECT_EQ(b.tasks, a.tasks);
  ASSERT_EQ(b.tasks.Count(), 1u);
  EXPECT_TRUE(b.initFile.Clean());
  ASSERT_TRUE(SaveSettings(lf.path(), b));
  const std::string text = test::ReadFile(lf / "Init.txt");
  EXPECT_NE(text.find("[Options]\r\nPeriod = 10\r\n"), std::string::npos);
  // Equal counts, together with the CR LF pairs found above, show that no bare LF from the
  // original was carried over.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
}

TEST(InitFile, NumbersReadBackAsTheyWereWritten) {
  struct Case {
    double size;
    const char* written;
  } cases[] = {{0.5, "LogMaxSize = 0.50\r\n"},  {1.25, "LogMaxSize = 1.25\r\n"}, {0.001, "LogMaxSize = 0.001\r\n"},
               {0.125, "LogMaxSize = 0.125\r\n"}, {1e-7, "LogMaxSize = 0.0000001\r\n"}, {3, "LogMaxSize = 3.00\r\n"},
               {0.1 + 0.2, "LogMaxSize = 0.30000000000000004\r\n"}};
  // The size is written with at least two decimals and with as many more as it takes to read the
  // same double back: 0.5 gives 0.50, and 0.1 + 0.2 needs all of 0.30000000000000004. Small values
  // such as 1e-7 are spelled out, since the reader refuses exponents.
  for (const auto& c : cases) {
    test::TempDir dir;
    // A save does not create the file, so an empty one has to exist first. Its stamp is set by
    // hand below because this Configuration was not read from it.
    test::WriteFile(dir / "Init.txt", "");
    Configuration config;
    config.settings = DefaultSettings(dir.path());
    // 2147483647 is the largest value the reader takes, so this also covers the upper edge on the
    // way back.
    config.settings.Period = INT32_MAX;
    config.settings.LogMaxSize = c.size;
    config.initStamp = StampOf(dir / "Init.txt");
    ASSERT_TRUE(SaveSettings(dir.path(), config));
    EXPECT_NE(test::ReadFile(dir / "Init.txt").find(c.written), std::string::npos) << c.size;
    const Configuration back = LoadSettings(dir.path());
    EXPECT_EQ(back.settings, config.settings) << c.size;
  }
}

// A read that does not take everything says what it did not take, and the file is then never
// rewritten, so nothing the administrator wrote is dropped.
TEST(InitFile, AnUncleanReadSaysWhatWasNotTakenAndTheFileIsNotRewritten) {
  const auto clean = Join(Join(Options(kAllOptions), {" ", "[Timetable]", "08:30", " "}), Join({"[Tasks]"}, kLocalBlock));
  // Changes the first line that starts with the prefix and leaves the number of lines as it was.
  // "Type" finds the line of the task block, because "SyncType" does not start with it.
  auto replaced = [&](const std::string& prefix, const std::string& line) {
    auto lines = clean;
    for (auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) {
        l = line;
        break;
      }
    }
    return lines;
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* note;  // empty: the read is clean
    std::size_t tasks;
  } cases[] = {
      {"a file as the program writes it", clean, "", 1},
      {"a value holding a section name", replaced("UpdatePath", "UpdatePath = \"[Timetable]\""), "", 1},
      {"a comment", Join({"; set up by the depot"}, clean), "строка 1: строка не распознана", 1},
      {"an invalid option value", Join(Options({"SyncType = 9"}), clean), "строка 2: недопустимое значение SyncType", 1},
      {"a repeated option", Join(clean, {"SyncType = 1"}), "строка 32: SyncType уже задан выше", 1},
      {"an option the section lacks", replaced("UrgentUpdate", "UrgentUpdate = 5"),
       "раздел [Options] не принят, нет допустимых значений: UrgentUpdate", 1},
      {"an incomplete block", replaced("Mask", "Mask = 2"), "задание не принято, нет ключей: Mask", 0},
      {"a block without Type", replaced("Type", " "), "нет ключей: Type", 0},
      {"a name taken twice", Join(clean, kLocalBlock), "строки 32-39: задание не принято: задание с таким именем", 1},
      {"keys after the last dash", Join(clean, {"Type = 1"}), "после последней строки", 1},
      {"bytes not in the code page", replaced("From", "From = \"/data/\xff.csv\""), "байты не в кодовой странице", 0},
      {"a line beyond the cap", replaced("From", "From = \"" + std::string(70000, 'x') + "\""), "строка длиннее", 0},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string original = Crlf(c.lines);
    test::WriteFile(dir / "Init.txt", original);
    Configuration config = LoadSettings(dir.path());
    EXPECT_EQ(config.tasks.Count(), c.tasks) << c.what;
    const std::string note = c.note;
    // An empty note marks a clean read, which must log nothing. These cases stop here, since the
    // checks below are about a refused save.
    if (note.empty()) {
      EXPECT_TRUE(config.initFile.Clean()) << c.what << ": " << ::testing::PrintToString(config.initFile.notes);
      EXPECT_TRUE(ReportLogLines(config.initFile).empty()) << c.what;
      continue;
    }
    ASSERT_FALSE(config.initFile.Clean()) << c.what;
    const auto lines = ReportLogLines(config.initFile);
    // At least the head line and one note.
    ASSERT_GE(lines.size(), 2u) << c.what;
    EXPECT_NE(lines[0].find("не будет перезаписан, изменения сохраняются только в реестре"), std::string::npos)
        << c.what;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(note) != std::string::npos; }))
        << c.what << ": " << ::testing::PrintToString(lines);
    // "/data/" occurs in the From values of some cases. A note may name the line and the key but
    // must not quote the value, which could as well be a password.
    for (const auto& l : lines) EXPECT_EQ(l.find("/data/"), std::string::npos) << "values stay out of the log";
    // The administrator's text stays as it is, and nothing is written beside it.
    config.settings.Period = 77;
    // The refusal covers the whole file: a changed Period is not written even when the only
    // trouble was in a task block.
    EXPECT_EQ(SaveSettings(dir.path(), config).outcome, InitFileSave::Outcome::NotClean) << c.what;
    EXPECT_EQ(test::ReadFile(dir / "Init.txt"), original) << c.what;
    EXPECT_FALSE(test::Exists(dir / "Init.txt.bak")) << c.what;
  }
}

// What an unclean read did not take comes from the registry, and the head line says which.
TEST(InitFile, AnUncleanReadNamesWhatCameFromTheRegistry) {
  test::TempDir dir;
  test::WriteFile(dir / "Init.txt", Crlf(Join({"; a comment"}, Join({"[Tasks]"}, kLocalBlock))));
  const Configuration config = LoadSettings(dir.path());
  EXPECT_EQ(config.tasks.Count(), 1u);
  EXPECT_NE(ReportLogLines(config.initFile).at(0).find("из реестра взяты: параметры, расписание"), std::string::npos)
      << ReportLogLines(config.initFile).at(0);
}

TEST(InitFile, BytesOutsideTheCodePageNeverComeBackChanged) {
  test::TempDir dir;
  const std::string original =
      Crlf({"[Tasks]", "Type = 0", "Name = \"F\"", "From = \"/a\"", "To = \"ftp://h/a\"", "Login = \"u\"",
            "Password = \"pa\xffss\"", "Port = 21", "Copy = 0", "Passive = 1", "Rewrite = 0", "Compression = 0",
            "Mask = 0", "-"});
  test::WriteFile(dir / "Init.txt", original);
  Configuration config = LoadSettings(dir.path());
  EXPECT_EQ(config.tasks.Count(), 0u) << "a password that does not decode is refused, not turned into '?'";
  // Were the file written now, the list without this task would replace it and the task would be
  // gone.
  EXPECT_FALSE(SaveSettings(dir.path(), config));
  EXPECT_EQ(test::ReadFile(dir / "Init.txt"), original);
}

TEST(InitFile, TheFileIsKeptToItsOwnerFromTheReadAndReplacedWholeKeepingItsMode) {
  test::TempDir dir;
  const std::string path = dir / "Init.txt";
  test::WriteFile(path, Crlf(Options(kAllOptions)));
  ASSERT_EQ(::chmod(path.c_str(), 0744), 0);
  Configuration config = LoadSettings(dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the bits for the file type. 0744 without the rights of group and others is
  // 0700; a fixed 0600 would have taken the owner's execute bit.
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "owner only as soon as it is read, the owner's rights kept";
  // Writing in place would keep the inode. The new file is made while the old one still exists, so
  // the two numbers must differ.
  const ino_t before = st.st_ino;
  ASSERT_TRUE(SaveSettings(dir.path(), config));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_NE(st.st_ino, before) << "the old file is replaced by a rename, never cut and refilled in place";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";
}

TEST(InitFile, AWrittenFileReadsBackTheSameAndReplacesComments) {
  test::TempDir dir;
  test::WriteFile(dir / "Init.txt", "; an administrator's comment\r\n");
  Configuration c;
  c.settings = DefaultSettings(dir.path());
  c.settings.LogFile = 1;
  c.settings.UpdatePath = "ftp://серв/%v.zip";
  c.started = 0;
  c.timetable.Append({8, 30});
  c.timetable.Append({7, 60});
  CTask ftp;
  ftp.Name = "Upload";
  ftp.From = "file:/out/a.csv";
  ftp.To = "ftp://h/in/a.csv";
  ftp.Login = "user";
  ftp.Password = "secret";
  ftp.Passive = 1;
  ftp.Compression = 1;
  c.tasks.Add(ftp);
  CTask local;
  local.Type = TASK_FILE_FILE;
  local.Name = "Копия";
  local.From = "file:/a";
  local.To = "file:/b";
  local.Copy = 1;
  c.tasks.Add(local);
  CTask mail;
  mail.Type = TASK_FILE_EMAIL;
  mail.Name = "Mail";
  mail.From = "file:/m";
  mail.SMTPserver = "smtp";
  mail.Email = "a@b";
  mail.EmailRcpt = "c@d";
  mail.Port = 25;
  c.tasks.Add(mail);
  // Shares all other fields with the upload task, so the name and the update kind are what sets it
  // apart when the tasks are stored.
  CTask update = ftp;
  update.Name = "update_tarnvik";
  update.UpdateKind = UPDATE_NORMAL;
  c.tasks.InsertUpdateTask(update);
  // Stands in for a read: the stamp matches the file with the comment, so the save accepts that
  // file as known and replaces it.
  c.initStamp = StampOf(dir / "Init.txt");

  ASSERT_TRUE(SaveSettings(dir.path(), c));
  const std::string text = test::ReadFile(dir / "Init.txt");
  EXPECT_EQ(text.find("comment"), std::string::npos);
  EXPECT_EQ(text.find("update_tarnvik"), std::string::npos) << "the update task is never stored";
  // The file must end with the dash of the last block, or the mail task would be left open and not
  // be read back.
  EXPECT_EQ(text.rfind("-\r\n"), text.size() - 3);
  // Sections are parted by a line holding one blank, which the reader accepts without a note. The
  // minute 60 is written as it was stored.
  EXPECT_NE(text.find("LogMaxSize = 0.50\r\n \r\n[Timetable]\r\n08:30\r\n07:60\r\n \r\n[Tasks]\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "Init.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "a file with passwords stays with its owner";

  const Configuration back = LoadSettings(dir.path());
  EXPECT_EQ(back.settings, c.settings);
  EXPECT_EQ(back.started, 0);
  EXPECT_EQ(back.timetable, c.timetable);
  // The expected list is built from the three ordinary tasks, in the order they were added and
  // without the update task.
  CTaskList stored;
  stored.Add(ftp);
  stored.Add(local);
  stored.Add(mail);
  EXPECT_EQ(back.tasks, stored);
}

TEST(InitFile, ASaveNeverCreatesTheFile) {
  test::TempDir dir;
  Configuration nothing;
  // This Configuration has no stamp of a file and none is on disk, which gives Absent. A file that
  // was read and then removed gives ChangedOnDisk instead.
  EXPECT_EQ(SaveSettings(dir.path(), nothing).outcome, InitFileSave::Outcome::Absent);
  EXPECT_FALSE(test::Exists(dir / "Init.txt"));
}

}  // namespace
}  // namespace tarnvik

namespace tarnvik {
namespace {

// The same text with one byte changed and the old modification time put back: only the
// content tells it apart.
void ChangeOneByteKeepingTheTime(const std::string& path) {
  // The times must be taken before the write below, which sets a new modification time.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::string text = test::ReadFile(path);
  // "P" becomes "p", so the size stays the same as well and cannot give the change away.
  text[text.find("Period = 10")] = 'p';
  test::WriteFile(path, text);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void TouchOnly(const std::string& path) {
  // The first entry sets the access time to now, the second sets the modification time to 12345
  // seconds after the epoch. The content is untouched, yet a save has to treat the file as
  // changed.
  const struct timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// An operator's edit made after the read is never undone by a save, however it was made.
TEST(InitFile, AFileChangedSinceItWasReadIsNotRewritten) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    bool gone;
  } cases[] = {
      {"a line appended", [](const std::string& p) { test::WriteFile(p, test::ReadFile(p) + "; mine\r\n"); }, false},
      {"one byte, the time put back", ChangeOneByteKeepingTheTime, false},
      {"only the time", TouchOnly, false},
      {"replaced by a rename", [](const std::string& p) {
         test::WriteFile(p + ".x", test::ReadFile(p));
         // ASSERT_EQ returns from the lambda and not from the test, and it compiles because the
         // lambda returns void.
         ASSERT_EQ(std::rename((p + ".x").c_str(), p.c_str()), 0);
       }, false},
      {"removed", [](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); }, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string path = dir / "Init.txt";
    test::WriteFile(path, Crlf(Options(kAllOptions)));
    Configuration config = LoadSettings(dir.path());
    ASSERT_TRUE(config.initFile.Clean()) << c.what;
    c.change(path);
    const bool existed = test::Exists(path);
    // Taken after the change, since it is the changed text that the save must leave alone.
    const std::string theirs = existed ? test::ReadFile(path) : "";
    config.settings.Period = 77;
    const InitFileSave save = SaveSettings(dir.path(), config);
    // The removed file gives this outcome too, because the stamp remembers that there was one.
    EXPECT_EQ(save.outcome, InitFileSave::Outcome::ChangedOnDisk) << c.what;
    EXPECT_NE(SaveLogLine(save).find("только в реестре"), std::string::npos) << c.what;
    EXPECT_EQ(test::Exists(path), !c.gone) << c.what << ": never created";
    if (existed) {
      EXPECT_EQ(test::ReadFile(path), theirs) << c.what;
    }
  }
}

// A save re-arms the stamp: the file it wrote is its own, so the next save may write it again;
// a file that appeared after a read that found none is the operator's.
TEST(InitFile, TheStampFollowsTheProgramsOwnWrites) {
  test::TempDir dir;
  const std::string path = dir / "Init.txt";
  test::WriteFile(path, Crlf(Options(kAllOptions)));
  Configuration config = LoadSettings(dir.path());
  config.settings.Period = 11;
  ASSERT_TRUE(SaveSettings(dir.path(), config));
  config.settings.Period = 12;
  // This passes because the save above put the stamp of its own file into config. With the stamp
  // from LoadSettings the program would take its own write for someone else's and stop saving
  // after the first time.
  ASSERT_TRUE(SaveSettings(dir.path(), config));
  EXPECT_NE(test::ReadFile(path).find("Period = 12\r\n"), std::string::npos);
  ASSERT_TRUE(SaveSettings(dir.path(), config)) << "a save of what the file says already counts as written";

  test::TempDir empty;
  // The stamp records that there was no file. One that appears afterwards does not fit it and is
  // left alone.
  Configuration none = LoadSettings(empty.path());
  test::WriteFile(empty / "Init.txt", "; written by hand after the start\r\n");
  EXPECT_EQ(SaveSettings(empty.path(), none).outcome, InitFileSave::Outcome::ChangedOnDisk);
  EXPECT_EQ(test::ReadFile(empty / "Init.txt"), "; written by hand after the start\r\n");
}

// What is not a plain file of a sane size is not read at all: a FIFO would hang the start,
// and a huge file would cost its size in memory (and, once, as much again beside it).
TEST(InitFile, AFileThatIsNoRegularFileOrTooLargeIsRefusedAndKept) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "не обычный файл"},
      {"a folder", [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); }, "не обычный файл"},
      {"one byte past the cap",
       [](const std::string& p) { test::WriteFile(p, Crlf(Options(kAllOptions)) + std::string(kMaxInitFileBytes, ' ')); },
       "файл больше 1048576 байт"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string path = dir / "Init.txt";
    c.make(path);
    Configuration config = LoadSettings(dir.path());
    ASSERT_FALSE(config.initFile.Clean()) << c.what;
    const auto lines = ReportLogLines(config.initFile);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_NE(lines[0].find(std::string("Init.txt не прочитан: ") + c.why), std::string::npos) << lines[0];
    // All three sections are named, as nothing at all was taken from the file.
    EXPECT_NE(lines[0].find("из реестра взяты: параметры, расписание, задания"), std::string::npos) << lines[0];
    EXPECT_EQ(SaveSettings(dir.path(), config).outcome, InitFileSave::Outcome::NotClean) << c.what;
    EXPECT_FALSE(test::Exists(path + ".bak")) << c.what;
  }
  test::TempDir dir;
  // The options take 309 bytes, so 400 less than the cap leaves room for them: 1048576 - 400 + 309
  // = 1048485 bytes, 91 below the limit. If the options grow past 400 bytes, this case lands above
  // the cap and fails.
  test::WriteFile(dir / "Init.txt", Crlf(Options(kAllOptions)) + std::string(kMaxInitFileBytes - 400, ' '));
  EXPECT_EQ(LoadSettings(dir.path()).settings.Period, 10) << "a file within the cap is read";
}

}  // namespace
}  // namespace tarnvik
