/*
 * Tests the dialer over NetworkManager and ModemManager alone: which connections count as entries,
 * how the states and failure reasons of the bus become dial states and errors, and who may hang up
 * what. Start or Restart builds the service and the dialer over a mock, progress collects the
 * notifications that reach the dialer, and main collects its messages. Tables that need clean call
 * counts make a new mock for each case and drop the dialer before that mock goes. The last tests
 * cover the choice of the service and the reason tables.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>

#include "link/connections.h"
#include "support/dial_to_end.h"
#include "platform/nm_ras.h"
#include "platform/registry.h"
#include "run/reports.h"
#include "support/nm_bus.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// One notification as onDialProgress delivers it; error is 0 while the dial goes well.
struct Progress {
  std::int64_t state, error;
  std::string detail;
};

// The dialer over NetworkManager and ModemManager, mocked on a private bus.
class NmDialer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus.ok()) GTEST_SKIP() << "no private bus with the NetworkManager mock: " << bus.why();
  }
  void Start(int callTimeoutMs = kBusCallTimeoutMs) { Restart(bus, callTimeoutMs); }
  // The dialer afresh over that bus, for a case of a table with a mock of its own.
  void Restart(test::NmMockBus& over, int callTimeoutMs = kBusCallTimeoutMs) {
    main.clear();
    progress.clear();
    connections.reset();
    ras = MakeNetworkManagerRas(over.address(), callTimeoutMs);
    connections = std::make_unique<CConnections>(main.loop(), main.window(), ras, registry);
    connections->limits.dialWaitMs = 5000;
    connections->onDialProgress = [this](std::int64_t s, std::int64_t e, const std::string& d) {
      progress.push_back({s, e, d});
    };
  }
  int DialToEnd(int attempts, int expectedStart = 1) {
    return test::DialToEnd(*connections, main, attempts, expectedStart);
  }
  // Asks the service itself and not the dialer, so it shows what is up on the bus, including
  // connections this program did not make.
  std::vector<std::string> Up() {
    RasConnRecord records[8];
    std::size_t bytes = sizeof records, count = 0;
    EXPECT_EQ(ras->EnumConnections(records, bytes, count), RAS_OK);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.emplace_back(records[i].name);
    return names;
  }

  test::NmMockBus bus;
  test::TempDir dir;
  Registry registry{dir / "registry/"};
  test::RecordingTarget main;
  std::shared_ptr<RasService> ras;
  std::unique_ptr<CConnections> connections;
  std::vector<Progress> progress;
};

TEST_F(NmDialer, TheDialUpKindsAreThePhonebookAndADialShowsTheProgressOfTheLink) {
  ASSERT_TRUE(bus.AddDialup("GSM", "gsm", "connect 80"));
  ASSERT_TRUE(bus.AddDialup("CDMA", "cdma", "connect 10"));
  ASSERT_TRUE(bus.AddDialup("DSL", "pppoe", "connect 10"));
  ASSERT_TRUE(bus.AddDialup("Phone", "bluetooth", "connect 10"));
  ASSERT_TRUE(bus.AddDialup("Office LAN", "802-3-ethernet", "connect 10"));
  ASSERT_TRUE(bus.AddDialup("A name longer than twenty", "gsm", "connect 10"));
  // Names the entry to dial first, so the states below come from GSM and its 80 ms connect.
  ASSERT_TRUE(registry.SetValue(HiveId::LocalMachine, "Comm\\Autoras", "RasEntry", RegValue::String("GSM")));
  Start();
  EXPECT_EQ(DialToEnd(1), 1);
  // The ethernet connection is no dial-up kind, and the last name has 25 characters, more than the
  // 20 an entry name can hold. Both are left out of the list and the others keep their order.
  EXPECT_EQ(connections->EntryList(), (std::vector<std::string>{"GSM", "CDMA", "DSL", "Phone"}));
  std::vector<std::int64_t> states;
  for (const auto& p : progress) {
    EXPECT_EQ(p.error, 0);
    states.push_back(p.state);
  }
  // Compared as a whole list, so a state that is skipped, repeated or out of order fails the test.
  EXPECT_EQ(states, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 14, RASCS_Connected}));
  EXPECT_EQ(bus.CallCount("ActivateConnection"), 1);
  EXPECT_EQ(Up(), std::vector<std::string>{"GSM"});
}

TEST_F(NmDialer, AFailureNamesTheEntryAndMapsNetworkManagersReasonToTheDialError) {
  struct Case {
    const char* script;
    std::int64_t error;
    const char* text;
  } cases[] = {
      {"fail 25 40", ERROR_NO_CARRIER, "нет несущей"},
      {"fail 23 40", ERROR_LINE_BUSY, "линия занята"},
      {"fail 7 40", ERROR_AUTHENTICATION_FAILURE, "неверное имя пользователя или пароль"},
      {"fail 43 40", ERROR_PORT_NOT_AVAILABLE, "модем не найден или занят"},
      {"fail 26 40", ERROR_NO_ANSWER, "нет ответа"},
      {"refuse", 5, "нет прав на установку соединения"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // A mock for each case, so that the Enable count below starts at 0 and belongs to one failed
    // try.
    test::NmMockBus fresh;
    ASSERT_TRUE(fresh.ok()) << fresh.why();
    ASSERT_TRUE(fresh.AddDialup("Modem", "gsm", c.script));
    Restart(fresh);
    EXPECT_EQ(DialToEnd(1), 0);
    ASSERT_FALSE(progress.empty());
    // The last notification carries the failure. Most cases are reasons given after the activation
    // began; with "refuse" the activation itself is denied, and that too must arrive as a
    // notification with error 5.
    EXPECT_EQ(progress.back().error, c.error);
    EXPECT_EQ(progress.back().detail.rfind(std::string("Соединение \"Modem\": ") + c.text, 0), 0u)
        << progress.back().detail;
    // The power-up after the failed try went to ModemManager, not to the serial port.
    EXPECT_EQ(fresh.CallCount("Enable"), 1);
    // The dialer must go before the mock, which is destroyed at the end of this round.
    connections.reset();
  }
}

TEST_F(NmDialer, AConnectionActiveAlreadyIsUsedAndLeftUpWhileTheOwnIsHungUp) {
  ASSERT_TRUE(bus.AddDialup("Office", "gsm", "up"));
  ASSERT_TRUE(bus.AddDialup("GSM", "gsm", "connect 20"));
  ASSERT_TRUE(registry.SetValue(HiveId::LocalMachine, "Comm\\Autoras", "RasEntry", RegValue::String("Office")));
  Start();
  // Office is up before the start, so the start gives 0 and the run succeeds without an
  // activation.
  EXPECT_EQ(DialToEnd(1, 0), 1);
  EXPECT_EQ(bus.CallCount("ActivateConnection"), 0);

  // Dialled by name while it is up: connected at once, without an activation.
  RasDialParams params;
  CopyEntryName(params.entryName, "Office");
  RasHandle handle = 0;
  // Goes straight to the service, with the dialer's window as the receiver, so the result still
  // arrives through onDialProgress.
  ASSERT_EQ(ras->Dial(params, connections->Window(), handle), RAS_OK);
  ASSERT_TRUE(main.loop().RunUntil([&] { return !progress.empty() && progress.back().state == RASCS_Connected; }, 5000));
  EXPECT_EQ(bus.CallCount("ActivateConnection"), 0);

  CopyEntryName(params.entryName, "GSM");
  ASSERT_EQ(ras->Dial(params, connections->Window(), handle), RAS_OK);
  // The dial returns before the link is up, so the test waits until GSM is listed beside Office.
  ASSERT_TRUE(main.loop().RunUntil([&] { return Up().size() == 2; }, 5000));

  main.clear();
  connections->HangUpAll();
  // Which connections were dialled here is known to the service: Office gets a note and stays, GSM
  // is deactivated, and the single DeactivateConnection below confirms it.
  EXPECT_EQ(main.texts(WM_LOG_NOTE),
            (std::vector<std::string>{"Соединение \"Office\" не разорвано: его установила не эта программа",
                                      "Соединение \"GSM\" разорвано"}));
  EXPECT_EQ(main.texts(WM_HANGUP_STATUS), (std::vector<std::string>{"Разрыв соединений начат", "Разрыв соединений завершен"}));
  EXPECT_EQ(bus.CallCount("DeactivateConnection"), 1);
  EXPECT_EQ(Up(), std::vector<std::string>{"Office"});
}

TEST_F(NmDialer, ALinkThatDropsRaisesTheRepairDuringARunAndTheSupervisionWhileIdle) {
  for (const bool idle : {true, false}) {
    SCOPED_TRACE(idle ? "idle" : "during a run");
    test::NmMockBus fresh;
    ASSERT_TRUE(fresh.ok()) << fresh.why();
    ASSERT_TRUE(fresh.AddDialup("GSM", "gsm", "connect 20"));
    Restart(fresh);
    ASSERT_EQ(DialToEnd(1), 1);
    // Set after the dial and before the drop, because the same lost link is reported as
    // WM_LINK_DOWN while idle and as WM_LINK_FAILED during a run.
    connections->Idle().Set(idle);
    ASSERT_TRUE(fresh.DropLink("GSM"));
    const unsigned expected = idle ? WM_LINK_DOWN : WM_LINK_FAILED;
    ASSERT_TRUE(main.loop().RunUntil([&] { return !main.of(expected).empty(); }, 5000));
    // The other message must not come as well, or one drop would set off both reactions.
    EXPECT_TRUE(main.of(idle ? WM_LINK_FAILED : WM_LINK_DOWN).empty());
    EXPECT_EQ(progress.back().state, RASCS_Disconnected);
    EXPECT_TRUE(Up().empty());
    connections.reset();
  }
}

TEST_F(NmDialer, AStateChangeSentByAnotherClientThanNetworkManagerIsNotBelieved) {
  ASSERT_TRUE(bus.AddDialup("Slow", "gsm", "silent"));
  Start();
  // The entry stays silent, so a dial that ignores the false signal ends by this limit after 1 s,
  // with 0.
  connections->limits.dialWaitMs = 1000;
  ASSERT_EQ(connections->StartDial(1), 1);
  // The false signal is of use only once the activation exists and the dial is waiting for it,
  // hence the second notification.
  ASSERT_TRUE(main.loop().RunUntil([&] { return progress.size() >= 2; }, 5000)) << "the activation began";
  // The mock names its first activation so; "activated" from a stranger must not connect it.
  ASSERT_TRUE(bus.SpoofActiveState("/org/freedesktop/NetworkManager/ActiveConnection/100", 2, 1));
  ASSERT_TRUE(main.loop().RunUntil([&] { return !main.of(WM_DIAL_FINISHED).empty(); }, 10000));
  EXPECT_EQ(main.of(WM_DIAL_FINISHED)[0].wparam, 0);
  for (const auto& p : progress) EXPECT_NE(p.state, RASCS_Connected);
}

TEST_F(NmDialer, ABusThatAnswersNothingEndsTheDialInBoundedTimeWithTheReason) {
  ASSERT_TRUE(bus.AddDialup("GSM", "gsm", "connect 20"));
  // A call limit of 300 ms keeps the test short. The service is made while the bus still answers,
  // and the freeze comes after that.
  Start(300);
  ASSERT_TRUE(bus.Freeze());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DialToEnd(1), 0);
  const auto statuses = main.of(WM_DIAL_STATUS);
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].text, "Не найдено ни одного соединения");
  // The status says that no connection was found, and the detail gives the real cause, so a silent
  // bus can be told from an empty list.
  EXPECT_EQ(statuses[1].detail.rfind("NetworkManager не ответил", 0), 0u) << statuses[1].detail;
  connections.reset();
  ras.reset();
  // Measured after the dialer and the service are gone, so a teardown that waits on the silent bus
  // counts as well.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(bus.Thaw());
}

TEST_F(NmDialer, TheServiceIsNetworkManagerWhenItAnswersElseThePhonebookElseNone) {
  const std::string phonebook = dir / "phonebook.txt";
  ::setenv("TARNVIK_PHONEBOOK", phonebook.c_str(), 1);
  struct Case {
    const char* forced;
    bool answers;
    bool phonebookFile;
    const char* description;
  } cases[] = {
      {"", true, true, "Соединения устанавливает NetworkManager"},
      {"", false, true, "Соединения устанавливаются по телефонной книге"},
      {"", false, false, "Служба соединений не найдена: NetworkManager не отвечает на системной шине"},
      {"Phonebook", true, true, "Соединения устанавливаются по телефонной книге"},
      {"NetworkManager", false, false, "Соединения устанавливает NetworkManager"},
  };
  // Each round sets the bus address, the phonebook file and the setting anew before the service is
  // made. In the last two rows the forced name wins over what is there: Phonebook while the bus
  // answers, NetworkManager with no bus at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.forced) + (c.answers ? " answers" : " silent") + (c.phonebookFile ? " file" : ""));
    // A socket path that does not exist stands for a bus without an answer, so the connect fails
    // at once.
    const std::string address = c.answers ? bus.address() : "unix:path=" + (dir / "no-bus");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    ::unlink(phonebook.c_str());
    if (c.phonebookFile) test::WriteFile(phonebook, "GSM = connect 10\n");
    ASSERT_TRUE(registry.SetValue(HiveId::LocalMachine, "Comm\\Autoras", "DialService", RegValue::String(c.forced)));
    const auto service = MakeDialService(registry);
    EXPECT_EQ(service->Description().rfind(c.description, 0), 0u) << service->Description();
  }
  // The environment wins over the setting.
  ::setenv("TARNVIK_DIAL_SERVICE", "Phonebook", 1);
  ASSERT_TRUE(registry.SetValue(HiveId::LocalMachine, "Comm\\Autoras", "DialService", RegValue::String("NetworkManager")));
  EXPECT_EQ(MakeDialService(registry)->Description().rfind("Соединения устанавливаются по телефонной книге", 0), 0u);
  ::unsetenv("TARNVIK_DIAL_SERVICE");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ::unsetenv("TARNVIK_PHONEBOOK");
}

TEST(DialErrorOfReason, MapsTheReasonsAnOperatorMeets) {
  const std::pair<unsigned, unsigned> device[] = {
      {25, ERROR_NO_CARRIER},       {23, ERROR_LINE_BUSY},          {24, ERROR_NO_DIALTONE},
      {26, ERROR_NO_ANSWER},        {7, ERROR_AUTHENTICATION_FAILURE}, {14, ERROR_PPP_LCP_TERMINATED},
      {43, ERROR_PORT_NOT_AVAILABLE}, {45, ERROR_PORT_NOT_AVAILABLE}, {31, ERROR_NO_DIALTONE},
      {1, ERROR_UNKNOWN},           {9999, ERROR_UNKNOWN}};
  // Several reasons may share an error, as 24 and 31 do for the missing dial tone, and a number
  // outside the table such as 9999 gives ERROR_UNKNOWN.
  for (const auto& [reason, error] : device) EXPECT_EQ(DialErrorOfDeviceReason(reason), error) << reason;
  // Active connections number their reasons in their own way: a failed login is 10 here and 7 for
  // a device, so the two tables must not be mixed up.
  const std::pair<unsigned, unsigned> active[] = {
      {6, ERROR_REQUEST_TIMEOUT}, {10, ERROR_AUTHENTICATION_FAILURE}, {3, ERROR_DISCONNECTION}, {0, ERROR_UNKNOWN}};
  for (const auto& [reason, error] : active) EXPECT_EQ(DialErrorOfActiveReason(reason), error) << reason;
}

}  // namespace
}  // namespace tarnvik
