/*
 * Runs the whole agent as a separate process against a mocked NetworkManager on a private bus and
 * judges it by its exit status, its output, the files it moved and the calls the mock counted. The
 * fixture prepares a home with one task that moves out.csv to in.csv, so where the file ends up
 * tells whether the tasks ran. Entries are added to the mock before the agent starts, and before
 * the mock is frozen.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "support/agent_home.h"
#include "support/nm_bus.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// The agent as an operator runs it on a terminal whose link is a NetworkManager connection:
// it finds NetworkManager on the (private) system bus by itself, dials before the run and
// hangs up after it.
std::string DialingInit(const std::string& home) {
  std::string options = test::InitOptions(0);
  // The lengths 15 and 18 are those of the texts searched for and must change with them. If an
  // option is not found, replace throws, so a changed template cannot quietly leave the dialing
  // off.
  options.replace(options.find("MakeConnect = 0"), 15, "MakeConnect = 1");
  options.replace(options.find("MakeDisconnect = 0"), 18, "MakeDisconnect = 1");
  return options + "[Tasks]\r\nType = 1\r\nName = \"Move\"\r\nFrom = \"out.csv\"\r\nTo = \"" + home +
         "in.csv\"\r\nRewrite = 0\r\nCopy = 0\r\nMask = 0\r\n-\r\n";
}

class NmAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus.ok()) GTEST_SKIP() << "no private bus with the NetworkManager mock: " << bus.why();
    test::WriteFile(home / "out.csv", "payload");
    test::WriteFile(home / "Init.txt", DialingInit(home.path()));
  }
  // Runs the agent to its end, so a case can look at files and call counts straight after it.
  test::RunResult Run() {
    // No forced service: the agent finds NetworkManager answering on its system bus.
    return test::RunAgent(home, config,
                          {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}, {"TARNVIK_DIAL_SERVICE", ""},
                           {"TARNVIK_COM1", config / "no-modem"}});
  }
  test::NmMockBus bus;
  test::TempDir home, config;
};

TEST_F(NmAgent, ARunDialsTheGsmConnectionAndHangsUpAfterIt) {
  ASSERT_TRUE(bus.AddDialup("GSM", "gsm", "connect 50"));
  const auto r = Run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::ReadFile(home / "in.csv"), "payload");
  for (const char* line : {"Соединения устанавливает NetworkManager", "Открытие порта", "Соединение установлено",
                           "Установка соединения успешно завершена", "Move: Задание успешно выполнено",
                           "Соединение \"GSM\" разорвано", "Разрыв соединений завершен"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // One activation and one deactivation: the agent dialled once and hung up that same connection.
  EXPECT_EQ(bus.CallCount("ActivateConnection"), 1);
  EXPECT_EQ(bus.CallCount("DeactivateConnection"), 1);
}

TEST_F(NmAgent, AFailedDialNamesTheEntryAndItsCauseAndRunsNothing) {
  // Reason 7 of the mock comes out as dial error 691, the authentication failure, and that cause
  // must stand in the output beside the name of the entry.
  ASSERT_TRUE(bus.AddDialup("GSM", "gsm", "fail 7 40"));
  const auto r = Run();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The file is still in its old place, so the task was not run without a link.
  EXPECT_TRUE(test::Exists(home / "out.csv"));
  EXPECT_NE(r.out.find("При установлении соединения произошла ошибка 691"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Соединение \"GSM\": неверное имя пользователя или пароль"), std::string::npos) << r.out;
  EXPECT_EQ(bus.CallCount("Enable"), 1) << "the modem was powered up through ModemManager";
}

TEST_F(NmAgent, ANetworkManagerThatAnswersNothingHoldsUpNeitherTheDialNorTheExit) {
  ASSERT_TRUE(bus.AddDialup("GSM", "gsm", "connect 50"));
  // Frozen only after the entry is added, as a mock that answers nothing could not take it.
  ASSERT_TRUE(bus.Freeze());
  test::BackgroundProcess agent;
  const std::string out = config / "stdout.txt";
  ASSERT_TRUE(agent.Start({TARNVIK_BINARY, "--headless", "--home", home.path()}, out,
                          test::AgentEnvironment(config, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()},
                                                          {"TARNVIK_DIAL_SERVICE", "NetworkManager"},
                                                          {"TARNVIK_COM1", config / "no-modem"}})));
  const auto output = [&] { return test::Exists(out) ? test::ReadFile(out) : std::string(); };
  const auto waitFor = [&](const std::string& text, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The loop also ends when the agent exits, so an early crash fails at once instead of after
    // the limit. The output is read once more afterwards to catch text written just before the
    // exit.
    while (output().find(text) == std::string::npos && std::chrono::steady_clock::now() < end && agent.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return output().find(text) != std::string::npos;
  };
  ASSERT_TRUE(waitFor("Установка соединения начата", 10000)) << output();
  // Stopped while the dial waits on the bus: one time-out of it, not one per call, and the exit.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent.Signal(SIGTERM));
  EXPECT_EQ(agent.WaitForExit(15000), 0) << output();
  // The 15 s above only keep the test from hanging; this is the real limit, and several time-outs
  // in a row would break it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << output();
  EXPECT_NE(output().find("NetworkManager не ответил: истекло время ожидания"), std::string::npos) << output();
  EXPECT_TRUE(test::Exists(home / "out.csv")) << "nothing ran without the link";
}

}  // namespace
}  // namespace tarnvik
