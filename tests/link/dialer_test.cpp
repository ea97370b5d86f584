/*
 * Runs the same dialing rules against two dial services: a simulated one fed from a phonebook file
 * and NetworkManager mocked on a private bus. A case calls Book first, which builds the service,
 * wraps it in a recorder and puts a new CConnections over it; limits and fault hooks are set after
 * Book, because Book replaces both objects. The dialer answers with messages and callbacks, which
 * the cases check together with the recorded order of dials. The plain tests at the end cover the
 * phonebook parser, the state texts and the conversion of minutes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <atomic>
#include <mutex>

#include "link/connections.h"
#include "support/dial_to_end.h"
#include "platform/nm_ras.h"
#include "run/reports.h"
#include "support/nm_bus.h"
#include "support/recording_target.h"
#include "support/temp_dir.h"

namespace tarnvik {
namespace {

// A dial service with a record of what was dialled and hooks for faults the phonebook
// cannot express.
class RecordingRas : public RasService {
 public:
  // Calls go through to inner_ unless a fault flag is set, so the wrapped service keeps its own
  // state and the recorder adds names, counts and failures on top.
  explicit RecordingRas(std::shared_ptr<RasService> inner) : inner_(std::move(inner)) {}
  unsigned EnumEntries(RasEntryName* e, std::size_t& bytes, std::size_t& count) override {
    ++entryListings;
    // The size asked for is one entry more than was offered: a buffer for 2 entries is told to
    // hold 3. A caller that grows its buffer as told fails again on the next call, and a loop
    // without a limit would not end.
    if (entriesTooSmallForEver) {
      bytes = (bytes / sizeof(RasEntryName) + 1) * sizeof(RasEntryName);
      return ERROR_BUFFER_TOO_SMALL;
    }
    return inner_->EnumEntries(e, bytes, count);
  }
  unsigned EnumConnections(RasConnRecord* c, std::size_t& bytes, std::size_t& count) override {
    return inner_->EnumConnections(c, bytes, count);
  }
  unsigned GetEntryProperties(const std::string& n, RasEntryProperties* e, std::size_t& bytes) override {
    return inner_->GetEntryProperties(n, e, bytes);
  }
  unsigned SetEntryProperties(const std::string& n, const RasEntryProperties& e, std::size_t bytes, const void* d,
                              std::size_t db) override {
    return inner_->SetEntryProperties(n, e, bytes, d, db);
  }
  unsigned GetEntryDialParams(RasDialParams& p, bool& stored) override { return inner_->GetEntryDialParams(p, stored); }
  unsigned Dial(const RasDialParams& p, WindowHandle notify, RasHandle& h) override {
    {
      // The lock covers the list alone, so neither the inner dial nor the hook runs while it is
      // held. The name is noted before the dial, so a refused dial is recorded too.
      std::lock_guard lock(mutex_);
      dialled_.push_back(p.entryName);
    }
    const unsigned rc = inner_->Dial(p, notify, h);
    // The hook runs after the service has answered and before the caller gets rc, which lets a
    // test act, for instance abort, before the caller can begin to wait for the outcome.
    if (onDial) onDial();
    return rc;
  }
  // With failHangUp set the inner service is not called, so the connection stays up while the
  // caller sees a failure.
  unsigned HangUp(RasHandle h) override { return failHangUp ? 668u : inner_->HangUp(h); }
  unsigned GetConnectStatus(RasHandle h, RasConnStatus& s) override { return inner_->GetConnectStatus(h, s); }
  std::string Description() const override { return inner_->Description(); }
  std::string WhyNoEntries() override { return inner_->WhyNoEntries(); }
  bool PowerUpModems() override { return inner_->PowerUpModems(); }

  // Returns a copy made under the lock, because a dial may be adding a name at the same time.
  std::vector<std::string> Dialled() {
    std::lock_guard lock(mutex_);
    return dialled_;
  }
  std::atomic<int> entryListings{0};
  // The flags and the hook are not guarded by the mutex, so set them before the dialing starts.
  bool entriesTooSmallForEver = false;
  bool failHangUp = false;
  std::function<void()> onDial;

 private:
  std::shared_ptr<RasService> inner_;
  std::mutex mutex_;
  std::vector<std::string> dialled_;
};

enum class Backend { Phonebook, NetworkManager };

// The NetworkManager reason the mock fails with for a dial error of the phonebook's scripts.
std::string MockScript(const PhonebookEntry& e) {
  using S = PhonebookEntry::Script;
  // "B = fail 678 10" becomes "fail 26 10", since 678 is ERROR_NO_ANSWER; a different error
  // becomes reason 0, so a case that checks the error number on both services has to use 678.
  switch (e.script) {
    case S::Connect: return "connect " + std::to_string(e.delayMs);
    case S::Fail: return "fail " + std::string(e.error == ERROR_NO_ANSWER ? "26" : "0") + " " + std::to_string(e.delayMs);
    case S::Silent: return "silent";
    case S::Up: return "up";
  }
  return {};
}

// The dialer against each dial service: the phonebook file, and NetworkManager (mocked on a
// private bus) holding the same entries as gsm connections.
class Dialer : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::NetworkManager) {
      bus = std::make_unique<test::NmMockBus>();
      // A skip in SetUp keeps the test body from running, so a machine without the bus skips these
      // cases instead of failing them.
      if (!bus->ok()) GTEST_SKIP() << "no private bus with the NetworkManager mock: " << bus->why();
    }
  }
  void Book(const std::string& lines, const std::string& preferred = {}) {
    // An empty preferred writes nothing, so a preferred entry set by an earlier Book of the same
    // test stays in the registry.
    if (!preferred.empty()) {
      ASSERT_TRUE(registry.SetValue(HiveId::LocalMachine, "Comm\\Autoras", "RasEntry", RegValue::String(preferred)));
    }
    // The old dialer goes first, before the service and the bus it works with are replaced.
    connections.reset();
    if (GetParam() == Backend::Phonebook) {
      test::WriteFile(dir / "phonebook.txt", lines);
      ras = std::make_shared<RecordingRas>(MakeSimulatedRas(dir / "phonebook.txt"));
    } else {
      // A fresh mock per book, so a case of a table starts from nothing.
      if (booked) bus = std::make_unique<test::NmMockBus>();
      ASSERT_TRUE(bus->ok()) << bus->why();
      for (const auto& e : ParsePhonebook(lines)) ASSERT_TRUE(bus->AddDialup(e.name, "gsm", MockScript(e)));
      ras = std::make_shared<RecordingRas>(MakeNetworkManagerRas(bus->address()));
    }
    // Marks the bus made in SetUp as used: the first Book takes that one, later ones make their
    // own.
    booked = true;
    connections = std::make_unique<CConnections>(main.loop(), main.window(), ras, registry);
    connections->limits.dialWaitMs = 5000;
    // Counts the requests for a power-up in place of carrying them out.
    connections->powerUp = [this] { ++powerUps; };
  }
  // Dials and pumps the loop until the one WM_DIAL_FINISHED; its wparam.
  int DialToEnd(int attempts, int expectedStart = 1) {
    return test::DialToEnd(*connections, main, attempts, expectedStart);
  }
  std::vector<std::string> Statuses() { return main.texts(WM_DIAL_STATUS); }

  test::TempDir dir;
  Registry registry{dir / "registry/"};
  test::RecordingTarget main;
  std::unique_ptr<test::NmMockBus> bus;
  bool booked = false;
  std::shared_ptr<RecordingRas> ras;
  // Members are destroyed in reverse order, so the dialer goes before the service, the bus, the
  // message loop and the registry it was given.
  std::unique_ptr<CConnections> connections;
  std::atomic<int> powerUps{0};
};

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Phonebook ? "Phonebook" : "NetworkManager";
}

INSTANTIATE_TEST_SUITE_P(Backends, Dialer, ::testing::Values(Backend::Phonebook, Backend::NetworkManager), BackendName);

TEST_P(Dialer, APreferredEntryThatFailsIsTriedAttemptsTimesThenEveryOtherEntry) {
  Book("A = fail 678 10\nPref = fail 678 10\nB = fail 678 10\n", "Pref");
  EXPECT_EQ(DialToEnd(3), 0);
  // The attempts apply first to the preferred entry alone and then to the others as whole passes:
  // 3 dials of Pref and 3 passes over A and B make 9. Pref does not come up again in the passes.
  EXPECT_EQ(ras->Dialled(), (std::vector<std::string>{"Pref", "Pref", "Pref", "A", "B", "A", "B", "A", "B"}));
  EXPECT_EQ(powerUps, 9) << "every failed try is followed by a power-up";
  EXPECT_EQ(Statuses(), std::vector<std::string>{"Установка соединения начата"});
}

TEST_P(Dialer, ATimeoutUsesUpAPassAndIsHungUp) {
  Book("Slow = silent\nB = fail 678 10\n");
  connections->limits.dialWaitMs = 300;
  EXPECT_EQ(DialToEnd(2), 0);
  // Two passes over two entries would make four dials if both failed outright. The time-out of
  // Slow takes one pass away, so B is still tried in the current pass and no second one follows.
  EXPECT_EQ(ras->Dialled(), (std::vector<std::string>{"Slow", "B"}));
  EXPECT_EQ(powerUps, 2);
  // count starts at 9 so that the 0 expected below must have been written by the call.
  std::size_t bytes = sizeof(RasConnRecord), count = 9;
  RasConnRecord record;
  EXPECT_EQ(ras->EnumConnections(&record, bytes, count), RAS_OK);
  EXPECT_EQ(count, 0u) << "the silent dial was hung up";
}

TEST_P(Dialer, AConnectingEntryEndsTheDialingWithItsConnectionUp) {
  // One entry for each rule: the name with a leading backtick is passed over, Bad fails and costs
  // the one power-up, GSM connects, and Never is not reached because the dialing ends with the
  // first success.
  Book("`Hidden = connect 10\nBad = fail 678 10\nGSM = connect 40\nNever = connect 10\n", "Missing");
  EXPECT_EQ(DialToEnd(1), 1);
  // The preferred entry is not in the phonebook: its try fails without a dial or a power-up.
  EXPECT_EQ(ras->Dialled(), (std::vector<std::string>{"Bad", "GSM"}));
  EXPECT_EQ(powerUps, 1);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Установка соединения начата",
                                                  "Установка соединения успешно завершена"}));
  RasEntryProperties entry;
  std::size_t bytes = kRasEntrySize;
  ASSERT_EQ(ras->GetEntryProperties("GSM", &entry, bytes), RAS_OK);
  EXPECT_EQ(entry.options & (RASEO_PreviewUserPw | RASEO_NetworkLogon), 0u) << "the entry was prepared";
  std::size_t cb = sizeof(RasConnRecord), count = 0;
  RasConnRecord record;
  ASSERT_EQ(ras->EnumConnections(&record, cb, count), RAS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(record.name, "GSM");
  // The listing holds all four entries, the one with the backtick too; leaving it out is a matter
  // of dialing, not of listing.
  EXPECT_EQ(connections->EntryList().size(), 4u);
}

TEST_P(Dialer, AnAbortDuringThePreferredDialEndsEverything) {
  Book("Pref = silent\nB = connect 10\n", "Pref");
  // The wait is far longer than the dial needs, so it is the abort that has to end it. B would
  // connect if it were tried, which makes the result 0 proof that the abort also stops the passes
  // after the preferred entry.
  connections->limits.dialWaitMs = 20000;
  ras->onDial = [this] { connections->AbortDial(); };
  EXPECT_EQ(DialToEnd(3), 0);
  EXPECT_EQ(ras->Dialled(), std::vector<std::string>{"Pref"});
  EXPECT_EQ(powerUps, 0);
}

TEST_P(Dialer, AnAbortBetweenDialsDoesNotFailTheNextDial) {
  // Stop pressed twice, or after the dial had already ended, leaves the event signalled;
  // the next run's dial must still wait for its own outcome.
  Book("GSM = connect 40\n");
  connections->AbortDial();
  connections->AbortDial();
  // Both aborts come while no dial is running, so no dial uses them up. After ClearAbort the run
  // has to last through the 40 ms of the connect instead of ending at once with 0.
  connections->ClearAbort();
  EXPECT_EQ(DialToEnd(1), 1);
  EXPECT_EQ(ras->Dialled(), std::vector<std::string>{"GSM"});
  EXPECT_EQ(powerUps, 0);
}

TEST_P(Dialer, NothingToDialIsReportedAndFinishesWithZero) {
  struct Case {
    // The three ways to have nothing to dial: entries with a backtick only, one of them even up,
    // an empty book, and a listing that fails although an entry exists.
    const char* book;
    bool listingFails;
  } cases[] = {{"`Hidden = connect 10\n`Other = up\n", false}, {"", false}, {"GSM = connect 10\n", true}};
  for (const auto& c : cases) {
    main.clear();
    Book(c.book);
    // Set after Book, which makes a new recorder for each case; its listing counter therefore
    // starts at 0 and can be compared with 5 below.
    ras->entriesTooSmallForEver = c.listingFails;
    EXPECT_EQ(DialToEnd(2), 0) << c.book;
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"Установка соединения начата", "Не найдено ни одного соединения"}));
    EXPECT_EQ(main.of(WM_DIAL_STATUS)[1].lparam, 0) << "logged as an error";
    EXPECT_TRUE(ras->Dialled().empty());
    if (c.listingFails) {
      EXPECT_EQ(ras->entryListings, 5) << "the listing gives up after five calls";
    }
  }
}

TEST_P(Dialer, AConnectionAlreadyUpIsUsedAndNoAttemptsMeansNothing) {
  Book("Office = up\nGSM = connect 10\n");
  // The 0 is the start result expected when a connection is up already, in place of the usual 1.
  // The run still finishes with 1, as a successful dial does, but without dialing.
  EXPECT_EQ(DialToEnd(2, 0), 1);
  EXPECT_TRUE(ras->Dialled().empty());
  main.clear();
  // Zero attempts are turned down by the return value alone: no status and no finish message
  // follow, so a caller must not wait for one.
  EXPECT_EQ(connections->StartDial(0), -1);
  EXPECT_TRUE(main.messages().empty());
}

// The phonebook's connections found up count as the program's own; NetworkManager's that were
// up before this program it leaves up (NmDialer).
class PhonebookDialer : public Dialer {};
// Cases of a derived fixture do not take over the instantiation of Dialer, so this one gives them
// the phonebook service and leaves NetworkManager out.
INSTANTIATE_TEST_SUITE_P(Backends, PhonebookDialer, ::testing::Values(Backend::Phonebook), BackendName);

TEST_P(PhonebookDialer, HangUpAllDropsEveryCountedConnectionAndReportsFailures) {
  Book("Office = up\n`Hidden = up\nGSM = up\n");
  connections->HangUpAll();
  EXPECT_EQ(main.texts(WM_HANGUP_STATUS), (std::vector<std::string>{"Разрыв соединений начат", "Разрыв соединений завершен"}));
  EXPECT_EQ(main.texts(WM_LOG_NOTE),
            (std::vector<std::string>{"Соединение \"Office\" разорвано", "Соединение \"GSM\" разорвано"}));
  std::size_t bytes = sizeof(RasConnRecord), count = 0;
  RasConnRecord record;
  ASSERT_EQ(ras->EnumConnections(&record, bytes, count), RAS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(record.name, "`Hidden");

  main.clear();
  Book("Office = up\nGSM = up\n");
  // Hanging up goes on after a failure: two connections give two error statuses between the start
  // and the end, and no note claims that either was dropped.
  ras->failHangUp = true;
  connections->HangUpAll();
  EXPECT_EQ(main.texts(WM_HANGUP_STATUS),
            (std::vector<std::string>{"Разрыв соединений начат", "При разрыве соединения произошла ошибка",
                                      "При разрыве соединения произошла ошибка", "Разрыв соединений завершен"}));
  EXPECT_TRUE(main.of(WM_LOG_NOTE).empty());
}

TEST_P(Dialer, NotificationsReachOnDialEventAndTheProgressHook) {
  Book("Bad = fail 678 30\n");
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::string detail;
  connections->onDialProgress = [&](std::int64_t s, std::int64_t e, const std::string& d) {
    progress.emplace_back(s, e);
    // Kept for errors only, so that a later notification without an error cannot replace the text
    // that is checked.
    if (e != 0) detail = d;
  };
  EXPECT_EQ(DialToEnd(1), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // Holds for both services: under NetworkManager the 678 of the book is sent as reason 26 and
  // comes back as 678.
  EXPECT_EQ(progress.back().second, 678);
  // rfind with position 0 matches at the start only, so the text may go on after the cause.
  EXPECT_EQ(detail.rfind("Соединение \"Bad\": нет ответа", 0), 0u) << detail;
}

TEST(DialStateText, NamesTheStates) {
  // 19 comes right after a known state and -1 lies below the first; both get the fallback text and
  // not a null pointer.
  const std::pair<int, const char*> cases[] = {{0, "Открытие порта"},        {14, "Аутентификация завершена"},
                                               {18, "Проджектид"},            {4099, "Пароль истек"},
                                               {8192, "Соединение установлено"}, {8193, "Соединение разорвано"},
                                               {19, "Неизвестное событие"},   {-1, "Неизвестное событие"}};
  for (const auto& [state, text] : cases) EXPECT_STREQ(DialStateText(state), text) << state;
}

TEST(Phonebook, ParsesTheScriptsAndLeavesOutWhatDoesNotFollowTheFormat) {
  using S = PhonebookEntry::Script;
  // Left out are a connect without a delay, a fail with error 0, an unknown word, an empty name,
  // the second GSM (the first one wins), a name of 21 characters and a delay that is too large.
  // The name of 20 characters stays although its Cyrillic letters take two bytes each, so the
  // limit counts characters and not bytes.
  const auto book = ParsePhonebook(
      "# comment\nGSM = connect 300   # spaced\r\nBackup = fail 678 200\nDead = silent\n`Hidden = connect 10\n"
      "Office = up\nBroken = connect\nNoop = fail 0 10\nOdd = dial 5\n = up\nGSM = up\n"
      "Соединение12345678901 = up\nСоединение1234567890 = up\nHuge = connect 99999999\n");
  EXPECT_EQ(book, (std::vector<PhonebookEntry>{{"GSM", S::Connect, 300, 0},
                                               {"Backup", S::Fail, 200, 678},
                                               {"Dead", S::Silent, 0, 0},
                                               {"`Hidden", S::Connect, 10, 0},
                                               {"Office", S::Up, 0, 0},
                                               {"Соединение1234567890", S::Up, 0, 0}}));
}

TEST(Phonebook, AFileTooLargeIsReadToItsLastWholeLine) {
  // The line that straddles the bound would otherwise be read cut: "connect 30" for 3000.
  const std::string line = "GSM = connect 3000\n";
  std::string text = "Early = up\n";
  // The filler ends 16 bytes before the bound: 11 bytes of Early, the bound minus 28 of '#', and a
  // line end. The first 16 bytes of the next line, "GSM = connect 30", then lie inside the bound
  // and its last 3 outside.
  text += std::string(kMaxPhonebookBytes - text.size() - line.size() + 2, '#') + "\n";
  text += line + "Late = up\n";
  ASSERT_GT(text.size(), kMaxPhonebookBytes);
  EXPECT_EQ(ParsePhonebook(text), (std::vector<PhonebookEntry>{{"Early", PhonebookEntry::Script::Up, 0, 0}}));

  test::TempDir dir;
  test::WriteFile(dir / "phonebook.txt", text);
  const auto ras = MakeSimulatedRas(dir / "phonebook.txt");
  // Room for more than the one entry expected, so an entry read by mistake would show in count
  // instead of as a buffer that is too small.
  RasEntryName names[4];
  std::size_t bytes = sizeof names, count = 0;
  ASSERT_EQ(ras->EnumEntries(names, bytes, count), RAS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(names[0].name, "Early");
}

// A FIFO as the phonebook would hold every dial in its open: it is no phonebook at all.
TEST(Phonebook, AFifoIsNotOpenedAndHasNoEntries) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "phonebook.txt").c_str(), 0600), 0);
  const auto ras = MakeSimulatedRas(dir / "phonebook.txt");
  // The listing runs on its own thread because opening a FIFO for reading can block until a writer
  // comes, which would hang the whole test program.
  auto entries = std::async(std::launch::async, [&] {
    RasEntryName names[4];
    std::size_t bytes = sizeof names, count = 0;
    ras->EnumEntries(names, bytes, count);
    return count;
  });
  const bool returned = entries.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The future of std::async waits for its thread when it is destroyed. A blocked open must
  // therefore be released before the assertion below leaves the test, or the failure would turn
  // into a hang.
  if (!returned) {
    const int fd = ::open((dir / "phonebook.txt").c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open go
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(returned) << "the read waited on the FIFO";
  EXPECT_EQ(entries.get(), 0u);
  EXPECT_NE(ras->WhyNoEntries().find("не прочитан: не обычный файл"), std::string::npos) << ras->WhyNoEntries();
}

TEST(MinutesToInterval, IsWidenedAndBounded) {
  EXPECT_EQ(MinutesToIntervalMs(30), 1800000);
  EXPECT_EQ(MinutesToIntervalMs(0), 0);
  EXPECT_EQ(MinutesToIntervalMs(-5), 0);
  // 35791 minutes are 2147460000 ms, which still fits a signed 32-bit number; 35792 are
  // 2147520000, which does not, so the result stays at the bound. Zero and negative minutes give
  // 0.
  EXPECT_EQ(MinutesToIntervalMs(35791), 35791LL * 60000);
  EXPECT_EQ(MinutesToIntervalMs(35792), kMaxIntervalMs);
  EXPECT_EQ(MinutesToIntervalMs(INT32_MAX), kMaxIntervalMs);
}

}  // namespace
}  // namespace tarnvik
