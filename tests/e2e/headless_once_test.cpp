/*
 * Runs the agent in its one-shot mode on temporary folders and judges it from outside, by exit
 * status, output and the files left on disk. A test usually writes its sources and an Init.txt
 * first, since the run reads its tasks from there, then starts the agent and compares what it
 * finds. Home and config folders are new for each test, so no registry, log or saved Init.txt
 * carries over from one to another. Status 0 covers success and nothing to send, 1 a failed task,
 * 2 a start that was refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/agent_home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// Builds one task block with CRLF ends, closed by the "-" line, so blocks can be joined one after
// another. Copy 0 moves the file and 1 keeps the source. Mask is fixed at 0; a test that needs a
// mask edits the returned text.
std::string LocalTask(const std::string& name, const std::string& from, const std::string& to, int copy) {
  return "Type = 1\r\nName = \"" + name + "\"\r\nFrom = \"" + from + "\"\r\nTo = \"" + to +
         "\"\r\nRewrite = 0\r\nCopy = " + std::to_string(copy) + "\r\nMask = 0\r\n-\r\n";
}

// Splits at "\n" and drops it. A newline at the very end adds no empty element, so "a\nb\n" gives
// two lines and the size can be compared with the number of lines logged.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(HeadlessOnce, RunsLocalTasksLogsEveryLineAndKeepsAnInitTxtItDidNotTakeWhole) {
  test::TempDir home, config;
  test::WriteFile(home / "out.csv", "payload");
  test::WriteFile(home / "keep.txt", "kept");
  // Move has a relative source and an absolute target, Copy the reverse, so both forms must
  // resolve against the program folder. The closing comment line is what keeps the file from being
  // rewritten.
  const std::string original = test::InitOptions(1) + " \r\n[Timetable]\r\n \r\n[Tasks]\r\n" +
                               LocalTask("Move", "out.csv", home.path() + "in.csv", 0) +
                               LocalTask("Copy", home.path() + "keep.txt", "copy.txt", 1) + "; comment\r\n";
  test::WriteFile(home / "Init.txt", original);
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::ReadFile(home / "in.csv"), "payload");
  EXPECT_FALSE(test::Exists(home / "out.csv"));
  EXPECT_EQ(test::ReadFile(home / "copy.txt"), "kept");
  EXPECT_EQ(test::ReadFile(home / "keep.txt"), "kept");

  const auto lines = Lines(r.out);
  // The comment is not taken: two lines say so, the first that the file stays as it is.
  ASSERT_EQ(lines.size(), 6u) << r.out;
  // Every line has to match, so a message that reached the output without its time and date would
  // fail here.
  const std::regex stamp(R"(^\d\d:\d\d:\d\d/\d\d\.\d\d\.\d{4} : .*)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, stamp)) << l;
  // Two lines about the comment come first, then a start and an end for each task: index 2 is the
  // start of Move and 5 the end of Copy.
  EXPECT_NE(lines[0].find("не будет перезаписан"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(" : Move: Начата обработка задания"), std::string::npos);
  EXPECT_NE(lines[5].find(" : Copy: Задание успешно выполнено"), std::string::npos);

  // The log file ends its lines with CRLF and standard output with a bare newline, so the split
  // lines are joined again before the exact comparison.
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";
  EXPECT_EQ(test::ReadFile(home / "journal.txt"), crlf) << "the log file holds the same lines";
  EXPECT_EQ(test::ReadFile(home / "Init.txt"), original) << "the administrator's text stays";
  EXPECT_FALSE(test::Exists(home / "Init.txt.bak"));
}

// With nothing in Init.txt left untaken, the run saves it in its own form: the source given as
// keep.txt comes back with the prefix "file:".
TEST(HeadlessOnce, ACleanInitTxtIsSavedAsTheProgramWritesIt) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + LocalTask("Copy", "keep.txt", "copy.txt", 1));
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(test::ReadFile(home / "Init.txt").find("From = \"file:keep.txt\""), std::string::npos);
}

// A damaged hive found at the start is said in the log file too, also in the one-shot mode.
TEST(HeadlessOnce, ADamagedHiveReachesTheLogFile) {
  test::TempDir home, config;
  std::filesystem::create_directories(config / "tarnvik/registry");
  test::WriteFile(config / "tarnvik/registry/HKCU.reg", "not a hive\n");
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n");
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string journal = test::ReadFile(home / "journal.txt");
  EXPECT_NE(journal.find("Файл реестра " + config.path() + "tarnvik/registry/HKCU.reg повреждён (строка 1) и сохранён как"),
            std::string::npos)
      << journal;
  // The damaged bytes are kept whole under the .bad name, so what the hive held can still be
  // looked at.
  EXPECT_EQ(test::ReadFile(config / "tarnvik/registry/HKCU.reg.bad"), "not a hive\n");
}

// The message quotes the path as the task gives it, still relative. With the option at 0 no log
// file may appear under the name TarnvikLog.txt either.
TEST(HeadlessOnce, AFailedTaskGivesExitStatusOneAndItsReason) {
  test::TempDir home, config;
  test::WriteFile(home / "Init.txt",
                  test::InitOptions(0) + "[Tasks]\r\n" + LocalTask("Missing", "no-such-folder/nothing.csv", "x.csv", 0));
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Не получилось открыть файл no-such-folder/nothing.csv"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Missing: Задание выполнено с ошибками"), std::string::npos) << r.out;
  EXPECT_FALSE(test::Exists(home / "TarnvikLog.txt"));
}

// An outbox polled every period is usually empty: a source that is simply not there is
// nothing to send, and the one-shot run still succeeds; one that cannot be reached fails.
TEST(HeadlessOnce, NothingToSendIsToldApartFromAFailure) {
  // The folder outbox exists in all four cases and holds only other.txt, so the first two rows
  // reach a folder without a match, while the last two name a folder that was never made.
  const struct {
    const char* what;
    const char* from;
    int mask;
    int status;
  } cases[] = {
      {"no file of that name", "outbox/today.csv", 0, 0},
      {"no match of the mask", "outbox/*.csv", 1, 0},
      {"the folder is missing", "gone/today.csv", 0, 1},
      {"the mask's folder is missing", "gone/*.csv", 1, 1},
  };
  for (const auto& c : cases) {
    test::TempDir home, config;
    std::filesystem::create_directories(home / "outbox");
    test::WriteFile(home / "outbox/other.txt", "not this one");
    std::string task = LocalTask("Send", c.from, home / "in.csv", 0);
    // The 8 is the length of "Mask = 0", so the whole setting is replaced and the line end after
    // it stays.
    task.replace(task.find("Mask = 0"), 8, "Mask = " + std::to_string(c.mask));
    test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + task);
    const auto r = test::RunAgent(home, config);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    // The log keeps the system's own texts either way.
    EXPECT_NE(r.out.find("Send: Задание выполнено с ошибками"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(test::ReadFile(home / "outbox/other.txt"), "not this one");
  }
}

// The name goes in as CP1251 bytes and must come out in two encodings: UTF-8 on standard output,
// the same CP1251 bytes in the log file and in the saved Init.txt.
TEST(HeadlessOnce, InitTxtAndTheLogFileUseTheAnsiCodePage) {
  test::TempDir home, config;
  test::WriteFile(home / "a.txt", "x");
  // "Задача" in CP1251.
  const std::string name = "\xc7\xe0\xe4\xe0\xf7\xe0";
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n" + LocalTask(name, "a.txt", "b.txt", 0));
  const auto r = test::RunAgent(home, config, {{"TARNVIK_CODEPAGE", "CP1251"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Задача: Задание успешно выполнено"), std::string::npos) << r.out;
  const std::string journal = test::ReadFile(home / "journal.txt");
  EXPECT_NE(journal.find(name + ": "), std::string::npos);
  EXPECT_EQ(journal.find("Задача"), std::string::npos) << "the file holds CP1251 bytes, not UTF-8";
  EXPECT_NE(test::ReadFile(home / "Init.txt").find("Name = \"" + name + "\""), std::string::npos);
}

// An unknown option and a home folder that does not exist both give status 2, apart from the 1 of
// a failed task.
TEST(HeadlessOnce, CommandLineCases) {
  test::TempDir home, config;
  EXPECT_EQ(test::RunProcess({TARNVIK_BINARY, "--TestMe"}, {}, 10000).status, 0);
  const auto missing = test::RunProcess({TARNVIK_BINARY, "--headless", "--once", "--home", home / "none"}, {}, 10000);
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos);
  EXPECT_EQ(test::RunProcess({TARNVIK_BINARY, "--bogus"}, {}, 10000).status, 2);
  // No Init.txt: nothing to run, and a save creates none.
  const auto empty = test::RunAgent(home, config);
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(empty.out.empty());
  EXPECT_FALSE(test::Exists(home / "Init.txt"));
}

}  // namespace
}  // namespace tarnvik
