#pragma once
// The emulated registry: two hives (the machine's and the current user's), each a tree of
// keys holding DWORD, string and binary values, each kept as one REGEDIT4 text file that an
// administrator can read and edit. Every operation reads the hive's file afresh and every
// change rewrites it atomically, so the file is always the truth. A damaged file is kept
// aside under a name of its own ("<file>.bad", then "<file>.bad.2", ...) and reported: when
// only some lines are damaged, a copy is kept and the file is rewritten without them (one
// damaged line loses that line only); when the whole file is unusable (no header, too large,
// not a regular file, unreadable) it is moved aside and the hive counts as empty.
// Writers (and the move of a damaged file) hold an flock on "registry.lock" in the folder, so
// two agents sharing the folder do not lose each other's changes; a killed holder's lock
// goes with its process.
// Key paths use '\' between components ("Comm\Autoras"); keys and value names compare
// without regard to ASCII case, as the platform's registry does.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik {

enum class RegType { String, Dword, Binary };

struct RegValue {
  RegType type = RegType::String;
  std::string text;
  std::uint32_t dword = 0;
  std::vector<std::uint8_t> binary;

  static RegValue String(std::string s) { return {RegType::String, std::move(s), 0, {}}; }
  static RegValue Dword(std::uint32_t d) { return {RegType::Dword, {}, d, {}}; }
  static RegValue Binary(std::vector<std::uint8_t> b) { return {RegType::Binary, {}, 0, std::move(b)}; }
  bool operator==(const RegValue&) const = default;
};

struct RegKey {
  std::string path;  // as first written, without the hive's root
  std::map<std::string, std::pair<std::string, RegValue>> values;  // folded name -> (name, value)
};

struct RegHive {
  std::map<std::string, RegKey> keys;  // folded path -> key

  const RegValue* Find(std::string_view key, std::string_view name) const;
  void Set(std::string_view key, std::string_view name, RegValue value);
  bool Remove(std::string_view key, std::string_view name);
  // Removes the key and everything below it; false when there was none.
  bool RemoveKey(std::string_view key);
  bool HasKey(std::string_view key) const;
};

// Bounds on what a hive file may hold; past them the file counts as damaged.
constexpr std::size_t kMaxHiveFileBytes = 4u << 20;
constexpr std::size_t kMaxRegKeyComponent = 255;
constexpr std::size_t kMaxRegValueName = 16383;

struct RegParseError {
  int line = 0;
  std::string reason;
};

// Pure: the REGEDIT4 text of a hive whose root is rootName ("HKEY_LOCAL_MACHINE"); the first
// damaged line fails it whole.
std::optional<RegHive> ParseRegedit4(std::string_view text, std::string_view rootName, RegParseError& error);
// Pure: the same, but a damaged line is left out and listed in damaged (a damaged key line
// leaves out the values under it, which have no key to go to). Fails whole only for a text
// past the cap or without the header.
std::optional<RegHive> ParseRegedit4Leniently(std::string_view text, std::string_view rootName,
                                              std::vector<RegParseError>& damaged);
std::string FormatRegedit4(const RegHive& hive, std::string_view rootName);

enum class HiveId { LocalMachine, CurrentUser };
const char* HiveRootName(HiveId hive);
const char* HiveFileName(HiveId hive);

// Long enough for another agent's write and fsync on a busy disk, short enough that a writer
// that hangs holding the lock cannot hold an exit sequence for long.
constexpr int kRegistryLockWaitMs = 5000;

struct RegistryProblem {
  std::string path;     // the damaged file
  std::string keptAs;   // where it (or its copy) was kept (empty: it could not be kept)
  int line = 0;         // the first damaged line; 0 when the file is unusable as a whole
  std::string reason;   // why a file was not read at all (empty: lines did not parse)
  bool repaired = false;  // the file was rewritten without its damaged lines
};

class Registry {
 public:
  // folder: where HKLM.reg and HKCU.reg live, with a trailing '/'. lockWaitMs: how long a
  // change waits for another writer's lock before it goes ahead unguarded.
  explicit Registry(std::string folder, int lockWaitMs = kRegistryLockWaitMs);

  // The hive as its file holds it now; a missing file is an empty hive.
  RegHive Load(HiveId hive);
  bool Save(HiveId hive, const RegHive& contents);

  bool GetValue(HiveId hive, std::string_view key, std::string_view name, RegValue& value);
  // Read, change, rewrite: false (the file untouched) when the write fails.
  bool SetValue(HiveId hive, std::string_view key, std::string_view name, const RegValue& value);
  bool DeleteValue(HiveId hive, std::string_view key, std::string_view name);
  // Read, change, rewrite as one step, also against another process on the same folder:
  // change returns false to leave the file as it is, and must not call back into the
  // registry (it runs under the locks). False when nothing was written.
  bool Update(HiveId hive, const std::function<bool(RegHive&)>& change);

  // Damaged files are reported here, on the thread that found them and under the registry's
  // lock, so the handler must not call back into the registry; problems found before a
  // handler is set are handed to it when it is set.
  void SetProblemHandler(std::function<void(const RegistryProblem&)> handler);

  const std::string& Folder() const { return folder_; }

 private:
  RegHive LoadLocked(HiveId hive);
  bool SaveLocked(HiveId hive, const RegHive& contents);
  void Report(const RegistryProblem& problem);

  std::string folder_;
  int lockWaitMs_;
  std::mutex mutex_;
  std::function<void(const RegistryProblem&)> handler_;
  std::vector<RegistryProblem> unreported_;
};

// $XDG_CONFIG_HOME/tarnvik/ (default ~/.config/tarnvik/), with a trailing '/'.
std::string TarnvikConfigFolder();
// The process's registry, in TarnvikConfigFolder() + "registry/".
Registry& ProcessRegistry();

}  // namespace tarnvik
