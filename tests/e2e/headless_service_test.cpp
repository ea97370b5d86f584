#include <signal.h>

#include <gtest/gtest.h>

#include "app/update_manifest.h"
#include "platform/named_mutex.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>

#include "support/agent_home.h"
#include "support/fake_ftp_server.h"
#include "support/ftp_server.h"
#include "support/ftp_task.h"
#include "support/process.h"
#include "support/running_agent.h"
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

using Agent = test::RunningAgent;
using test::Count;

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

// A second agent on the program folder or on the registry of a running one would run every
// task twice: it refuses with status 2 and says which it shares; once the first has ended,
// the same start goes ahead.
TEST(HeadlessService, ASecondAgentOnTheSameFolderOrRegistryRefusesToStart) {
  test::TempDir home, config, otherHome, otherConfig;
  test::WriteFile(home / "keep.txt", "kept");
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n" + LocalTask("Copy", "keep.txt", "copy.txt"));
  test::WriteFile(otherHome / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n");
  Agent agent(home, config);
  ASSERT_TRUE(agent.WaitFor("Copy: Задание успешно выполнено")) << agent.Output();
  const struct {
    const test::TempDir& home;
    const test::TempDir& config;
    const char* shared;
  } cases[] = {{home, otherConfig, "program folder"}, {otherHome, config, "registry"}};
  for (const auto& c : cases) {
    const auto r = test::RunAgent(c.home, c.config);
    EXPECT_EQ(r.status, 2) << c.shared << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("another agent is running on the ") + c.shared), std::string::npos) << r.err;
  }
  EXPECT_EQ(Count(test::ReadFile(home / "journal.txt"), "Copy: Начата обработка задания"), 1u)
      << "the refused agents ran nothing";
  ASSERT_TRUE(agent.process().Signal(SIGTERM));
  ASSERT_EQ(agent.process().WaitForExit(10000), 0) << agent.Output();
  const auto r = test::RunAgent(home, config);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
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

long SizeOf(const std::string& path) { return test::Exists(path) ? static_cast<long>(test::ReadFile(path).size()) : -1; }

// A download the server feeds at a set rate, so the run is surely under way when its part
// file has grown. The first burst fills the socket buffers (some 256 KiB on loopback), which
// the server then makes up for by a pause: at the fast rate it lasts some 60 ms, so a stop
// ends the transfer well within the exit's grace even on a loaded machine.
struct PacedDownload {
  PacedDownload(const test::TempDir& home, bool fast, int copy = 0)
      : server({.bytesPerSecond = fast ? 4 * 1024 * 1024 : 128 * 1024}),
        data(test::PatternBytes(fast ? 16 * 1024 * 1024 : 512 * 1024, 5)) {
    test::WriteFile(server.root() + "f.bin", data);
    test::FtpTaskText t{.name = "Down", .from = "ftp://127.0.0.1/f.bin", .to = home / "f.bin", .port = server.port()};
    t.copy = copy;
    task = test::FtpTaskLines(t);
    part = home / "f.bin.tarnvik";
  }
  bool Begun() const {
    return test::WaitUntil([&] { return SizeOf(part) > 0; }, 20000);
  }
  test::PyFtpServer server;
  std::string data, task, part;
};

// The one-shot run is not scheduled: Start, Stop and a reload mean nothing to it, and a reader
// of standard output that went away does not end it; it runs to its end.
TEST(HeadlessSignals, TheOneShotRunIgnoresStartStopHangUpAndABrokenPipe) {
  test::TempDir home, config;
  PacedDownload down(home, false, 1);
  ASSERT_TRUE(down.server.ok());
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + down.task);
  Agent agent(home, config, {}, {"--once"});
  ASSERT_TRUE(down.Begun()) << agent.Output();
  for (int i = 0; i < 50; ++i) {
    for (int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGPIPE}) ASSERT_TRUE(agent.process().Signal(s));
  }
  EXPECT_EQ(agent.process().WaitForExit(60000), 0) << agent.Output();
  EXPECT_EQ(test::ReadFile(home / "f.bin"), down.data);
  EXPECT_EQ(Count(agent.Output(), "Down: Задание успешно выполнено"), 1u) << agent.Output();
}

// SIGTERM during a run ends it as Stop does: the worker's reports are still taken while the
// exit waits for it, so it stops at once, reports the task as stopped (on standard output and
// in the log file, which closes last) and leaves the server's file as it was. A
// flood of them is one exit.
TEST(HeadlessSignals, TermDuringTheOneShotRunStopsItThroughTheExitSequence) {
  test::TempDir home, config;
  PacedDownload down(home, true, 1);
  ASSERT_TRUE(down.server.ok());
  test::WriteFile(home / "Init.txt", test::InitOptions(1) + "[Tasks]\r\n" + down.task);
  Agent agent(home, config, {}, {"--once"});
  ASSERT_TRUE(down.Begun()) << agent.Output();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(agent.process().Signal(i % 2 == 0 ? SIGTERM : SIGINT));
  EXPECT_EQ(agent.process().WaitForExit(10000), 3) << agent.Output();
  const std::string out = agent.Output();
  EXPECT_EQ(Count(out, "Down: Выполнение задания прервано"), 1u) << out;
  EXPECT_EQ(Count(test::ReadFile(home / "journal.txt"), "Down: Выполнение задания прервано"), 1u);
  EXPECT_EQ(test::NamesIn(down.server.root()), std::vector<std::string>{"f.bin"});
  EXPECT_LT(SizeOf(home / "f.bin.tarnvik"), static_cast<long>(down.data.size())) << "stopped, not finished";
}

TEST(HeadlessSignals, TermDuringAServiceRunStopsItAndKeepsTheScheduleStarted) {
  test::TempDir home, config;
  PacedDownload down(home, true, 1);
  ASSERT_TRUE(down.server.ok());
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + down.task);
  Agent agent(home, config);
  ASSERT_TRUE(down.Begun()) << agent.Output();
  ASSERT_TRUE(agent.process().Signal(SIGTERM));
  EXPECT_EQ(agent.process().WaitForExit(10000), 0) << agent.Output();
  EXPECT_EQ(Count(agent.Output(), "Down: Выполнение задания прервано"), 1u) << agent.Output();
  EXPECT_EQ(test::NamesIn(down.server.root()), std::vector<std::string>{"f.bin"});
  EXPECT_NE(test::ReadFile(home / "Init.txt").find("Started = 1"), std::string::npos) << "an exit is no Stop";
}

// SIGHUP reads Init.txt again, but a run in progress finishes first with what it began with.
TEST(HeadlessSignals, HangUpReloadsTheSettingsOnceTheRunHasEnded) {
  test::TempDir home, config;
  PacedDownload down(home, false, 1);
  ASSERT_TRUE(down.server.ok());
  test::WriteFile(home / "keep.txt", "kept");
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + down.task);
  Agent agent(home, config);
  ASSERT_TRUE(down.Begun()) << agent.Output();
  test::WriteFile(home / "Init.txt", test::InitOptions(0) + "[Tasks]\r\n" + LocalTask("Second", "keep.txt", "copy.txt"));
  ASSERT_TRUE(agent.process().Signal(SIGHUP));
  ASSERT_TRUE(agent.process().Signal(SIGHUP));
  const std::string reloaded = "Настройки перечитаны из Init.txt и реестра";
  ASSERT_TRUE(agent.WaitFor(reloaded)) << agent.Output();
  std::string out = agent.Output();
  const auto done = out.find("Down: Задание успешно выполнено");
  ASSERT_NE(done, std::string::npos) << out;
  EXPECT_LT(done, out.find(reloaded)) << "the run finished before the reload";
  EXPECT_EQ(test::ReadFile(home / "f.bin"), down.data);

  bool again = false;
  for (int i = 0; i < 20 && !again; ++i) {
    ASSERT_TRUE(agent.process().Signal(SIGUSR1));
    again = agent.WaitFor("Second: Задание успешно выполнено", 1, 500);
  }
  ASSERT_TRUE(again) << agent.Output();
  ASSERT_TRUE(agent.process().Signal(SIGTERM));
  EXPECT_EQ(agent.process().WaitForExit(10000), 0) << agent.Output();
  out = agent.Output();
  EXPECT_EQ(Count(out, reloaded), 1u) << "two signals while one reload waits are one reload";
  EXPECT_EQ(Count(out, "Down: Начата обработка задания"), 1u) << out;
  EXPECT_EQ(test::ReadFile(home / "copy.txt"), "kept");
}

// True once pid holds the file open: the start-up has reached the wait for its lock.
bool HoldsOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
  }
  return false;
}

// The signals are taken from the first moment: a stop while the start-up still waits (here
// for the instance it takes over from) ends the agent at once.
TEST(HeadlessSignals, TermWhileTheStartUpWaitsEndsTheAgent) {
  // Under user-mode emulation the signal that comes this early ends the emulator itself.
  if (std::string(TARNVIK_EMULATOR).size() > 0) GTEST_SKIP() << "needs the target's own kernel for early signals";
  test::TempDir home, config;
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") != nullptr ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::setenv("XDG_RUNTIME_DIR", config.path().c_str(), 1);
  NamedMutex handOver;
  bool existed = true;
  ASSERT_TRUE(handOver.Create(kHandOverMutexName, true, existed));
  for (const bool once : {false, true}) {
    std::vector<std::string> args = {"--Restart"};
    if (once) args.push_back("--once");
    Agent agent(home, config, {}, args, {{"XDG_RUNTIME_DIR", config.path()}});
    const std::string lock = NamedMutex::PathOf(kHandOverMutexName);
    ASSERT_TRUE(test::WaitUntil([&] { return HoldsOpen(agent.process().pid(), lock); }, 20000)) << lock;
    ASSERT_TRUE(agent.process().Signal(SIGTERM));
    EXPECT_EQ(agent.process().WaitForExit(10000), once ? 1 : 0) << once;
  }
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

}  // namespace
}  // namespace tarnvik
