#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/agent_home.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

std::string LocalTask(const std::string& name, const std::string& from, const std::string& to) {
  return "Type = 1\r\nName = \"" + name + "\"\r\nFrom = \"" + from + "\"\r\nTo = \"" + to +
         "\"\r\nRewrite = 1\r\nCopy = 1\r\nMask = 0\r\n-\r\n";
}

std::string With(std::string options, const std::string& key, int value) {
  const std::string from = key + " = ";
  const auto at = options.find(from);
  const auto end = options.find("\r\n", at);
  return options.replace(at, end - at, from + std::to_string(value));
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The agent running continuously, its standard output in a file the test watches.
class Agent {
 public:
  Agent(const test::TempDir& home, const test::TempDir& config, const std::string& phonebook = {})
      : out_(config / "stdout.txt") {
    std::map<std::string, std::string> env = {{"TARNVIK_PHONEBOOK", config / "phonebook.txt"},
                                              {"TARNVIK_COM1", config / "no-modem"}};
    if (!phonebook.empty()) test::WriteFile(config / "phonebook.txt", phonebook);
    process_.Start({TARNVIK_BINARY, "--headless", "--home", home.path()}, out_, test::AgentEnvironment(config, env));
  }
  std::string Output() const { return test::Exists(out_) ? test::ReadFile(out_) : std::string(); }
  // Waits (bounded) until the output holds `what` at least `times` times.
  bool WaitFor(const std::string& what, std::size_t times = 1, int limitMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      if (Count(Output(), what) >= times) return true;
      if (!process_.Running()) return Count(Output(), what) >= times;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  test::BackgroundProcess& process() { return process_; }

 private:
  std::string out_;
  test::BackgroundProcess process_;
};

TEST(HeadlessService, RunsAtOnceAnswersTheSignalsAndExitsCleanly) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n" + LocalTask("Copy", "keep.txt", "copy.txt"));
  Agent agent(home, config);
  ASSERT_TRUE(agent.WaitFor("Copy: Задание успешно выполнено")) << agent.Output();
  EXPECT_EQ(test::ReadFile(home / "copy.txt"), "kept");

  // Start is not taken while the first run is still ending (its last report may come after
  // the task's line), so the signal is given again until the second run has begun.
  bool again = false;
  for (int i = 0; i < 20 && !again; ++i) {
    ASSERT_TRUE(agent.process().Signal(SIGUSR1));
    again = agent.WaitFor("Copy: Начата обработка задания", 2, 500);
  }
  ASSERT_TRUE(again) << agent.Output();
  ASSERT_TRUE(agent.WaitFor("Copy: Задание успешно выполнено", 2)) << agent.Output();
  ASSERT_TRUE(agent.process().Signal(SIGHUP));
  ASSERT_TRUE(agent.process().Signal(SIGUSR2));
  ASSERT_TRUE(agent.WaitFor(": Приостановлен\n")) << agent.Output();

  // The operator edits Init.txt while the agent runs: the exit sequence must not undo it.
  const std::string edited = test::ReadFile(home / "Init.txt") + "; an operator's comment\r\n";
  test::WriteFile(home / "Init.txt", edited);
  ASSERT_TRUE(agent.process().Signal(SIGTERM));
  EXPECT_EQ(agent.process().WaitForExit(10000), 0) << agent.Output();

  const std::string out = agent.Output();
  const std::regex captionLine(R"((^|\n)Tarnvik \d+\.\d+\.\d+\.\d+: Синхронизация\n)");
  EXPECT_TRUE(std::regex_search(out, captionLine)) << out;
  const std::regex pausedLine(R"(\nTarnvik \d+\.\d+\.\d+\.\d+: Приостановлен\n)");
  EXPECT_TRUE(std::regex_search(out, pausedLine)) << out;
  EXPECT_EQ(test::ReadFile(home / "Init.txt"), edited) << "a file changed since the read is left as it is";
  EXPECT_NE(test::ReadFile(config / "tarnvik/registry/HKCU.reg").find("\"Started\"=dword:00000000"), std::string::npos)
      << "Stop is remembered, in the registry only";
  const std::string journal = test::ReadFile(home / "journal.txt");
  EXPECT_NE(journal.find("Init.txt изменён после чтения и не перезаписан; изменения сохранены только в реестре"),
            std::string::npos)
      << journal;
  EXPECT_EQ(Count(journal, "Copy: Начата обработка задания"), 2u);
  EXPECT_EQ(journal.find("Tarnvik "), std::string::npos) << "captions stay out of the log file";
}

TEST(HeadlessService, DialsBeforeTheRunAndHangsUpAfterIt) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  std::string options = With(With(test::InitOptions(0), "MakeConnect", 1), "MakeDisconnect", 1);
  test::WriteFile(home / "Init.txt", options + "[Tasks]\r\n" + LocalTask("Copy", "keep.txt", "copy.txt"));
  Agent agent(home, config, "`Hidden = up\nGSM = connect 100\n");
  ASSERT_TRUE(agent.WaitFor("Разрыв соединений завершен")) << agent.Output();
  ASSERT_TRUE(agent.process().Signal(SIGINT));
  EXPECT_EQ(agent.process().WaitForExit(10000), 0);
  const std::string out = agent.Output();
  const auto connected = out.find("Установка соединения успешно завершена");
  const auto run = out.find("Copy: Начата обработка задания");
  const auto gone = out.find("Соединение \"GSM\" разорвано");
  const auto done = out.find("Разрыв соединений завершен");
  ASSERT_NE(connected, std::string::npos) << out;
  ASSERT_NE(run, std::string::npos) << out;
  EXPECT_LT(connected, run);
  EXPECT_LT(run, gone);
  EXPECT_LT(gone, done);
  EXPECT_EQ(out.find("Hidden"), std::string::npos) << "a grave-accent connection is left alone";
}

TEST(HeadlessService, TwoTermsDuringADialThatNeverAnswersEndItWithTheSave) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  test::WriteFile(home / "Init.txt", With(test::InitOptions(0), "MakeConnect", 1) + "[Tasks]\r\n" +
                                         LocalTask("Copy", "keep.txt", "copy.txt"));
  Agent agent(home, config, "Dead = silent\n");
  ASSERT_TRUE(agent.WaitFor("Открытие порта")) << agent.Output();
  // Rewritten as the program writes it, where the save can be seen.
  const std::string before = test::ReadFile(home / "Init.txt");
  ASSERT_TRUE(agent.process().Signal(SIGTERM));
  ASSERT_TRUE(agent.process().Signal(SIGTERM));
  // The dial is abandoned; the exit's grace for workers bounds the end.
  EXPECT_EQ(agent.process().WaitForExit(10000), 0) << agent.Output();
  const std::string saved = test::ReadFile(home / "Init.txt");
  EXPECT_NE(saved, before) << "the exit sequence saved";
  EXPECT_NE(saved.find("From = \"file:keep.txt\""), std::string::npos) << "rewritten whole: " << saved;
  EXPECT_FALSE(test::Exists(home / "copy.txt"));
}

TEST(HeadlessService, AOneShotRunWhoseDialFailsExitsWithOne) {
  test::TempDir home, config;
  test::WriteFile(home / "keep.txt", "kept");
  test::WriteFile(home / "Init.txt", With(test::InitOptions(0), "MakeConnect", 1) + "[Tasks]\r\n" +
                                         LocalTask("Copy", "keep.txt", "copy.txt"));
  test::WriteFile(config / "phonebook.txt", "Bad = fail 678 20\n");
  const auto r = test::RunAgent(home, config,
                                {{"TARNVIK_PHONEBOOK", config / "phonebook.txt"}, {"TARNVIK_COM1", config / "none"}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("При установлении соединения произошла ошибка 678"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Установка соединения завершена: ошибка"), std::string::npos) << r.out;
  EXPECT_FALSE(test::Exists(home / "copy.txt"));
}

}  // namespace
}  // namespace tarnvik
