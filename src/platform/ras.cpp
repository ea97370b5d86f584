/*
 * Chooses the dial service and implements the one that plays dials from a phonebook text file,
 * along with a fallback that has no entries. The simulated service reads the file anew for each
 * lookup, so an edit takes effect at the next call. Dial turns the entry's script into a queue of
 * timed events; one scheduler thread, started by the first dial, applies each event to the
 * connection's state and posts it to the window given. Connections, options and handles are shared
 * between callers and that thread under one mutex, while file reads are done before it is taken.
 */
#include "platform/ras.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/codepage.h"
#include "platform/config_file.h"
#include "platform/nm_ras.h"
#include "platform/utf8.h"
#include "platform/registry.h"

namespace tarnvik {

// The terminator always has its byte; a longer name is cut to kEntryNameBytes - 1 bytes. Names
// from ParsePhonebook are never cut, as it refuses those that would not fit.
void CopyEntryName(char (&field)[kEntryNameBytes], std::string_view name) {
  const std::size_t n = std::min(name.size(), kEntryNameBytes - 1);
  std::memcpy(field, name.data(), n);
  field[n] = '\0';
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The words are views into s and live no longer than the text behind it. Runs of blanks give no
// empty words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Accepts plain digits only, no sign. The limit of nine digits keeps the sum below 1,000,000,000,
// so it cannot overflow even a 32-bit long. On failure out may hold a partial value: "12x" leaves
// 12 in it.
bool Number(std::string_view s, long max, long& out) {
  if (s.empty() || s.size() > 9) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return out <= max;
}

// The states a successful dial passes through, as a PPP link comes up.
constexpr int kConnectStates[] = {0, 1, 2, 3, 4, 5, 14, RASCS_Connected};
// A failing dial passes through these without an error, then the last one is reported again with
// the error code.
constexpr int kFailStates[] = {0, 1, 2};

// Connections exist in memory only. Handles count up from 1, which leaves 0 to mean that no
// connection was made. A connection stays in the map until HangUp, even when its dial has failed.
class SimulatedRas : public RasService {
 public:
  explicit SimulatedRas(std::string path) : path_(std::move(path)) {
    // Entries scripted "up" are connected from the start. They get no events, so nothing is ever
    // posted for them; they are seen through EnumConnections and GetConnectStatus. No lock is
    // needed, as the scheduler does not run yet.
    for (const auto& e : Load()) {
      if (e.script == PhonebookEntry::Script::Up) {
        Connection& c = connections_[nextHandle_++];
        c.name = e.name;
        c.state = RASCS_Connected;
      }
    }
  }

  ~SimulatedRas() override {
    {
      // Set under the mutex, or the scheduler could test quit_, miss the wake-up and sleep for
      // ever. The lock must be gone before the join, because the thread needs it to leave its
      // wait.
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (scheduler_.joinable()) scheduler_.join();
  }

  unsigned EnumEntries(RasEntryName* entries, std::size_t& bytes, std::size_t& count) override {
    count = 0;
    // The caller fills in the size of the first record beforehand; a mismatch is refused before
    // the phonebook is read.
    if (entries == nullptr || entries[0].size != sizeof(RasEntryName)) return ERROR_INVALID_SIZE;
    const auto book = Load();
    return FillRecords(entries, bytes, count, book.size(), [&](RasEntryName& r, std::size_t i) {
      CopyEntryName(r.name, book[i].name);
    });
  }

  unsigned EnumConnections(RasConnRecord* records, std::size_t& bytes, std::size_t& count) override {
    count = 0;
    if (records == nullptr || records[0].size != sizeof(RasConnRecord)) return ERROR_INVALID_SIZE;
    // Handles and names are copied out so that the caller's buffer is filled without holding up
    // the scheduler. Dials still in progress and failed ones are listed too, not just those that
    // are connected.
    std::vector<std::pair<RasHandle, std::string>> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [handle, c] : connections_) live.emplace_back(handle, c.name);
    }
    return FillRecords(records, bytes, count, live.size(), [&](RasConnRecord& r, std::size_t i) {
      r.handle = live[i].first;
      CopyEntryName(r.name, live[i].second);
    });
  }

  unsigned GetEntryProperties(const std::string& name, RasEntryProperties* entry, std::size_t& bytes) override {
    if (!Find(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // A null or short buffer is a query for the size: bytes returns what is needed. The size field
    // is read only after the buffer is known to hold the record.
    if (entry == nullptr || bytes < kRasEntrySize) {
      bytes = kRasEntrySize;
      return ERROR_BUFFER_TOO_SMALL;
    }
    if (entry->size != kRasEntrySize) return ERROR_INVALID_SIZE;
    std::lock_guard lock(mutex_);
    auto it = options_.find(name);
    // A fresh entry asks for the user name and a network logon, as a new phonebook entry does.
    entry->options = it == options_.end() ? (RASEO_PreviewUserPw | RASEO_NetworkLogon) : it->second;
    return RAS_OK;
  }

  unsigned SetEntryProperties(const std::string& name, const RasEntryProperties& entry, std::size_t bytes,
                              const void*, std::size_t) override {
    if (!Find(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (entry.size != kRasEntrySize || bytes < kRasEntrySize) return ERROR_INVALID_SIZE;
    std::lock_guard lock(mutex_);
    // Kept for the life of this object and never written to the phonebook file. A second call for
    // the same name replaces the options.
    options_[name] = entry.options;
    return RAS_OK;
  }

  unsigned GetEntryDialParams(RasDialParams& params, bool& passwordStored) override {
    passwordStored = false;
    if (params.size != sizeof(RasDialParams)) return ERROR_INVALID_SIZE;
    if (!Find(params.entryName)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // The phonebook holds no credentials, so both come back empty and passwordStored stays false.
    params.userName.clear();
    params.password.clear();
    return RAS_OK;
  }

  // Returns as soon as the events are queued; progress and failure of the dial arrive as posted
  // notifications. RAS_OK therefore says only that the dial was begun, and each error return
  // leaves handle at 0.
  unsigned Dial(const RasDialParams& params, WindowHandle notify, RasHandle& handle) override {
    handle = 0;
    if (params.size != sizeof(RasDialParams)) return ERROR_INVALID_SIZE;
    PhonebookEntry entry;
    if (!Find(params.entryName, &entry)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    const auto start = std::chrono::steady_clock::now();
    // Held to the end, so the scheduler cannot see the connection before its queue is complete.
    std::lock_guard lock(mutex_);
    handle = nextHandle_++;
    Connection& c = connections_[handle];
    c.name = entry.name;
    c.notify = notify;
    auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    switch (entry.script) {
      case PhonebookEntry::Script::Up: c.events.push_back({at(0), RASCS_Connected, 0}); break;
      case PhonebookEntry::Script::Connect: {
        // Eight states make seven steps: the first is due at once and RASCS_Connected exactly at
        // delayMs. Multiplying before dividing spreads the rounding: 100 ms gives 0, 14, 28, 42,
        // 57, 71, 85 and 100.
        const int steps = static_cast<int>(std::size(kConnectStates)) - 1;
        for (int i = 0; i <= steps; ++i) c.events.push_back({at(entry.delayMs * i / steps), kConnectStates[i], 0});
        break;
      }
      case PhonebookEntry::Script::Fail: {
        // Here the delay is split by the number of states, which leaves the last slot for the
        // failure: 3000 ms gives states 0, 1 and 2 at 0, 1000 and 2000, then state 2 with the
        // error at 3000.
        const int steps = static_cast<int>(std::size(kFailStates));
        for (int i = 0; i < steps; ++i) c.events.push_back({at(entry.delayMs * i / steps), kFailStates[i], 0});
        c.events.push_back({at(entry.delayMs), kFailStates[steps - 1], entry.error});
        break;
      }
      // One state and then nothing: the dial neither connects nor fails until it is hung up.
      case PhonebookEntry::Script::Silent: c.events.push_back({at(0), RASCS_OpenPort, 0}); break;
    }
    // The check and the start are under the mutex, so two dials at once cannot start two threads.
    // The wake-up is needed because the scheduler may be waiting for a later event than the new
    // ones.
    if (!scheduler_.joinable()) scheduler_ = std::thread([this] { Schedule(); });
    wake_.notify_all();
    return RAS_OK;
  }

  // The scheduler is not woken: at the time of the erased event it finds nothing due and works out
  // its next wait. Hanging up the same handle twice gives ERROR_INVALID_HANDLE.
  unsigned HangUp(RasHandle handle) override {
    std::lock_guard lock(mutex_);
    // Pending notifications die with the connection: nothing arrives after its hang-up.
    return connections_.erase(handle) != 0 ? RAS_OK : ERROR_INVALID_HANDLE;
  }

  unsigned GetConnectStatus(RasHandle handle, RasConnStatus& status) override {
    if (status.size != sizeof(RasConnStatus)) return ERROR_INVALID_SIZE;
    std::lock_guard lock(mutex_);
    auto it = connections_.find(handle);
    if (it == connections_.end()) return ERROR_INVALID_HANDLE;
    // This is what the scheduler applied last, so a fresh dial shows the default RASCS_OpenPort
    // until its first event is handled.
    status.state = it->second.state;
    status.error = it->second.error;
    return RAS_OK;
  }

  std::string Description() const override {
    return "Соединения устанавливаются по телефонной книге " + path_ + " (имитация)";
  }

  std::string WhyNoEntries() override {
    const ConfigFileRead file = ReadConfigFile(path_, 0, false, true);
    // An empty answer means only that the file could be read; it may still hold no usable entry.
    if (file.status == ConfigFileRead::Status::Read) return {};
    if (file.status == ConfigFileRead::Status::Absent) return "Нет файла телефонной книги " + path_;
    return "Файл телефонной книги " + path_ + " не прочитан: " + ConfigFileProblem(file, kMaxPhonebookBytes);
  }

 private:
  struct Event {
    // Monotonic time, so setting the system clock does not shift a running dial.
    std::chrono::steady_clock::time_point due;
    int state;
    unsigned error;
  };
  struct Connection {
    std::string name;
    WindowHandle notify;
    int state = RASCS_OpenPort;
    unsigned error = 0;
    // Must be in order of due time: the scheduler looks at the front alone, and an earlier event
    // behind it would be late.
    std::deque<Event> events;
  };

  std::vector<PhonebookEntry> Load() const {
    // One byte past the bound tells the parser the file goes on. What is not a regular file
    // (a FIFO would hold the open for ever) has no entries.
    const ConfigFileRead file = ReadConfigFile(path_, kMaxPhonebookBytes + 1, false, true);
    if (file.status != ConfigFileRead::Status::Read) return {};
    return ParsePhonebook(file.bytes);
  }

  // Reads and parses the whole file on each call. Names are compared byte for byte, so case
  // matters.
  bool Find(const std::string& name, PhonebookEntry* out = nullptr) const {
    for (const auto& e : Load()) {
      if (e.name == name) {
        if (out != nullptr) *out = e;
        return true;
      }
    }
    return false;
  }

  // Posts every notification at its time, one thread for all dials.
  void Schedule() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto& [handle, c] : connections_) {
        // Overdue events are all posted in order, so a script with a delay of 0 runs through its
        // states in one pass. Posting happens under the mutex, which keeps a HangUp from slipping
        // in between the state change and its notification.
        while (!c.events.empty() && c.events.front().due <= std::chrono::steady_clock::now()) {
          const Event e = c.events.front();
          c.events.pop_front();
          c.state = e.state;
          c.error = e.error;
          PostTo(c.notify, {WM_RASDIALEVENT, e.state, static_cast<std::int64_t>(e.error), c.name,
                            e.error != 0 ? DialErrorDetail(c.name, e.error) : std::string()});
        }
        if (!c.events.empty()) next = std::min(next, c.events.front().due);
      }
      // max() stands for an empty schedule: the wait then has no deadline and ends with a new dial
      // or the destructor. A spurious wake-up is harmless, as the loop just scans again.
      if (next == std::chrono::steady_clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  std::string path_;
  // Guards the connections, options, next handle and quit flag. path_ needs no lock, as it does
  // not change after construction.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<RasHandle, Connection> connections_;
  std::map<std::string, std::uint32_t> options_;
  RasHandle nextHandle_ = 1;
  std::thread scheduler_;
  bool quit_ = false;
};

// Dials nothing: neither NetworkManager nor a phonebook file was there when the agent started.
class NoService : public RasService {
 public:
  // The reason is shown to the user as it is, both in Description and as the answer to
  // WhyNoEntries. An unknown service name in the settings also leads here.
  explicit NoService(std::string why) : why_(std::move(why)) {}
  unsigned EnumEntries(RasEntryName*, std::size_t&, std::size_t& count) override {
    count = 0;
    return ERROR_CANNOT_OPEN_PHONEBOOK;
  }
  // Having no connections is a valid answer here, so this succeeds with an empty list, whereas
  // EnumEntries fails.
  unsigned EnumConnections(RasConnRecord*, std::size_t& bytes, std::size_t& count) override {
    bytes = 0;
    count = 0;
    return RAS_OK;
  }
  unsigned GetEntryProperties(const std::string&, RasEntryProperties*, std::size_t&) override {
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  }
  unsigned SetEntryProperties(const std::string&, const RasEntryProperties&, std::size_t, const void*,
                              std::size_t) override {
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  }
  unsigned GetEntryDialParams(RasDialParams&, bool& passwordStored) override {
    passwordStored = false;
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  }
  unsigned Dial(const RasDialParams&, WindowHandle, RasHandle& handle) override {
    handle = 0;
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  }
  unsigned HangUp(RasHandle) override { return ERROR_INVALID_HANDLE; }
  unsigned GetConnectStatus(RasHandle, RasConnStatus&) override { return ERROR_INVALID_HANDLE; }
  std::string Description() const override { return "Служба соединений не найдена: " + why_; }
  std::string WhyNoEntries() override { return why_; }

 private:
  std::string why_;
};

}  // namespace

// A code without a text gives an empty string, not null; DialErrorDetail builds a std::string from
// it and then leaves that part out.
const char* DialErrorText(unsigned error) {
  switch (error) {
    case 5: return "нет прав на установку соединения";
    case ERROR_CANNOT_FIND_PHONEBOOK_ENTRY: return "соединение не найдено";
    case ERROR_DISCONNECTION: return "соединение разорвано";
    case ERROR_REMOTE_DISCONNECTION: return "соединение разорвано другой стороной";
    case ERROR_USER_DISCONNECTION: return "соединение разорвано пользователем";
    case ERROR_PORT_NOT_AVAILABLE: return "модем не найден или занят";
    case ERROR_REQUEST_TIMEOUT: return "истекло время ожидания";
    case ERROR_FROM_DEVICE: return "модем сообщил об ошибке";
    case ERROR_LINE_BUSY: return "линия занята";
    case ERROR_NO_ANSWER: return "нет ответа";
    case ERROR_NO_CARRIER: return "нет несущей";
    case ERROR_NO_DIALTONE: return "нет сети";
    case ERROR_AUTHENTICATION_FAILURE: return "неверное имя пользователя или пароль";
    case ERROR_PPP_LCP_TERMINATED: return "ошибка протокола PPP";
    default: return "";
  }
}

std::string DialErrorDetail(std::string_view entry, unsigned error, std::string_view more) {
  std::string detail = "Соединение \"" + std::string(entry) + "\"";
  const std::string text = DialErrorText(error);
  if (!text.empty()) detail += ": " + text;
  if (!more.empty()) detail += " (" + std::string(more) + ")";
  return detail;
}

// Takes lines such as "Office = connect 3000", "Office = fail 678 2000", "Office = silent" and
// "Office = up". A # starts a comment anywhere in the line, so a name can hold neither # nor =.
// Lines that do not fit are skipped without a report, and only accepted entries count towards
// kMaxPhonebookEntries.
std::vector<PhonebookEntry> ParsePhonebook(std::string_view text) {
  std::vector<PhonebookEntry> out;
  if (text.size() > kMaxPhonebookBytes) {
    // The line cut by the bound is left out, not read as a shorter one.
    const std::size_t lastEnd = text.rfind('\n', kMaxPhonebookBytes - 1);
    // A line whose newline is the last byte within the bound is kept. When no line ends within the
    // bound, nothing is left to parse.
    text = text.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
  }
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < kMaxPhonebookEntries) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    line = line.substr(0, line.find('#'));
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    PhonebookEntry e;
    e.name = std::string(Trim(line.substr(0, eq)));
    // Both limits are needed: the first counts characters, the second bytes with room for the
    // terminator, and a Cyrillic letter takes two bytes in UTF-8.
    if (e.name.empty() || Utf8Length(e.name) > kMaxEntryName || e.name.size() >= kEntryNameBytes) continue;
    const auto words = Words(line.substr(eq + 1));
    long a = 0, b = 0;
    if (words.size() == 2 && words[0] == "connect" && Number(words[1], kMaxScriptDelayMs, a)) {
      e.script = PhonebookEntry::Script::Connect;
      e.delayMs = static_cast<int>(a);
    } else if (words.size() == 3 && words[0] == "fail" && Number(words[1], 99999, a) && a != 0 &&
               Number(words[2], kMaxScriptDelayMs, b)) {
      // The code is not 0 here, since the scheduler and its receivers could not tell such a
      // failure from plain progress.
      e.script = PhonebookEntry::Script::Fail;
      e.error = static_cast<unsigned>(a);
      e.delayMs = static_cast<int>(b);
    } else if (words.size() == 1 && words[0] == "silent") {
      e.script = PhonebookEntry::Script::Silent;
    } else if (words.size() == 1 && words[0] == "up") {
      e.script = PhonebookEntry::Script::Up;
    } else {
      continue;
    }
    // The first entry of a name wins, which agrees with Find and keeps the name from being listed
    // twice.
    const bool duplicate =
        std::any_of(out.begin(), out.end(), [&](const PhonebookEntry& o) { return o.name == e.name; });
    if (!duplicate) out.push_back(std::move(e));
  }
  return out;
}

std::string PhonebookPath() {
  const char* path = std::getenv("TARNVIK_PHONEBOOK");
  if (path != nullptr && path[0] != '\0') return path;
  // The folder is joined as it stands, so it has to end with a separator. A variable that is set
  // but empty counts as unset.
  return TarnvikConfigFolder() + "phonebook.txt";
}

std::shared_ptr<RasService> MakeSimulatedRas(const std::string& phonebookPath) {
  return std::make_shared<SimulatedRas>(phonebookPath);
}

// The environment variable goes before the registry value, and either goes before detection. The
// choice is made once: a phonebook file created later does not replace a NoService already handed
// out.
std::shared_ptr<RasService> MakeDialService(Registry& registry) {
  std::string forced;
  if (const char* env = std::getenv("TARNVIK_DIAL_SERVICE"); env != nullptr && env[0] != '\0') {
    forced = env;
  } else if (RegValue value; registry.GetValue(HiveId::LocalMachine, "Comm\\Autoras", "DialService", value) &&
                             value.type == RegType::String) {
    forced = value.text;
  }
  const std::string phonebook = PhonebookPath();
  // A forced service is taken without a probe, even if it does not answer or its file is absent.
  // Names must match exactly; an unknown one is reported through NoService rather than replaced by
  // detection, so a typing error shows.
  if (forced == "NetworkManager") return MakeNetworkManagerRas();
  if (forced == "Phonebook") return MakeSimulatedRas(phonebook);
  if (!forced.empty()) return std::make_shared<NoService>("неизвестная служба соединений \"" + forced + "\"");
  // NetworkManager has precedence over an existing phonebook file. The probe may hold up the
  // caller for as long as its default limit, kBusCallTimeoutMs.
  if (NetworkManagerAnswers()) return MakeNetworkManagerRas();
  // Whatever stands at the path (also what cannot be read) makes it the service, which then
  // says why it has no entries; it is never opened for a blocking read.
  if (ReadConfigFile(phonebook, 0, false, true).status != ConfigFileRead::Status::Absent) {
    return MakeSimulatedRas(phonebook);
  }
  return std::make_shared<NoService>("NetworkManager не отвечает на системной шине, а файла телефонной книги " +
                                     phonebook + " нет");
}

}  // namespace tarnvik
