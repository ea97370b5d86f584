#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace tarnvik {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::size_t kHexBytesPerLine = 25;
// Problems kept for a handler that is not there yet; a file is moved aside once, so few come.
constexpr std::size_t kMaxUnreportedProblems = 16;

std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view TrimKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

bool ValidKeyPath(std::string_view path) {
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (part.empty() || part.size() > kMaxRegKeyComponent) return false;
    for (char c : part) {
      if (c == '\r' || c == '\n' || c == '\0' || c == '[' || c == ']') return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool Printable(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at s[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(std::string_view s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  while (pos < s.size()) {
    const char c = s[pos++];
    if (c == '"') return true;
    if (c == '\\') {
      if (pos >= s.size()) return false;
      const char next = s[pos++];
      if (next != '\\' && next != '"') return false;
      out.push_back(next);
    } else {
      out.push_back(c);
    }
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool ParseValue(std::string_view v, RegValue& value, std::string& reason) {
  v = Trim(v);
  if (!v.empty() && v.front() == '"') {
    std::size_t pos = 0;
    std::string text;
    if (!ParseQuoted(v, pos, text) || !Trim(v.substr(pos)).empty()) {
      reason = "bad string value";
      return false;
    }
    value = RegValue::String(std::move(text));
    return true;
  }
  if (v.substr(0, kDwordPrefix.size()) == kDwordPrefix) {
    const std::string_view digits = v.substr(kDwordPrefix.size());
    if (digits.empty() || digits.size() > 8) {
      reason = "bad dword value";
      return false;
    }
    std::uint32_t d = 0;
    for (char c : digits) {
      const int h = HexDigit(c);
      if (h < 0) {
        reason = "bad dword value";
        return false;
      }
      d = d << 4 | static_cast<std::uint32_t>(h);
    }
    value = RegValue::Dword(d);
    return true;
  }
  if (v.substr(0, 4) == "hex:") {
    std::vector<std::uint8_t> bytes;
    std::string_view rest = v.substr(4);
    while (!Trim(rest).empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = Trim(rest.substr(0, comma));
      if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) {
        reason = "bad hex value";
        return false;
      }
      bytes.push_back(static_cast<std::uint8_t>(HexDigit(item[0]) << 4 | HexDigit(item[1])));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
      if (Trim(rest).empty()) {
        reason = "bad hex value";
        return false;
      }
    }
    value = RegValue::Binary(std::move(bytes));
    return true;
  }
  reason = "unsupported value type";
  return false;
}

// The folder's writer lock, held while it lives. create: make the folder when it is missing
// (a writer); a reader of a folder that does not exist has nothing to guard.
class FolderLock {
 public:
  FolderLock(const std::string& folder, bool create, int waitMs) {
    if (create) CreateFoldersTo(folder + kLockFileName);  // the owner's alone; a failure shows below
    fd_ = ::open((folder + kLockFileName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Bounded: a holder that hangs (stopped, on a dead disk) must not hold the exit sequence
    // with it; past the limit the change goes ahead unguarded, as it would without a lock.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  static constexpr const char* kLockFileName = "registry.lock";
  int fd_ = -1;
};

}  // namespace

const RegValue* RegHive::Find(std::string_view key, std::string_view name) const {
  const auto k = keys.find(Fold(TrimKey(key)));
  if (k == keys.end()) return nullptr;
  const auto v = k->second.values.find(Fold(name));
  return v == k->second.values.end() ? nullptr : &v->second.second;
}

void RegHive::Set(std::string_view key, std::string_view name, RegValue value) {
  key = TrimKey(key);
  RegKey& k = keys[Fold(key)];
  if (k.path.empty()) k.path = std::string(key);
  auto& slot = k.values[Fold(name)];
  if (slot.first.empty()) slot.first = std::string(name);
  slot.second = std::move(value);
}

bool RegHive::Remove(std::string_view key, std::string_view name) {
  const auto k = keys.find(Fold(TrimKey(key)));
  return k != keys.end() && k->second.values.erase(Fold(name)) != 0;
}

bool RegHive::RemoveKey(std::string_view key) {
  const std::string folded = Fold(TrimKey(key));
  bool any = false;
  for (auto it = keys.begin(); it != keys.end();) {
    const bool below = it->first == folded || (it->first.size() > folded.size() &&
                                               it->first.compare(0, folded.size(), folded) == 0 &&
                                               it->first[folded.size()] == '\\');
    if (below) {
      it = keys.erase(it);
      any = true;
    } else {
      ++it;
    }
  }
  return any;
}

bool RegHive::HasKey(std::string_view key) const {
  const std::string folded = Fold(TrimKey(key));
  if (folded.empty()) return true;
  const auto it = keys.lower_bound(folded);
  return it != keys.end() && it->first.compare(0, folded.size(), folded) == 0 &&
         (it->first.size() == folded.size() || it->first[folded.size()] == '\\');
}

namespace {

// damaged: null for the strict parse (the first damaged line fails the whole text); else
// each damaged logical line is listed there and left out.
std::optional<RegHive> Parse(std::string_view text, std::string_view rootName, RegParseError& error,
                             std::vector<RegParseError>* damaged) {
  error = {};
  auto fail = [&](int line, std::string reason) {
    error = {line, std::move(reason)};
    return std::nullopt;
  };
  // True when the whole text fails with this line.
  auto damage = [&](int line, std::string reason) {
    if (error.line == 0) error = {line, reason};
    if (damaged == nullptr) return true;
    damaged->push_back({line, std::move(reason)});
    return false;
  };
  if (text.size() > kMaxHiveFileBytes) return fail(0, "file too large");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::string root = Fold(rootName);
  RegHive hive;
  RegKey* current = nullptr;
  bool headerSeen = false;
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A logical line: physical lines ending in '\' continue on the next one (long hex values).
    std::string logical;
    const int firstLine = lineNo + 1;
    bool unterminated = false;  // the file ends inside this line
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      unterminated = end == std::string_view::npos;
      std::string_view physical = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
      ++lineNo;
      physical = Trim(physical);
      if (!physical.empty() && physical.back() == '\\' && physical.front() != '[') {
        physical.remove_suffix(1);
        logical += physical;
        continue;
      }
      logical += physical;
      break;
    }
    const std::string_view line = logical;
    if (line.empty() || line.front() == ';') continue;
    if (!headerSeen) {
      if (line != kHeader) return fail(firstLine, "no REGEDIT4 header");
      headerSeen = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) {
        if (damage(firstLine, "bad key line")) return std::nullopt;
        current = nullptr;  // its values have no key to go to
        continue;
      }
      std::string_view path = line.substr(1, line.size() - 2);
      if (!path.empty() && path.front() == '-') {
        if (damage(firstLine, "key deletion not supported")) return std::nullopt;
        current = nullptr;  // its values have no key to go to
        continue;
      }
      const std::string folded = Fold(path);
      if (folded.compare(0, root.size(), root) != 0 ||
          (folded.size() > root.size() && folded[root.size()] != '\\')) {
        if (damage(firstLine, "key outside the hive")) return std::nullopt;
        current = nullptr;  // its values have no key to go to
        continue;
      }
      path = path.substr(std::min(path.size(), root.size() + 1));
      if (!ValidKeyPath(path)) {
        if (damage(firstLine, "bad key name")) return std::nullopt;
        current = nullptr;  // its values have no key to go to
        continue;
      }
      RegKey& key = hive.keys[Fold(path)];
      if (key.path.empty()) key.path = std::string(path);
      current = &key;
      continue;
    }
    if (current == nullptr) {
      if (damage(firstLine, "value outside a key")) return std::nullopt;
      continue;
    }
    std::string name;
    std::size_t at = 0;
    if (line.front() == '@') {
      at = 1;
    } else if (!ParseQuoted(line, at, name)) {
      if (damage(firstLine, "bad value name")) return std::nullopt;
      continue;
    }
    if (name.size() > kMaxRegValueName) {
      if (damage(firstLine, "value name too long")) return std::nullopt;
      continue;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '=') {
      if (damage(firstLine, "no '=' after the value name")) return std::nullopt;
      continue;
    }
    RegValue value;
    std::string reason;
    if (!ParseValue(line.substr(at + 1), value, reason)) {
      if (damage(firstLine, reason)) return std::nullopt;
      continue;
    }
    // Every writer ends its lines; a number short of its eight digits or a byte list at an
    // end of file without one is what a cut leaves, not what was written.
    const bool shortNumber =
        value.type == RegType::Dword && Trim(line.substr(at + 1)).size() < kDwordPrefix.size() + 8;
    if (unterminated && (value.type == RegType::Binary || shortNumber)) {
      {
      if (damage(firstLine, "value cut short at the end of the file")) return std::nullopt;
      continue;
    }
    }
    auto& slot = current->values[Fold(name)];
    if (slot.first.empty()) slot.first = name;
    slot.second = std::move(value);
  }
  if (!headerSeen && !text.empty()) return fail(1, "no REGEDIT4 header");
  return hive;
}

}  // namespace

std::optional<RegHive> ParseRegedit4(std::string_view text, std::string_view rootName, RegParseError& error) {
  return Parse(text, rootName, error, nullptr);
}

std::optional<RegHive> ParseRegedit4Leniently(std::string_view text, std::string_view rootName,
                                              std::vector<RegParseError>& damaged) {
  damaged.clear();
  RegParseError error;
  return Parse(text, rootName, error, &damaged);
}

std::string FormatRegedit4(const RegHive& hive, std::string_view rootName) {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [folded, key] : hive.keys) {
    out += "\n[" + std::string(rootName) + (key.path.empty() ? "" : "\\" + key.path) + "]\n";
    for (const auto& [foldedName, named] : key.values) {
      const auto& [name, value] = named;
      out += name.empty() ? std::string("@") : Quote(name);
      out += '=';
      char buffer[16];
      switch (value.type) {
        case RegType::String: out += Quote(value.text); break;
        case RegType::Dword:
          std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(value.dword));
          out += buffer;
          break;
        case RegType::Binary:
          out += "hex:";
          for (std::size_t i = 0; i < value.binary.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, "%02x", value.binary[i]);
            out += buffer;
            if (i + 1 < value.binary.size()) {
              out += ',';
              if ((i + 1) % kHexBytesPerLine == 0) out += "\\\n  ";
            }
          }
          break;
      }
      out += '\n';
    }
  }
  return out;
}

const char* HiveRootName(HiveId hive) {
  return hive == HiveId::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

const char* HiveFileName(HiveId hive) { return hive == HiveId::LocalMachine ? "HKLM.reg" : "HKCU.reg"; }

Registry::Registry(std::string folder, int lockWaitMs) : folder_(std::move(folder)), lockWaitMs_(lockWaitMs) {
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

RegHive Registry::Load(HiveId hive) {
  std::lock_guard lock(mutex_);
  const FolderLock folderLock(folder_, false, lockWaitMs_);
  return LoadLocked(hive);
}

namespace {

// Names a damaged file may be kept under, in order; a name already taken is never reused.
constexpr int kMaxKeptCopies = 100;
std::string KeptName(const std::string& path, int n) {
  return path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
}

std::string MoveAside(const std::string& path) {
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    if (MoveFileTo(path, KeptName(path, n))) return KeptName(path, n);
    if (GetLastError() != EEXIST) return {};
  }
  return {};
}

// Under the folder lock, so no other agent takes the same name meanwhile.
std::string KeepCopy(const std::string& path, const std::string& bytes) {
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    if (PathExists(KeptName(path, n))) continue;
    return WriteFileAtomically(KeptName(path, n), bytes, 0600) ? KeptName(path, n) : std::string();
  }
  return {};
}

}  // namespace

RegHive Registry::LoadLocked(HiveId hive) {
  const std::string path = folder_ + HiveFileName(hive);
  // Never a blocking open: a FIFO put where the hive belongs would hang every read.
  const ConfigFileRead file = ReadConfigFile(path, kMaxHiveFileBytes);
  if (file.status == ConfigFileRead::Status::Absent) return {};
  RegistryProblem problem{path, {}, 0, ConfigFileProblem(file, kMaxHiveFileBytes), false};
  if (file.status == ConfigFileRead::Status::Read) {
    std::vector<RegParseError> damaged;
    std::optional<RegHive> parsed = ParseRegedit4Leniently(file.bytes, HiveRootName(hive), damaged);
    if (parsed && damaged.empty()) return std::move(*parsed);
    if (parsed) {
      // The administrator's text is kept before the rewrite drops the damaged lines; without
      // a copy the file stays as it is (and is reported again at the next read).
      problem.line = damaged.front().line;
      problem.keptAs = KeepCopy(path, file.bytes);
      problem.repaired = !problem.keptAs.empty() && SaveLocked(hive, *parsed);
      Report(problem);
      return std::move(*parsed);
    }
    RegParseError error;
    ParseRegedit4(file.bytes, HiveRootName(hive), error);
    problem.line = error.line;
  }
  // Kept aside, so the next save cannot overwrite what an administrator may still repair.
  problem.keptAs = MoveAside(path);
  Report(problem);
  return {};
}

bool Registry::Save(HiveId hive, const RegHive& contents) {
  std::lock_guard lock(mutex_);
  const FolderLock folderLock(folder_, true, lockWaitMs_);
  return SaveLocked(hive, contents);
}

bool Registry::SaveLocked(HiveId hive, const RegHive& contents) {
  return WriteFileAtomically(folder_ + HiveFileName(hive), FormatRegedit4(contents, HiveRootName(hive)), 0600);
}

bool Registry::Update(HiveId hive, const std::function<bool(RegHive&)>& change) {
  std::lock_guard lock(mutex_);
  const FolderLock folderLock(folder_, true, lockWaitMs_);
  RegHive contents = LoadLocked(hive);
  const std::string before = FormatRegedit4(contents, HiveRootName(hive));
  if (!change(contents)) return false;
  // Writing again what the file already holds would only cost a sync to the disk.
  if (FormatRegedit4(contents, HiveRootName(hive)) == before && PathExists(folder_ + HiveFileName(hive))) {
    return true;
  }
  return SaveLocked(hive, contents);
}

bool Registry::GetValue(HiveId hive, std::string_view key, std::string_view name, RegValue& value) {
  const RegHive contents = Load(hive);
  const RegValue* found = contents.Find(key, name);
  if (found == nullptr) return false;
  value = *found;
  return true;
}

bool Registry::SetValue(HiveId hive, std::string_view key, std::string_view name, const RegValue& value) {
  // The text form has no way to hold a line break or a NUL; such a value is refused whole.
  if (!ValidKeyPath(TrimKey(key)) || !Printable(name) || name.size() > kMaxRegValueName ||
      (value.type == RegType::String && !Printable(value.text))) {
    SetLastError(EINVAL);
    return false;
  }
  return Update(hive, [&](RegHive& contents) {
    contents.Set(key, name, value);
    return true;
  });
}

bool Registry::DeleteValue(HiveId hive, std::string_view key, std::string_view name) {
  return Update(hive, [&](RegHive& contents) { return contents.Remove(key, name); });
}

void Registry::SetProblemHandler(std::function<void(const RegistryProblem&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  if (!handler_) return;
  for (const auto& p : unreported_) handler_(p);
  unreported_.clear();
}

void Registry::Report(const RegistryProblem& problem) {
  // Called with the lock held; a handler only posts, so it cannot come back in here.
  if (handler_) {
    handler_(problem);
  } else if (unreported_.size() < kMaxUnreportedProblems) {
    unreported_.push_back(problem);
  }
}

std::string TarnvikConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr && home[0] == '/' ? home : "/tmp") + "/.config";
  }
  if (base.back() != '/') base += '/';
  return base + "tarnvik/";
}

Registry& ProcessRegistry() {
  static Registry registry(TarnvikConfigFolder() + "registry/");
  return registry;
}

}  // namespace tarnvik
