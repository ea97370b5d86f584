/*
 * Drives dial-up connections through NetworkManager over D-Bus while presenting them as a
 * RasService with handles, RAS states and RAS error codes. One bus connection carries the blocking
 * calls; a second belongs to a watcher thread that receives state signals. Dial records a link and
 * asks for activation, then the signals move that link through its progress steps and post
 * WM_RASDIALEVENT messages to the caller's window. The links and the states that arrived too early
 * are shared between the threads under one mutex, the call bus under another. A link lives until
 * its connection ends, its dial is refused, or a hang-up lets it go.
 */
#include "platform/nm_ras.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/utf8.h"

namespace tarnvik {

namespace {

// Serves twice: as the bus name of the service and as the interface name of its root object.
constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnectionIface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kMm = "org.freedesktop.ModemManager1";
constexpr const char* kMmPath = "/org/freedesktop/ModemManager1";
constexpr const char* kModemIface = "org.freedesktop.ModemManager1.Modem";
constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";

// NMActiveConnectionState and the NMDeviceState values the progress follows.
constexpr std::uint32_t kActivating = 1;
constexpr std::uint32_t kActivated = 2;
constexpr std::uint32_t kDeactivating = 3;
constexpr std::uint32_t kDeactivated = 4;
constexpr std::uint32_t kDevicePrepare = 40;
constexpr std::uint32_t kDeviceConfig = 50;
constexpr std::uint32_t kDeviceNeedAuth = 60;
constexpr std::uint32_t kDeviceIpConfig = 70;
constexpr std::uint32_t kDeviceActivated = 100;
constexpr std::uint32_t kDeviceFailed = 120;

// Whatever NetworkManager holds, one listing reads at most this many objects.
constexpr std::size_t kMaxObjects = 256;
// Active connections that were seen before their dial learnt their path.
constexpr std::size_t kMaxEarlyStates = 64;
// How often a hang-up that no signal confirmed asks for the connection's state itself.
constexpr int kHangUpRecheckMs = 500;
// How long the call bus is left alone after a call that timed out.
constexpr std::int64_t kStallMs = 10000;

// The progress a dial shows, as the simulated one does; a device state moves it up to an index.
constexpr int kProgress[] = {0, 1, 2, 3, 4, 5, 14};
// The highest index into kProgress, not a RAS state: index 6 holds the state 14.
constexpr int kLastProgress = static_cast<int>(std::size(kProgress)) - 1;

// Returns an index into kProgress, or -1 for a device state that moves nothing. The states from 70
// up to 99 share index 6, so the later activation phases add no further step.
int ProgressIndexOf(std::uint32_t deviceState) {
  if (deviceState >= kDeviceIpConfig && deviceState < kDeviceActivated) return 6;
  if (deviceState == kDeviceNeedAuth) return 5;
  if (deviceState == kDeviceConfig) return 4;
  if (deviceState == kDevicePrepare) return 2;
  return -1;
}

// Deleter for BusPtr: closes the connection before dropping the reference, so messages still
// queued on it cannot keep it open.
struct BusCloser {
  void operator()(sd_bus* bus) const {
    // No flush: a peer that reads nothing must not hold the exit.
    sd_bus_close(bus);
    sd_bus_unref(bus);
  }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

// Drops the reference that a successful call hands over with its reply, on every way out of the
// scope.
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Owns the strings sd-bus may put into an error. Copying is disabled because two copies would free
// the same strings.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&e); }
  bool Is(const char* name) const { return sd_bus_error_has_name(&e, name) != 0; }
  // Picks the most telling text there is: the message from the peer, then the error name, then the
  // errno text of rc, with either sign accepted.
  std::string Text(int rc) const {
    if (e.message != nullptr && e.message[0] != '\0') return e.message;
    if (e.name != nullptr) return e.name;
    return std::strerror(rc < 0 ? -rc : rc);
  }
};

// Opens the system bus for an empty address, else a client connection to the given one. On failure
// it returns null and leaves the reason in why.
BusPtr OpenBus(const std::string& address, int timeoutMs, std::string& why) {
  sd_bus* raw = nullptr;
  int rc = 0;
  if (address.empty()) {
    rc = sd_bus_open_system(&raw);
  } else {
    rc = sd_bus_new(&raw);
    if (rc >= 0) {
      // Holds the new bus while it is being set up, so a failing step closes it. On success
      // release() hands it back to raw, which is wrapped again at the end.
      BusPtr bus(raw);
      if ((rc = sd_bus_set_address(raw, address.c_str())) >= 0 && (rc = sd_bus_set_bus_client(raw, 1)) >= 0 &&
          (rc = sd_bus_start(raw)) >= 0) {
        bus.release();
      } else {
        // The guard frees the bus on leaving this block; clearing raw keeps the code below from
        // using it.
        raw = nullptr;
      }
    }
  }
  if (rc < 0 || raw == nullptr) {
    why = std::strerror(-rc);
    return {};
  }
  // sd-bus counts in microseconds: 5000 ms becomes 5000000. The cast comes first so the product is
  // computed in 64 bits.
  sd_bus_set_method_call_timeout(raw, static_cast<std::uint64_t>(timeoutMs) * 1000);
  return BusPtr(raw);
}

// Tells whether a connection id can serve as an entry name. Ids that are empty, too long in bytes
// or in characters, or that contain control characters are left out of the listings, since callers
// find an entry again by its exact name.
bool Fits(const std::string& id) {
  if (id.empty() || id.size() >= kEntryNameBytes || Utf8Length(id) > kMaxEntryName) return false;
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
  // count as control characters.
  return std::none_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Reads "id" and "type" of the "connection" setting from GetSettings' a{sa{sv}}.
bool ReadIdAndType(sd_bus_message* m, std::string& id, std::string& type) {
  // Walks the nested dictionaries in order, as sd-bus reads a message only forwards. Entering
  // returns 0 at the end of an array, which ends the loops. A setting that is absent leaves its
  // string as the caller passed it.
  if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
    const char* section = nullptr;
    if (sd_bus_message_read(m, "s", &section) < 0) return false;
    if (std::strcmp(section, "connection") != 0) {
      // An unwanted section must still be consumed, or leaving its dictionary entry would fail.
      if (sd_bus_message_skip(m, "a{sv}") < 0) return false;
    } else {
      if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return false;
        const char* contents = nullptr;
        std::string* into = std::strcmp(key, "id") == 0 ? &id : std::strcmp(key, "type") == 0 ? &type : nullptr;
        // Looks at the type inside the variant before reading: only a string is taken, and a value
        // of another type is skipped like an unknown key.
        if (into != nullptr && sd_bus_message_peek_type(m, nullptr, &contents) > 0 && contents != nullptr &&
            std::strcmp(contents, "s") == 0) {
          const char* value = nullptr;
          if (sd_bus_message_read(m, "v", "s", &value) < 0) return false;
          *into = value;
        } else if (sd_bus_message_skip(m, "v") < 0) {
          return false;
        }
        if (sd_bus_message_exit_container(m) < 0) return false;
      }
      if (sd_bus_message_exit_container(m) < 0) return false;
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// Copies an array of object paths. sd-bus allocates both the list and its strings, so the loop
// frees each string even past the limit: of 300 paths, 256 are kept and 300 freed.
std::vector<std::string> ReadPaths(sd_bus_message* m) {
  std::vector<std::string> out;
  char** list = nullptr;
  if (sd_bus_message_read_strv(m, &list) < 0 || list == nullptr) return out;
  for (char** p = list; *p != nullptr; ++p) {
    if (out.size() < kMaxObjects) out.emplace_back(*p);
    std::free(*p);
  }
  std::free(list);
  return out;
}

// Steady time, so setting the wall clock neither stretches nor cuts short a stall or a recheck
// interval.
std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Uses callMutex_ for bus calls and mutex_ for the links. No method holds both at once: a slow
// NetworkManager would otherwise block the watcher and every caller that only needs a link. Keep
// bus calls out of sections under mutex_.
class NmRas : public RasService {
 public:
  // Never fails: if the call bus does not open, the reason stays in openError_ and later calls
  // report errors. Without the watch bus or the pipe no watcher starts, and no signals are
  // handled.
  NmRas(std::string address, int timeoutMs) : address_(std::move(address)), timeoutMs_(timeoutMs) {
    call_ = OpenBus(address_, timeoutMs_, openError_);
    std::string ignored;
    watch_ = OpenBus(address_, timeoutMs_, ignored);
    if (watch_ && ::pipe(wake_) == 0) {
      // Matched before the first dial, so no state change of it can slip past.
      // Anybody on the bus may send a signal of NetworkManager's interfaces: only those of the
      // name's present owner count, and the bus itself tells when the owner changes.
      sd_bus_match_signal(watch_.get(), nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameOwnerChanged", &NmRas::OnOwnerSignal, this);
      // Asked after the owner match is in place, so an owner change during the question is still
      // delivered as a signal and corrects the answer.
      ReadOwner();
      sd_bus_match_signal(watch_.get(), nullptr, kNm, nullptr, kActiveIface, "StateChanged", &NmRas::OnActiveSignal,
                          this);
      sd_bus_match_signal(watch_.get(), nullptr, kNm, nullptr, kDeviceIface, "StateChanged", &NmRas::OnDeviceSignal,
                          this);
      // Started last: from here on the watch bus and owner_ belong to the thread, and the
      // constructor must not touch them again.
      watcher_ = std::thread([this] { Watch(); });
    }
  }

  // quit_ is set before the byte is written, so the watcher sees it as soon as poll returns. The
  // join comes before the pipe is closed, because the thread still polls its read end.
  ~NmRas() override {
    quit_ = true;
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
    }
    if (watcher_.joinable()) watcher_.join();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The caller puts the record size into the first record, and a mismatch is refused before
  // anything is written to the records. count is zeroed first so these early returns report no
  // entries.
  unsigned EnumEntries(RasEntryName* entries, std::size_t& bytes, std::size_t& count) override {
    count = 0;
    if (entries == nullptr || entries[0].size != sizeof(RasEntryName)) return ERROR_INVALID_SIZE;
    std::vector<Entry> book;
    if (!ListEntries(book)) return ERROR_CANNOT_OPEN_PHONEBOOK;
    return FillRecords(entries, bytes, count, book.size(), [&](RasEntryName& r, std::size_t i) {
      CopyEntryName(r.name, book[i].id);
    });
  }

  // Lists connections that are fully up, including ones this program did not dial. Those get a
  // link of their own here, so their handles work in HangUp and GetConnectStatus.
  unsigned EnumConnections(RasConnRecord* records, std::size_t& bytes, std::size_t& count) override {
    count = 0;
    if (records == nullptr || records[0].size != sizeof(RasConnRecord)) return ERROR_INVALID_SIZE;
    std::vector<Active> active;
    // The bus is asked before mutex_ is taken; only the matching of paths to handles needs the
    // lock.
    if (!ListActive(active)) return ERROR_CANNOT_OPEN_PHONEBOOK;
    std::vector<std::pair<RasHandle, std::string>> up;
    {
      std::lock_guard lock(mutex_);
      for (const auto& a : active) {
        if (a.state == kActivated) up.emplace_back(HandleOf(a.path, a.id), a.id);
      }
    }
    return FillRecords(records, bytes, count, up.size(), [&](RasConnRecord& r, std::size_t i) {
      r.handle = up[i].first;
      CopyEntryName(r.name, up[i].second);
    });
  }

  unsigned GetEntryProperties(const std::string& name, RasEntryProperties* entry, std::size_t& bytes) override {
    if (!FindEntry(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // A null or short buffer is answered with the size needed in bytes, so a caller can ask once
    // for the size and again with room.
    if (entry == nullptr || bytes < kRasEntrySize) {
      bytes = kRasEntrySize;
      return ERROR_BUFFER_TOO_SMALL;
    }
    if (entry->size != kRasEntrySize) return ERROR_INVALID_SIZE;
    // NetworkManager asks nobody for a password at dial time: its secrets are stored.
    entry->options = 0;
    return RAS_OK;
  }

  unsigned SetEntryProperties(const std::string& name, const RasEntryProperties& entry, std::size_t bytes,
                              const void*, std::size_t) override {
    // Checks the name and the sizes but stores nothing: a later GetEntryProperties still gives
    // options 0.
    if (!FindEntry(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (entry.size != kRasEntrySize || bytes < kRasEntrySize) return ERROR_INVALID_SIZE;
    return RAS_OK;
  }

  unsigned GetEntryDialParams(RasDialParams& params, bool& passwordStored) override {
    // Stays false on success too, matching the empty user name and password returned below.
    passwordStored = false;
    if (params.size != sizeof(RasDialParams)) return ERROR_INVALID_SIZE;
    if (!FindEntry(params.entryName)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // The user name and password stay with NetworkManager; this program never reads them.
    params.userName.clear();
    params.password.clear();
    return RAS_OK;
  }

  // First adopts a connection of that name that is already up or coming up; otherwise it records a
  // link, asks NetworkManager to activate the entry and ties the returned path to the link. RAS_OK
  // means the dial was taken on, not that it succeeded: a refusal by NetworkManager reaches the
  // window as a message.
  unsigned Dial(const RasDialParams& params, WindowHandle notify, RasHandle& handle) override {
    handle = 0;
    if (params.size != sizeof(RasDialParams)) return ERROR_INVALID_SIZE;
    const std::string name = params.entryName;
    Entry entry;
    if (!FindEntry(name, &entry)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;

    std::vector<Active> active;
    // The result is not needed: a failed listing leaves the vector empty, and the dial goes on to
    // the activation.
    ListActive(active);
    for (const auto& a : active) {
      // A connection that is already deactivating does not count, so it leads to a new activation.
      if (a.id != name || (a.state != kActivated && a.state != kActivating)) continue;
      // Somebody else brought it up (NetworkManager itself, an operator): used as is.
      std::lock_guard lock(mutex_);
      // May return the handle of an earlier dial of ours for the same path; the link then keeps
      // its ours flag and only the window to notify changes.
      handle = HandleOf(a.path, a.id);
      Link& link = links_[handle];
      link.notify = notify;
      // Apply ignores an activation the link already knows, so a new window would hear nothing;
      // Connected is posted directly instead.
      if (link.connected) {
        Post(link, RASCS_Connected, 0);
      } else {
        // An activated connection runs through the progress steps to Connected here. One still
        // activating posts nothing yet; its StateChanged signal will find the link by path.
        Apply(link, a.state, 0);
      }
      return RAS_OK;
    }

    {
      // The link exists before the bus call, which runs without this lock. A hang-up in that time
      // finds it without a path and erases it, which the lookup after the call detects.
      std::lock_guard lock(mutex_);
      handle = nextHandle_++;
      Link& link = links_[handle];
      link.name = name;
      link.notify = notify;
      link.ours = true;
      Progress(link, 0);
    }
    std::string path;
    std::vector<std::string> devices;
    unsigned error = 0;
    std::string why;
    {
      std::lock_guard lock(callMutex_);
      BusError e;
      sd_bus_message* reply = nullptr;
      // The two "/" arguments leave the choice of device and specific object to NetworkManager. A
      // call bus that is closed or stalled gives -ENOTCONN without sending anything.
      const int rc = Usable() ? Call(sd_bus_call_method, kNm, kNmPath, kNm, "ActivateConnection", &e.e, &reply,
                                                "ooo", entry.path.c_str(), "/", "/")
                           : -ENOTCONN;
      MessagePtr owned(reply);
      const char* p = nullptr;
      if (rc >= 0 && sd_bus_message_read(reply, "o", &p) >= 0 && p != nullptr) {
        path = p;
        BusError de;
        sd_bus_message* list = nullptr;
        // The devices are needed to match device signals to this dial. If they cannot be read, the
        // list stays empty and DeviceStateChanged may add one later.
        if (Call(sd_bus_get_property, kNm, path.c_str(), kActiveIface, "Devices", &de.e, &list, "ao") >= 0) {
          devices = ReadPaths(list);
        }
        sd_bus_message_unref(list);
      } else {
        error = ErrorOfCall(e, rc);
        why = e.Text(rc);
      }
    }
    std::lock_guard lock(mutex_);
    // Looked up afresh, since the lock was released during the call and an earlier reference could
    // point to an erased link.
    auto it = links_.find(handle);
    if (it == links_.end()) return RAS_OK;  // hung up meanwhile
    Link& link = it->second;
    if (path.empty()) {
      // Refused at once: reported like any failure, so the dialer judges it the same way.
      Fail(link, error, why);
      // Erased only after Fail has used the link's name and window.
      links_.erase(it);
      return RAS_OK;
    }
    // From here on signals for this path find the link. The lock is held until the early states
    // are checked, so none can fall between the two.
    link.path = path;
    link.devices = std::move(devices);
    Progress(link, 1);
    // A signal can overtake the reply with the path. It was then kept as unknown and is replayed
    // now: a stored state 2 posts the remaining steps and then Connected.
    if (auto early = early_.find(path); early != early_.end()) {
      const auto [state, reason] = early->second;
      early_.erase(early);
      Apply(link, state, reason);
      // The replayed state may already be the end of the connection. Apply only marks the link,
      // and its caller removes it.
      if (link.gone) links_.erase(handle);
    }
    return RAS_OK;
  }

  // Only a connection this program started is taken down. After a successful request the link
  // stays, marked as hung up, until the watcher or GetConnectStatus learns that the connection has
  // ended.
  unsigned HangUp(RasHandle handle) override {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      auto it = links_.find(handle);
      if (it == links_.end()) return ERROR_INVALID_HANDLE;
      Link& link = it->second;
      if (!link.ours) {
        // Left up as it was found; the handle is let go, so nobody waits for it to end.
        links_.erase(it);
        changed_.notify_all();
        return kConnectionNotOurs;
      }
      // Marked before the request goes out, so a quick end signal counts as the hang-up and not as
      // a dropped line. Clearing notify stops further messages for this link.
      link.hungUp = true;
      link.notify = {};
      // The activation call has not returned a path yet, so there is nothing to name to
      // NetworkManager; Dial will find the link missing.
      if (link.path.empty()) {
        links_.erase(it);
        return RAS_OK;
      }
      // Copied, because the link may be erased once the lock is released.
      path = link.path;
    }
    BusError e;
    int rc;
    {
      std::lock_guard lock(callMutex_);
      rc = Usable() ? Call(sd_bus_call_method, kNm, kNmPath, kNm, "DeactivateConnection", &e.e, nullptr, "o",
                                      path.c_str())
                 : -ENOTCONN;
    }
    if (rc >= 0) return RAS_OK;
    // The connection is already gone, so no signal can be counted on to remove the link; it is
    // dropped here and the hang-up counts as done.
    if (e.Is("org.freedesktop.NetworkManager.ConnectionNotActive") ||
        e.Is("org.freedesktop.NetworkManager.UnknownConnection") || e.Is(SD_BUS_ERROR_UNKNOWN_OBJECT)) {
      Forget(handle);
      return RAS_OK;
    }
    return ErrorOfCall(e, rc);
  }

  // Reports the last state and error recorded for the handle without asking the bus, except after
  // a hang-up. ERROR_INVALID_HANDLE then tells the caller that the connection has ended.
  unsigned GetConnectStatus(RasHandle handle, RasConnStatus& status) override {
    if (status.size != sizeof(RasConnStatus)) return ERROR_INVALID_SIZE;
    std::string recheck;
    {
      std::unique_lock lock(mutex_);
      auto it = links_.find(handle);
      if (it == links_.end()) return ERROR_INVALID_HANDLE;
      if (it->second.hungUp) {
        // The dialer asks until the handle is gone: wait here for the signal instead of spinning.
        changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return links_.count(handle) == 0; });
        // The wait releases the lock, so the watcher may have erased the link and made the old
        // iterator invalid.
        it = links_.find(handle);
        if (it == links_.end()) return ERROR_INVALID_HANDLE;
        const std::int64_t now = MonotonicMs();
        // Limits the bus queries: a caller that polls without pause waits 50 ms each time, so
        // about one poll in ten asks the bus.
        if (now - it->second.checkedMs >= kHangUpRecheckMs) {
          it->second.checkedMs = now;
          recheck = it->second.path;
        }
      }
      status.state = it->second.state;
      status.error = it->second.error;
    }
    // Done after the lock is released, because StillActive waits for the call bus.
    if (!recheck.empty() && !StillActive(recheck)) {
      Forget(handle);
      return ERROR_INVALID_HANDLE;
    }
    return RAS_OK;
  }

  std::string Description() const override { return "Соединения устанавливает NetworkManager"; }

  // An empty result means that usable entries exist; otherwise the text tells an unanswered
  // listing from an empty one.
  std::string WhyNoEntries() override {
    std::vector<Entry> book;
    std::string why;
    if (!ListEntries(book, &why)) return "NetworkManager не ответил: " + why;
    if (book.empty()) return "В NetworkManager нет соединений типа gsm, cdma, pppoe или bluetooth";
    return {};
  }

  // Asks ModemManager for its objects, keeps those that have the Modem interface and enables each
  // of them. True means at least one accepted; the call bus stays locked throughout.
  bool PowerUpModems() override {
    std::vector<std::string> modems;
    std::lock_guard lock(callMutex_);
    if (!Usable()) return false;
    {
      BusError e;
      sd_bus_message* reply = nullptr;
      if (Call(sd_bus_call_method, kMm, kMmPath, kObjectManagerIface, "GetManagedObjects", &e.e, &reply, "") <
          0) {
        return false;
      }
      MessagePtr owned(reply);
      if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") <= 0) return false;
      // The limit is tested first, so no further object is entered once 256 modems have been
      // collected.
      while (modems.size() < kMaxObjects && sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0) return false;
        bool isModem = false;
        if (sd_bus_message_enter_container(reply, 'a', "{sa{sv}}") <= 0) return false;
        while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
          const char* iface = nullptr;
          // The properties must be skipped before the entry can be left; only the interface name
          // matters here.
          if (sd_bus_message_read(reply, "s", &iface) < 0 || sd_bus_message_skip(reply, "a{sv}") < 0 ||
              sd_bus_message_exit_container(reply) < 0) {
            return false;
          }
          isModem = isModem || std::strcmp(iface, kModemIface) == 0;
        }
        // Two levels end here: the array of interfaces and then the entry of the object.
        if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0) return false;
        if (isModem) modems.emplace_back(path);
      }
    }
    bool any = false;
    for (const auto& path : modems) {
      BusError e;
      // The call stands left of the || on purpose: with any first, the modems after the first
      // success would not be enabled.
      any = Call(sd_bus_call_method, kMm, path.c_str(), kModemIface, "Enable", &e.e, nullptr, "b", 1) >= 0 || any;
    }
    return any;
  }

 private:
  struct Entry {
    std::string path, id;
  };
  struct Active {
    std::string path, id;
    std::uint32_t state = 0;
  };
  // One handle's state, guarded by mutex_. gone only marks a link as finished; whoever called
  // Apply or Fail erases it, so that references stay valid until then.
  struct Link {
    std::string name, path;
    std::vector<std::string> devices;
    WindowHandle notify;
    // Set only by Dial for its own activation; it decides whether HangUp may take the connection
    // down and whether device states count as progress.
    bool ours = false;
    bool connected = false;
    bool hungUp = false;
    bool gone = false;
    int progress = -1;  // index into kProgress
    int state = RASCS_OpenPort;
    unsigned error = 0;
    // Why the device failed, kept until the active connection ends, since it explains a failed
    // dial better than the connection's own reason; 0 means none was seen.
    std::uint32_t deviceReason = 0;
    std::int64_t checkedMs = 0;
  };

  // Under callMutex_. After a call that timed out the bus is left alone for a while, so a
  // NetworkManager that hangs costs one time-out per operation, not one per call.
  bool Usable() const { return call_ && MonotonicMs() >= stalledUntilMs_; }

  // Adds the call bus as first argument and notes a time-out. One at 60000 ms makes Usable false
  // until 70000 ms, so calls that check it return at once.
  template <typename Function, typename... Args>
  int Call(Function function, Args... args) {
    const int rc = function(call_.get(), args...);
    if (rc == -ETIMEDOUT) stalledUntilMs_ = MonotonicMs() + kStallMs;
    return rc;
  }

  // Maps a failed call to a RAS code. A time-out on this side and a missing reply reported by the
  // bus count as the same; errors without a mapping, -ENOTCONN among them, become ERROR_UNKNOWN.
  unsigned ErrorOfCall(const BusError& e, int rc) const {
    if (rc == -ETIMEDOUT || e.Is(SD_BUS_ERROR_TIMEOUT) || e.Is(SD_BUS_ERROR_NO_REPLY)) return ERROR_REQUEST_TIMEOUT;
    if (e.Is("org.freedesktop.NetworkManager.UnknownConnection")) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (e.Is("org.freedesktop.NetworkManager.UnknownDevice") ||
        e.Is("org.freedesktop.NetworkManager.ConnectionNotAvailable")) {
      return ERROR_PORT_NOT_AVAILABLE;
    }
    if (e.Is("org.freedesktop.NetworkManager.PermissionDenied") || e.Is(SD_BUS_ERROR_ACCESS_DENIED)) return 5;
    return ERROR_UNKNOWN;
  }

  // Fetches the connection paths, then the settings of each one, and keeps the dial-up kinds whose
  // id can serve as a name. Nothing is cached, so each listing shows the present state. False
  // means the bus did not deliver; an empty book with true means there are no such entries.
  bool ListEntries(std::vector<Entry>& out, std::string* why = nullptr) {
    out.clear();
    std::lock_guard lock(callMutex_);
    if (!Usable()) {
      // An open but unusable bus is in its stall period, so a time-out is reported; without a bus,
      // the error from opening it is.
      if (why != nullptr) *why = call_ ? DialErrorText(ERROR_REQUEST_TIMEOUT) : openError_;
      return false;
    }
    std::vector<std::string> paths;
    {
      BusError e;
      sd_bus_message* reply = nullptr;
      const int rc =
          Call(sd_bus_call_method, kNm, kSettingsPath, kSettingsIface, "ListConnections", &e.e, &reply, "");
      MessagePtr owned(reply);
      if (rc < 0) {
        if (why != nullptr) *why = rc == -ETIMEDOUT ? DialErrorText(ERROR_REQUEST_TIMEOUT) : e.Text(rc);
        return false;
      }
      paths = ReadPaths(reply);
    }
    for (const auto& path : paths) {
      BusError e;
      sd_bus_message* reply = nullptr;
      const int rc =
          Call(sd_bus_call_method, kNm, path.c_str(), kConnectionIface, "GetSettings", &e.e, &reply, "");
      MessagePtr owned(reply);
      if (rc < 0) {
        // One that went away meanwhile is no entry; a bus that stopped answering ends the listing.
        if (rc == -ETIMEDOUT || e.Is(SD_BUS_ERROR_NO_REPLY) || e.Is(SD_BUS_ERROR_TIMEOUT)) {
          if (why != nullptr) *why = DialErrorText(ERROR_REQUEST_TIMEOUT);
          return false;
        }
        continue;
      }
      std::string id, type;
      if (!ReadIdAndType(reply, id, type) || !IsDialUpKind(type) || !Fits(id)) continue;
      // Callers select by id alone, so of several connections with the same id only the first one
      // listed can be reached.
      if (std::any_of(out.begin(), out.end(), [&](const Entry& o) { return o.id == id; })) continue;
      if (out.size() >= kMaxPhonebookEntries) break;
      out.push_back({path, id});
    }
    return true;
  }

  // Goes through a full listing each time, so a connection deleted meanwhile is no longer found. A
  // listing that fails also gives false.
  bool FindEntry(const std::string& name, Entry* found = nullptr) {
    std::vector<Entry> book;
    if (!ListEntries(book)) return false;
    for (auto& e : book) {
      if (e.id == name) {
        if (found != nullptr) *found = e;
        return true;
      }
    }
    return false;
  }

  // Reads a string property; the caller must hold callMutex_. sd-bus returns an allocated copy,
  // which is freed here.
  bool GetString(const std::string& path, const char* iface, const char* name, std::string& out) {
    BusError e;
    char* value = nullptr;
    if (Call(sd_bus_get_property_string, kNm, path.c_str(), iface, name, &e.e, &value) < 0) return false;
    out = value != nullptr ? value : "";
    std::free(value);
    return true;
  }

  // The active connections of the dial-up kinds.
  bool ListActive(std::vector<Active>& out) {
    out.clear();
    std::lock_guard lock(callMutex_);
    if (!Usable()) return false;
    std::vector<std::string> paths;
    {
      BusError e;
      sd_bus_message* reply = nullptr;
      const int rc = Call(sd_bus_get_property, kNm, kNmPath, kNm, "ActiveConnections", &e.e, &reply, "ao");
      MessagePtr owned(reply);
      if (rc < 0) return false;
      paths = ReadPaths(reply);
    }
    for (const auto& path : paths) {
      Active a;
      a.path = path;
      std::string type;
      BusError e;
      // The type is read first, so a connection of another kind costs one call instead of three. A
      // connection that vanishes between the calls fails one of them and is left out.
      if (!GetString(path, kActiveIface, "Type", type) || !IsDialUpKind(type) ||
          !GetString(path, kActiveIface, "Id", a.id) || !Fits(a.id) ||
          Call(sd_bus_get_property_trivial, kNm, path.c_str(), kActiveIface, "State", &e.e, 'u', &a.state) < 0) {
        continue;
      }
      out.push_back(std::move(a));
    }
    return true;
  }

  bool StillActive(const std::string& path) {
    std::lock_guard lock(callMutex_);
    // An unusable bus counts as ended, so a caller waiting out a hang-up is let go during a stall.
    if (!Usable()) return false;
    BusError e;
    std::uint32_t state = 0;
    const int rc =
        Call(sd_bus_get_property_trivial, kNm, path.c_str(), kActiveIface, "State", &e.e, 'u', &state);
    // Only errors saying that the object or its property no longer exists prove the end. Another
    // failure leaves the connection counted as active; after a time-out the next recheck falls
    // into the stall and ends the wait.
    if (rc < 0) return !(e.Is(SD_BUS_ERROR_UNKNOWN_OBJECT) || e.Is(SD_BUS_ERROR_UNKNOWN_METHOD) ||
                         e.Is(SD_BUS_ERROR_UNKNOWN_INTERFACE) || e.Is(SD_BUS_ERROR_UNKNOWN_PROPERTY));
    return state != kDeactivated;
  }

  // Under mutex_: the handle of an active connection, the same one for the same path.
  RasHandle HandleOf(const std::string& path, const std::string& id) {
    // Reusing the link keeps a connection dialled here under the handle Dial gave out, instead of
    // making a second, foreign one.
    for (auto& [handle, link] : links_) {
      if (link.path == path && !link.gone) return handle;
    }
    // Numbers count up from 1, which leaves 0 for "no handle". The new link keeps ours false, so
    // HangUp will not take this connection down.
    const RasHandle handle = nextHandle_++;
    Link& link = links_[handle];
    link.name = id;
    link.path = path;
    return handle;
  }

  // Removes a link without posting anything and wakes a GetConnectStatus that waits for the handle
  // to disappear.
  void Forget(RasHandle handle) {
    std::lock_guard lock(mutex_);
    links_.erase(handle);
    changed_.notify_all();
  }

  // Under mutex_.
  void Post(Link& link, int state, unsigned error, const std::string& detail = {}) {
    // Recorded even when no window is set, because GetConnectStatus reads these fields.
    link.state = state;
    link.error = error;
    if (link.notify) PostTo(link.notify, {WM_RASDIALEVENT, state, static_cast<std::int64_t>(error), link.name, detail});
  }

  // Posts each step up to upTo and never goes back. From index 1, a device state worth index 4
  // posts 2, 3 and 4; a lower or equal index posts nothing.
  void Progress(Link& link, int upTo) {
    while (link.progress < upTo && link.progress < kLastProgress) Post(link, kProgress[++link.progress], 0);
  }

  // Reports the error with the last state reached, showing how far the dial got. The caller must
  // erase the link afterwards.
  void Fail(Link& link, unsigned error, const std::string& why = {}) {
    link.gone = true;
    Post(link, link.state, error, DialErrorDetail(link.name, error, why));
  }

  // Under mutex_: a state of the link's active connection.
  void Apply(Link& link, std::uint32_t state, std::uint32_t reason) {
    if (state == kActivated) {
      // A repeated activation is ignored, so Connected is posted once by this path. The steps not
      // yet shown are posted first, so the window sees the usual sequence even when device signals
      // were missed.
      if (!link.connected) {
        link.connected = true;
        Progress(link, kLastProgress);
        Post(link, RASCS_Connected, 0);
      }
    } else if (state == kDeactivating || state == kDeactivated) {
      if (link.gone) return;
      if (link.hungUp) {
        // Deactivating is not enough after a hang-up: the handle stays valid until the connection
        // is really down, and GetConnectStatus relies on that.
        if (state == kDeactivated) link.gone = true;
      } else if (link.connected) {
        // The link dropped by itself: the supervision and the repair take it from here.
        link.gone = true;
        Post(link, RASCS_Disconnected, 0);
      } else {
        // Ended before it was ever up, so the dial failed. With a stored device reason 23 the
        // result is ERROR_LINE_BUSY; with none, the connection's own reason is mapped.
        const unsigned error =
            link.deviceReason != 0 ? DialErrorOfDeviceReason(link.deviceReason) : DialErrorOfActiveReason(reason);
        const std::string why = link.deviceReason != 0 ? "причина устройства " + std::to_string(link.deviceReason)
                                                       : "причина " + std::to_string(reason);
        Fail(link, error, "NetworkManager: " + why);
      }
    }
  }

  // Watcher thread, under mutex_.
  void ActiveStateChanged(const std::string& path, std::uint32_t state, std::uint32_t reason) {
    std::lock_guard lock(mutex_);
    bool known = false;
    // Visits every link with this path and takes the next iterator from erase, as a finished link
    // is removed during the walk.
    for (auto it = links_.begin(); it != links_.end();) {
      if (it->second.path != path) {
        ++it;
        continue;
      }
      known = true;
      Apply(it->second, state, reason);
      it = it->second.gone ? links_.erase(it) : std::next(it);
    }
    if (!known) {
      // Connections this program has no link for land here too, so the map is bounded: when full,
      // the entry with the lowest path makes room. A newer state replaces the older one of the
      // same path.
      if (early_.size() >= kMaxEarlyStates) early_.erase(early_.begin());
      early_[path] = {state, reason};
    }
    // Wakes GetConnectStatus, which checks by itself whether its handle is gone.
    changed_.notify_all();
  }

  // Turns device states into progress for dials started here that are not connected yet; links
  // adopted from others get none of these steps.
  void DeviceStateChanged(const std::string& path, std::uint32_t state, std::uint32_t reason) {
    std::lock_guard lock(mutex_);
    for (auto& [handle, link] : links_) {
      if (!link.ours || link.connected || link.gone) continue;
      // The device is learnt from its first change while the dial is the only one in flight.
      if (link.devices.empty() && !link.path.empty() && state == kDevicePrepare) link.devices.push_back(path);
      if (std::find(link.devices.begin(), link.devices.end(), path) == link.devices.end()) continue;
      // Only the reason is kept. The failure is reported when the active connection itself ends,
      // so the window gets one error and not two.
      if (state == kDeviceFailed) {
        link.deviceReason = reason;
      } else if (const int upTo = ProgressIndexOf(state); upTo >= 0) {
        Progress(link, upTo);
      }
    }
  }

  // Watcher thread (and the constructor, before it runs).
  void ReadOwner() {
    // If NetworkManager is not running, the question fails and owner_ stays empty; its signals are
    // then rejected until NameOwnerChanged names an owner.
    BusError e;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (sd_bus_call_method(watch_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &e.e, &reply, "s", kNm) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) {
      owner_ = owner;
    }
    sd_bus_message_unref(reply);
  }

  // The bus stamps signals with the sender's unique name, not the well-known one, so the
  // comparison is with owner_ and not with kNm.
  bool FromNetworkManager(sd_bus_message* m) const {
    const char* sender = sd_bus_message_get_sender(m);
    return sender != nullptr && !owner_.empty() && owner_ == sender;
  }

  static int OnOwnerSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* sender = sd_bus_message_get_sender(m);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sender != nullptr && std::strcmp(sender, "org.freedesktop.DBus") == 0 &&
        sd_bus_message_read(m, "sss", &name, &before, &after) >= 0 && std::strcmp(name, kNm) == 0) {
      // When the service leaves the bus the new owner is an empty string, which makes
      // FromNetworkManager reject signals until another owner appears.
      static_cast<NmRas*>(self)->owner_ = after;
    }
    return 0;
  }

  // Runs on the watcher thread inside sd_bus_process. The path of the signal's object is the path
  // ActivateConnection returned, which is how it finds its link.
  static int OnActiveSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t state = 0, reason = 0;
    const char* path = sd_bus_message_get_path(m);
    if (!static_cast<NmRas*>(self)->FromNetworkManager(m)) return 0;
    if (path != nullptr && sd_bus_message_read(m, "uu", &state, &reason) >= 0) {
      static_cast<NmRas*>(self)->ActiveStateChanged(path, state, reason);
    }
    return 0;
  }

  static int OnDeviceSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t state = 0, old = 0, reason = 0;
    const char* path = sd_bus_message_get_path(m);
    if (!static_cast<NmRas*>(self)->FromNetworkManager(m)) return 0;
    // The old state is not used but has to be read, as the reason comes after it in the message.
    if (path != nullptr && sd_bus_message_read(m, "uuu", &state, &old, &reason) >= 0) {
      static_cast<NmRas*>(self)->DeviceStateChanged(path, state, reason);
    }
    return 0;
  }

  // Handles everything received, then sleeps until the bus has data, its next deadline comes or
  // the destructor writes to the pipe. A bus error ends the thread, and no more signals are
  // handled.
  void Watch() {
    sd_bus* bus = watch_.get();
    while (!quit_) {
      int rc;
      while ((rc = sd_bus_process(bus, nullptr)) > 0 && !quit_) {
      }
      if (rc < 0 || quit_) break;
      std::uint64_t due = 0;
      // The longest sleep, so quit_ is looked at again at least once a second.
      int waitMs = 1000;
      if (sd_bus_get_timeout(bus, &due) > 0 && due != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // sd-bus gives its deadline as an absolute CLOCK_MONOTONIC time in microseconds, so the
        // present time is taken from the same clock.
        const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        // The added 1 keeps poll from returning before the deadline: 2500 microseconds left become
        // 3 ms, where plain division would give 2. A deadline already past gives 0.
        waitMs = due <= nowUs ? 0 : static_cast<int>(std::min<std::uint64_t>((due - nowUs) / 1000 + 1, 1000));
      }
      // The byte in the pipe is never read, since only the destructor writes it and the loop ends
      // after that.
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, waitMs);
    }
  }

  std::string address_;
  int timeoutMs_;
  std::string openError_;
  std::mutex callMutex_;  // the call bus, one call at a time
  BusPtr call_;
  // Guarded by callMutex_ and measured in MonotonicMs time; 0 means no stall so far.
  std::int64_t stalledUntilMs_ = 0;
  BusPtr watch_;       // the watcher thread's alone
  std::string owner_;  // NetworkManager's unique name on the bus, the watcher thread's
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<RasHandle, Link> links_;
  // Last state and reason by connection path, for signals that matched no link. Guarded by mutex_
  // and used up by Dial.
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> early_;
  RasHandle nextHandle_ = 1;
  // Atomic because the destructor sets it while the watcher reads it without a lock.
  std::atomic<bool> quit_{false};
  int wake_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace

// Decides which connections exist for callers: both the phonebook and the list of active
// connections are filtered by it, so a type not named here can be neither seen nor dialled.
bool IsDialUpKind(std::string_view type) {
  return type == "gsm" || type == "cdma" || type == "pppoe" || type == "bluetooth";
}

// Folds NetworkManager's device reasons into the fewer RAS codes, so several causes share one: 30
// to 33 give ERROR_NO_DIALTONE. The message detail still carries the original number.
unsigned DialErrorOfDeviceReason(unsigned reason) {
  switch (reason) {
    case 7: return ERROR_AUTHENTICATION_FAILURE;           // no secrets
    case 12: case 14: return ERROR_PPP_LCP_TERMINATED;     // PPP did not start, PPP failed
    case 13: return ERROR_REMOTE_DISCONNECTION;            // PPP disconnected
    case 23: return ERROR_LINE_BUSY;
    case 24: return ERROR_NO_DIALTONE;
    case 25: return ERROR_NO_CARRIER;
    case 26: case 29: return ERROR_NO_ANSWER;              // dial timeout, APN failed
    case 27: case 28: case 57: return ERROR_FROM_DEVICE;   // dial, init, modem failed
    case 30: case 31: case 32: case 33: return ERROR_NO_DIALTONE;  // not registered in a network
    case 34: case 46: case 47: case 48: case 59: return ERROR_AUTHENTICATION_FAILURE;  // SIM PIN, PUK
    case 36: case 43: case 44: case 45: case 52: return ERROR_PORT_NOT_AVAILABLE;     // no modem, no SIM
    default: return ERROR_UNKNOWN;
  }
}

// Used when no device reason was recorded for the failed dial. Reasons without a case of their own
// become ERROR_UNKNOWN.
unsigned DialErrorOfActiveReason(unsigned reason) {
  switch (reason) {
    case 2: return ERROR_USER_DISCONNECTION;
    case 3: return ERROR_DISCONNECTION;
    case 6: case 7: return ERROR_REQUEST_TIMEOUT;
    case 9: case 10: return ERROR_AUTHENTICATION_FAILURE;
    case 13: case 14: return ERROR_PORT_NOT_AVAILABLE;
    default: return ERROR_UNKNOWN;
  }
}

// Returns an object even when the bus cannot be reached; the failure then shows in the calls and
// in WhyNoEntries.
std::shared_ptr<RasService> MakeNetworkManagerRas(const std::string& busAddress, int callTimeoutMs) {
  return std::make_shared<NmRas>(busAddress, callTimeoutMs);
}

// Probes with a short-lived connection of its own, so it can run without a service object. Only
// the success of reading the Version property counts; the value is thrown away. limitMs becomes
// the time-out of that call.
bool NetworkManagerAnswers(const std::string& busAddress, int limitMs) {
  std::string why;
  BusPtr bus = OpenBus(busAddress, limitMs, why);
  if (!bus) return false;
  BusError e;
  char* version = nullptr;
  const int rc = sd_bus_get_property_string(bus.get(), kNm, kNmPath, kNm, "Version", &e.e, &version);
  std::free(version);
  return rc >= 0;
}

}  // namespace tarnvik
