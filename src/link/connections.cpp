/*
 * Dials phonebook entries on a worker thread, hangs connections up and turns the dial service's
 * notifications into reports for the main window. StartDial hands the worker a DialJob; DialThread
 * picks the entries, and DialOnce dials one and waits on the event in DialShared. Notifications
 * arrive on the message loop, where OnMessage passes them to OnDialEvent, which stores the result
 * and sets that event, so the loop must keep running while a dial waits. AbortDial ends a wait
 * through the same block; its flag stays set until ClearAbort, which has to come before the next
 * dial.
 */
#include "link/connections.h"

#include <chrono>
#include <condition_variable>
#include <new>
#include <optional>
#include <thread>

#include "platform/event.h"
#include "platform/workers.h"
#include "common/messages.h"
#include "common/text_format.h"

namespace tarnvik {

namespace {

const char* const kDialBegun = "Установка соединения начата";
const char* const kNothingToDial = "Не найдено ни одного соединения";
const char* const kDialConnected = "Установка соединения успешно завершена";
const char* const kHangUpBegun = "Разрыв соединений начат";
const char* const kHangUpFailed = "При разрыве соединения произошла ошибка";
const char* const kConnectionGone = "Соединение \"%s\" разорвано";
const char* const kHangUpDone = "Разрыв соединений завершен";
const char* const kConnectionLeftUp = "Соединение \"%s\" не разорвано: его установила не эта программа";

constexpr const char* kAutodialKey = "Comm\\Autoras";
constexpr const char* kAutodialValue = "RasEntry";
constexpr int kListingCalls = 5;
constexpr std::int64_t kTeardownWaitMs = 15000;

// A leading backquote takes an entry out of this program's hands: it is not dialed, does not count
// as a link that is already up, and is not hung up.
bool Ignored(const std::string& name) { return !name.empty() && name[0] == '`'; }

// The too-small-buffer dance: start with one record, grow to what the service asks for.
template <typename Record, typename Call>
std::optional<std::vector<Record>> List(Call call) {
  std::vector<Record> buffer(1);
  for (int i = 0; i < kListingCalls; ++i) {
    std::size_t bytes = buffer.size() * sizeof(Record);
    std::size_t count = 0;
    // Set again in each round because assign below replaces the records with blank ones; the
    // service reads the record layout from this field.
    buffer[0].size = sizeof(Record);
    const unsigned rc = call(buffer.data(), bytes, count);
    if (rc == RAS_OK) {
      // Capped by the buffer, so resize can only shorten it and adds no blank records. A
      // successful but empty listing is an empty vector, a failed one is nullopt.
      buffer.resize(std::min(count, buffer.size()));
      return buffer;
    }
    if (rc != ERROR_BUFFER_TOO_SMALL) return std::nullopt;
    // Rounded up to whole records: with 100-byte records, a request for 250 bytes gives (250 + 99)
    // / 100 = 3. A request that does not enlarge the buffer ends the listing, since repeating the
    // call with the same room gains nothing.
    const std::size_t records = (bytes + sizeof(Record) - 1) / sizeof(Record);
    if (records <= buffer.size()) return std::nullopt;
    try {
      buffer.assign(records, Record{});
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> EntryNames(RasService& ras) {
  auto records = List<RasEntryName>(
      [&](RasEntryName* r, std::size_t& bytes, std::size_t& count) { return ras.EnumEntries(r, bytes, count); });
  if (!records) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& r : *records) names.emplace_back(r.name);
  return names;
}

std::optional<std::vector<RasConnRecord>> Connections(RasService& ras) {
  return List<RasConnRecord>(
      [&](RasConnRecord* r, std::size_t& bytes, std::size_t& count) { return ras.EnumConnections(r, bytes, count); });
}

// Bounded: a service that never lets a handle go cannot hold the caller for ever.
void WaitUntilGone(RasService& ras, RasHandle handle, std::int64_t limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (true) {
    RasConnStatus status;
    // Only an invalid handle counts as gone; any other answer keeps the polling going until the
    // limit. The query comes before the clock, so even a limit of 0 asks once.
    if (ras.GetConnectStatus(handle, status) == ERROR_INVALID_HANDLE) return;
    if (std::chrono::steady_clock::now() >= end) return;
    std::this_thread::yield();
  }
}

}  // namespace

std::int64_t MinutesToIntervalMs(std::int64_t minutes) {
  if (minutes <= 0) return 0;
  // Tested before multiplying: 2147483647 / 60000 is 35791, so 35791 minutes become 2147460000 ms,
  // while 35792 are cut to the maximum.
  if (minutes > kMaxIntervalMs / 60000) return kMaxIntervalMs;
  return minutes * 60000;
}

// The numbers follow the RASCONNSTATE values: running states from 0, paused ones from 4096, final
// ones from 8192.
const char* DialStateText(std::int64_t state) {
  switch (state) {
    case 0: return "Открытие порта";
    case 1: return "Порт открыт";
    case 2: return "Соединение с устройством";
    case 3: return "Соединение с устройством установлено";
    case 4: return "Все устройства подключены";
    case 5: return "Аутентификация начата";
    case 6: return "Сообщение аутентификации";
    case 7: return "Повторная аутентификация";
    case 8: return "Сервер запросил коллбэк номер";
    case 9: return "Смена пароля";
    case 10: return "Проджекция начата";
    case 11: return "Вычисление скорости соединения";
    case 12: return "Запрос подтверждения";
    case 13: return "Повторная аутентификация начата";
    case 14: return "Аутентификация завершена";
    case 15: return "Линия дисконнектится для коллбэка";
    case 16: return "Ожидание сброса модема";
    case 17: return "Ожидание коллбэка";
    case 18: return "Проджектид";
    case 4096: return "Interactive";
    case 4097: return "Повторная аутентификация";
    case 4098: return "CallbackSetByCaller";
    case 4099: return "Пароль истек";
    case 8192: return "Соединение установлено";
    case 8193: return "Соединение разорвано";
    default: return "Неизвестное событие";
  }
}

// The dial event, the dial result and the abort flag, and whether a dial thread still runs.
struct CConnections::DialShared {
  AutoResetEvent event;
  // 0 means connected, 1 anything else. It is written before the event is set, so a woken wait
  // reads the outcome that woke it.
  std::atomic<int> result{1};
  std::atomic<int> abort{0};
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
};

namespace {

enum class Try { Connected, Failed, TimedOut, Aborted };

// What one dial thread works with, copied when it starts.
struct DialJob {
  std::shared_ptr<CConnections::DialShared> shared;
  std::shared_ptr<RasService> ras;
  // A plain pointer, unlike the two shared blocks: the registry has to outlive the dial thread.
  Registry* registry = nullptr;
  // The service's notifications go to this target, the CConnections object itself; the reports go
  // to the main window.
  WindowHandle notify;
  WindowHandle report;
  int attempts = 0;
  DialLimits limits;
  std::function<void()> powerUp;
};

// Clears the prompting options in the stored phonebook entry. A failure at any step leaves the
// entry as it was, and the dial goes ahead with it.
void PrepareEntry(RasService& ras, const std::string& name) {
  std::size_t bytes = 0;
  if (ras.GetEntryProperties(name, nullptr, bytes) != ERROR_BUFFER_TOO_SMALL || bytes == 0) return;
  // The service may ask for more than the fixed structure, or for less; the larger size leaves
  // room for both its data and the object built in the buffer.
  std::vector<unsigned char> buffer(std::max(bytes, sizeof(RasEntryProperties)));
  auto* entry = new (buffer.data()) RasEntryProperties{};
  entry->size = kRasEntrySize;
  if (ras.GetEntryProperties(name, entry, bytes) != RAS_OK) return;
  // An unattended dial must not stop to ask for a password or log on to a network.
  entry->options &= ~(RASEO_PreviewUserPw | RASEO_NetworkLogon);
  ras.SetEntryProperties(name, *entry, bytes, nullptr, 0);
}

// One complete try. On every path but Connected, a handle that Dial gave out is hung up and waited
// for before returning, so the next try does not start while the old connection still holds the
// device.
Try DialOnce(DialJob& job, const std::string& name) {
  RasService& ras = *job.ras;
  // Used after failures and timeouts, not after an abort: a stop by the user is no reason to wake
  // the modem. The handle can be set even when Dial itself reports an error.
  auto dropAndPowerUp = [&](RasHandle handle) {
    if (handle != 0) {
      ras.HangUp(handle);
      WaitUntilGone(ras, handle, job.limits.handleGoneMs);
    }
    if (job.powerUp) job.powerUp();
  };
  PrepareEntry(ras, name);
  RasDialParams params;
  CopyEntryName(params.entryName, name);
  bool passwordStored = false;
  if (ras.GetEntryDialParams(params, passwordStored) != RAS_OK) return Try::Failed;
  // A signal left from before this try (an abort between dials, a second Stop) would end
  // its wait at once and count a dial that never had a chance as failed. The abort flag is
  // set before the event, so an abort that the reset swallows is still seen here.
  job.shared->event.Reset();
  job.shared->result = 1;
  if (job.shared->abort.load() == 1) return Try::Aborted;
  RasHandle handle = 0;
  if (ras.Dial(params, job.notify, handle) != RAS_OK) {
    dropAndPowerUp(handle);
    return Try::Failed;
  }
  if (!job.shared->event.Wait(job.limits.dialWaitMs)) {
    dropAndPowerUp(handle);
    return Try::TimedOut;
  }
  // Checked before the result, so an abort that arrives together with a successful connection
  // still wins and the link is taken down.
  if (job.shared->abort.load() == 1) {
    ras.HangUp(handle);
    WaitUntilGone(ras, handle, job.limits.handleGoneMs);
    return Try::Aborted;
  }
  if (job.shared->result.load() == 0) {
    SendEvent(job.report, DialStatus{kDialConnected, false});
    return Try::Connected;
  }
  dropAndPowerUp(handle);
  return Try::Failed;
}

// An absent registry, a missing value or a value that is not a string gives an empty name, and
// DialThread then goes straight to the phonebook entries.
std::string PreferredEntry(Registry* registry) {
  RegValue value;
  if (registry == nullptr || !registry->GetValue(HiveId::LocalMachine, kAutodialKey, kAutodialValue, value) ||
      value.type != RegType::String) {
    return {};
  }
  return value.text;
}

// The preferred entry gets all its attempts first, then the others are dialed in passes over the
// list. The first connection ends the thread's work with true; an abort ends it with false.
bool DialThread(DialJob& job) {
  const auto entries = EntryNames(*job.ras);
  if (!entries) return false;
  const std::string preferred = PreferredEntry(job.registry);
  auto aborted = [&] { return job.shared->abort.load() == 1; };
  if (!preferred.empty() && !Ignored(preferred)) {
    for (int i = 0; i < job.attempts; ++i) {
      // A stop that came between two tries ends the dialing before the next one.
      if (aborted()) return false;
      const Try t = DialOnce(job, preferred);
      if (t == Try::Connected) return true;
      if (t == Try::Aborted) return false;
    }
  }
  int passes = job.attempts;
  while (passes > 0) {
    --passes;
    for (const auto& name : *entries) {
      if (Ignored(name) || name == preferred) continue;
      if (aborted()) return false;
      const Try t = DialOnce(job, name);
      if (t == Try::Connected) return true;
      if (t == Try::Aborted) return false;
      // A timeout costs a further pass, as it is the slowest way to fail. With 3 attempts and one
      // entry that times out each time, passes goes 3, 2, 1 in the first round and 0 in the
      // second, so the entry is dialed twice instead of three times.
      if (t == Try::TimedOut && passes > 0) --passes;
    }
  }
  return false;
}

}  // namespace

CConnections::CConnections(MessageLoop& loop, WindowHandle mainWindow, std::shared_ptr<RasService> ras,
                           Registry& registry)
    : loop_(loop),
      id_(loop.Register(this)),
      mainWindow_(mainWindow),
      ras_(std::move(ras)),
      registry_(registry),
      idle_(std::make_shared<IdleFlag>()),
      dial_(std::make_shared<DialShared>()) {
  // ModemManager first, where it manages the modem; the serial port for one it does not.
  powerUp = [ras = ras_] {
    // Captures the service and not this object, so a dial thread can still call its copy after the
    // object is gone.
    if (!ras->PowerUpModems()) PowerUpModem();
  };
  checkHost = kLinkCheckHost;
  checkPort = kLinkCheckPort;
  if (const char* override = std::getenv("TARNVIK_LINKCHECK")) {
    const std::string value = override;
    // Split at the last colon: "host:8080" gives "host" and "8080". A value with nothing before or
    // after that colon leaves the built-in pair in place.
    const auto colon = value.rfind(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < value.size()) {
      checkHost = value.substr(0, colon);
      checkPort = value.substr(colon + 1);
    }
  }
}

int CConnections::StartDial(int attempts) {
  if (attempts < 1) return -1;
  SendEvent(mainWindow_, DialStatus{kDialBegun, false});
  // A listing that fails is treated like one without connections, and dialing goes on.
  if (const auto up = Connections(*ras_)) {
    for (const auto& c : *up) {
      if (!Ignored(c.name)) {
        SendEvent(mainWindow_, DialFinished{true});
        return 0;
      }
    }
  }
  const auto names = EntryNames(*ras_);
  entryList_ = names.value_or(std::vector<std::string>{});
  bool any = false;
  for (const auto& n : entryList_) any = any || !Ignored(n);
  if (any) {
    DialJob job{dial_, ras_, &registry_, Window(), mainWindow_, attempts, limits, powerUp};
    {
      std::lock_guard lock(dial_->mutex);
      // Set before the worker starts, so DialThreadRunning is true from here on and a disconnect
      // arriving early is not taken for a dropped link.
      dial_->running = true;
    }
    const bool started = StartWorker([job]() mutable {
      const bool connected = DialThread(job);
      SendEvent(job.report, DialFinished{connected});
      {
        std::lock_guard lock(job.shared->mutex);
        // Cleared after the final report, so whoever waits for the thread to end also waits until
        // that report has been delivered.
        job.shared->running = false;
      }
      job.shared->ended.notify_all();
    });
    if (started) return 1;
    std::lock_guard lock(dial_->mutex);
    dial_->running = false;
  }
  // Also when the phonebook cannot be listed at all: the controller must not wait for ever.
  SendEvent(mainWindow_, DialStatus{kNothingToDial, true, ras_->WhyNoEntries()});
  SendEvent(mainWindow_, DialFinished{false});
  return 1;
}

void CConnections::AbortDial() {
  // The flag comes first: a wait woken by the event must already see it.
  dial_->abort = 1;
  dial_->event.Set();
}

void CConnections::ClearAbort() { dial_->abort = 0; }

// Runs on the loop's thread while the dial thread waits. Intermediate states without an error set
// nothing, so the wait goes on until success, an error, an abort or its time limit.
void CConnections::OnDialEvent(std::int64_t state, std::int64_t error) {
  if (error != 0) {
    dial_->result = 1;
    dial_->event.Set();
  } else if (state == RASCS_Connected) {
    dial_->result = 0;
    dial_->event.Set();
  }
}

// Blocks the caller, for up to handleGoneMs per connection. One that cannot be hung up is reported
// and skipped, and the closing report is sent in either case.
void CConnections::HangUpAll() {
  SendEvent(mainWindow_, HangUpStatus{kHangUpBegun, false});
  if (const auto up = Connections(*ras_)) {
    for (const auto& c : *up) {
      if (Ignored(c.name)) continue;
      const unsigned rc = ras_->HangUp(c.handle);
      if (rc == kConnectionNotOurs) {
        SendEvent(mainWindow_, LogNote{Format(kConnectionLeftUp, c.name), false, {}, true});
        continue;
      }
      if (rc != RAS_OK) {
        SendEvent(mainWindow_, HangUpStatus{kHangUpFailed, true});
        continue;
      }
      WaitUntilGone(*ras_, c.handle, limits.handleGoneMs);
      SendEvent(mainWindow_, LogNote{Format(kConnectionGone, c.name), false});
    }
  }
  SendEvent(mainWindow_, HangUpStatus{kHangUpDone, false});
}

bool CConnections::DialThreadRunning() const {
  std::lock_guard lock(dial_->mutex);
  return dial_->running;
}

// Returns false if the thread still runs at the limit, and true at once if no dial was started. It
// does not pump the loop, so on the loop's thread it would hold up the reports the worker is
// waiting to deliver.
bool CConnections::WaitForDialThread(std::int64_t limitMs) {
  std::unique_lock lock(dial_->mutex);
  return dial_->ended.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return !dial_->running; });
}

void CConnections::OnMessage(const Message& m) {
  if (m.msg != WM_RASDIALEVENT) return;
  // Before the progress callback, so the dial thread is released without waiting for the logging.
  // A disconnect during a dial belongs to that try and is not reported as a lost link below.
  OnDialEvent(m.wparam, m.lparam);
  if (onDialProgress) onDialProgress(m.wparam, m.lparam, m.detail);
  // A link that drops by itself: during a run the repair redials, while idle the supervision.
  if (m.wparam == RASCS_Disconnected && m.lparam == 0 && !DialThreadRunning()) {
    if (idle_->Get()) {
      PostEvent(mainWindow_, LinkDown{});
    } else {
      PostEvent(mainWindow_, LinkFailed{});
    }
  }
}

CConnections::~CConnections() {
  // First of all, so no further message reaches an object being torn down. The abort then wakes a
  // waiting try, whose hang-up takes up to 10000 ms by default and so fits into the 15000 ms
  // allowed.
  loop_.Unregister(id_);
  AbortDial();
  // In the program the process ends before this; a test's teardown lets the dial thread
  // finish, pumping the loop so its synchronous reports are answered (or dropped, for a
  // window that is gone) instead of holding it.
  loop_.RunUntil([&] { return !DialThreadRunning(); }, kTeardownWaitMs);
  EndLinkCheckForTeardown();
}

}  // namespace tarnvik
