#pragma once
// The remote access service as the dialer uses it: phonebook entries and active connections
// listed into caller buffers (a buffer too small answers 603 with the size it needs), entry
// properties, stored dial parameters, an asynchronous dial whose progress is posted to a
// target on the message loop as WM_RASDIALEVENT (state in wparam, error in lparam),
// hang-up and connection status. Every record passed in carries its size field.
// Two implementations: NetworkManager over D-Bus (nm_ras.h) for real links, and a simulated
// phonebook read from a text file, so the whole dial-up path runs on machines without a
// modem (tests, the demo). MakeDialService picks one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_loop.h"

namespace tarnvik {

constexpr unsigned WM_RASDIALEVENT = 0xCCCD;

constexpr unsigned RAS_OK = 0;
constexpr unsigned ERROR_INVALID_HANDLE = 6;
constexpr unsigned ERROR_BUFFER_TOO_SMALL = 603;
constexpr unsigned ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
constexpr unsigned ERROR_INVALID_SIZE = 632;
// The dial errors a backend reports for the failures it can tell apart.
constexpr unsigned ERROR_CANNOT_OPEN_PHONEBOOK = 621;
constexpr unsigned ERROR_DISCONNECTION = 628;
constexpr unsigned ERROR_REMOTE_DISCONNECTION = 629;
constexpr unsigned ERROR_USER_DISCONNECTION = 631;
constexpr unsigned ERROR_PORT_NOT_AVAILABLE = 633;
constexpr unsigned ERROR_UNKNOWN = 635;
constexpr unsigned ERROR_REQUEST_TIMEOUT = 638;
constexpr unsigned ERROR_FROM_DEVICE = 651;
constexpr unsigned ERROR_LINE_BUSY = 676;
constexpr unsigned ERROR_NO_ANSWER = 678;
constexpr unsigned ERROR_NO_CARRIER = 679;
constexpr unsigned ERROR_NO_DIALTONE = 680;
constexpr unsigned ERROR_AUTHENTICATION_FAILURE = 691;
constexpr unsigned ERROR_PPP_LCP_TERMINATED = 734;
// HangUp of a connection this program did not bring up: it is left up, as it was found.
constexpr unsigned kConnectionNotOurs = 0x10000;

constexpr int RASCS_OpenPort = 0;
constexpr int RASCS_Connected = 8192;
constexpr int RASCS_Disconnected = 8193;

// Entry names hold at most this many characters; the records leave room for UTF-8.
constexpr std::size_t kMaxEntryName = 20;
constexpr std::size_t kEntryNameBytes = kMaxEntryName * 4 + 1;

// The size the properties record declares, as the service expects it.
constexpr std::uint32_t kRasEntrySize = 3472;
constexpr std::uint32_t RASEO_NetworkLogon = 0x2000;
constexpr std::uint32_t RASEO_PreviewUserPw = 0x01000000;

using RasHandle = std::uint64_t;

struct RasEntryName {
  std::uint32_t size = sizeof(RasEntryName);
  char name[kEntryNameBytes] = {};
};

struct RasConnRecord {
  std::uint32_t size = sizeof(RasConnRecord);
  RasHandle handle = 0;
  char name[kEntryNameBytes] = {};
};

struct RasEntryProperties {
  std::uint32_t size = kRasEntrySize;
  std::uint32_t options = 0;
};

struct RasDialParams {
  std::uint32_t size = sizeof(RasDialParams);
  char entryName[kEntryNameBytes] = {};
  std::string userName;
  std::string password;
};

struct RasConnStatus {
  std::uint32_t size = sizeof(RasConnStatus);
  int state = 0;
  unsigned error = 0;
};

// Copies a name into a record's field, cut to fit.
void CopyEntryName(char (&field)[kEntryNameBytes], std::string_view name);

// The Russian text of a dial error ("нет несущей"); empty for a number without one.
const char* DialErrorText(unsigned error);
// The detail of a failed dial's log line: the entry and, where known, what went wrong.
std::string DialErrorDetail(std::string_view entry, unsigned error, std::string_view more = {});

// A listing into the caller's records: n of them when they fit (at least one record's room is
// asked for), else ERROR_BUFFER_TOO_SMALL with the bytes needed.
template <typename Record, typename FillOne>
unsigned FillRecords(Record* records, std::size_t& bytes, std::size_t& count, std::size_t n, FillOne fillOne) {
  const std::size_t needed = (n == 0 ? 1 : n) * sizeof(Record);
  if (bytes < needed) {
    bytes = needed;
    return ERROR_BUFFER_TOO_SMALL;
  }
  for (std::size_t i = 0; i < n; ++i) {
    records[i] = Record{};
    fillOne(records[i], i);
  }
  bytes = n * sizeof(Record);
  count = n;
  return RAS_OK;
}

class RasService {
 public:
  virtual ~RasService() = default;
  // bytes: in, the buffer's size; out, the size needed (603) or used. count: records filled.
  virtual unsigned EnumEntries(RasEntryName* entries, std::size_t& bytes, std::size_t& count) = 0;
  virtual unsigned EnumConnections(RasConnRecord* connections, std::size_t& bytes, std::size_t& count) = 0;
  // entry null or bytes too small: 603 and the size needed.
  virtual unsigned GetEntryProperties(const std::string& name, RasEntryProperties* entry, std::size_t& bytes) = 0;
  virtual unsigned SetEntryProperties(const std::string& name, const RasEntryProperties& entry, std::size_t bytes,
                                      const void* deviceInfo, std::size_t deviceInfoBytes) = 0;
  // params.entryName names the entry; the stored user name and password are filled in.
  virtual unsigned GetEntryDialParams(RasDialParams& params, bool& passwordStored) = 0;
  // Notifications go to notify as WM_RASDIALEVENT. A handle may be returned even on failure.
  virtual unsigned Dial(const RasDialParams& params, WindowHandle notify, RasHandle& handle) = 0;
  virtual unsigned HangUp(RasHandle handle) = 0;
  // ERROR_INVALID_HANDLE once the connection is gone.
  virtual unsigned GetConnectStatus(RasHandle handle, RasConnStatus& status) = 0;

  // The line the log shows once at start: which service dials.
  virtual std::string Description() const = 0;
  // Why the phonebook has no entries to dial, when the service can tell; else empty.
  virtual std::string WhyNoEntries() { return {}; }
  // Powers the modems up through the service; false when it has none it manages, so the
  // caller falls back to the serial port.
  virtual bool PowerUpModems() { return false; }
};

// Notifications carry the entry's name as the message text and, with an error, the detail
// of the log line (DialErrorDetail) as the message detail.

// One line of the simulated phonebook: "Name = connect 300", "fail 678 200", "silent", "up".
struct PhonebookEntry {
  enum class Script { Connect, Fail, Silent, Up };
  std::string name;
  Script script = Script::Connect;
  int delayMs = 0;
  unsigned error = 0;
  bool operator==(const PhonebookEntry&) const = default;
};

constexpr std::size_t kMaxPhonebookBytes = 64 * 1024;
constexpr std::size_t kMaxPhonebookEntries = 256;
constexpr int kMaxScriptDelayMs = 600000;

// Pure and bounded; lines that do not follow the format are left out, and so is a line that
// the bound of kMaxPhonebookBytes cuts.
std::vector<PhonebookEntry> ParsePhonebook(std::string_view text);

// TARNVIK_PHONEBOOK, else the config folder's phonebook.txt.
std::string PhonebookPath();

// The simulated service over the phonebook file. Entries are read afresh by each call that
// needs them (a missing file means no entries); "up" entries are connected from the start.
std::shared_ptr<RasService> MakeSimulatedRas(const std::string& phonebookPath = PhonebookPath());

class Registry;
// The dial service of this machine. TARNVIK_DIAL_SERVICE, else the machine value
// Comm\Autoras "DialService", forces one ("NetworkManager" or "Phonebook"); without either,
// NetworkManager when it answers on the system bus, else the phonebook when its file exists,
// else a service without entries whose WhyNoEntries says why.
std::shared_ptr<RasService> MakeDialService(Registry& registry);

}  // namespace tarnvik
