#include "config/init_file.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/numbers.h"
#include "model/url_parts.h"
#include "platform/codepage.h"

namespace tarnvik {

namespace {

constexpr std::size_t kBlockSize = 512;
// A line longer than this is cut; no valid line comes near it, and a hostile file must not
// grow one line without bound.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

std::string WithoutBlanks(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

// The value of a numeric key when the blank-free line begins with "key=".
bool NumericValue(const std::string& stripped, const std::string& key, std::string& value) {
  if (stripped.size() <= key.size() || stripped.compare(0, key.size(), key) != 0 || stripped[key.size()] != '=') {
    return false;
  }
  value = stripped.substr(key.size() + 1);
  return true;
}

// The text between the first two double quotes after the key, when an '=' follows the key.
bool TextValue(const std::string& line, const std::string& key, std::string& value) {
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return false;
  const std::size_t after = at + key.size();
  if (line.find('=', after) == std::string::npos) return false;
  const std::size_t open = line.find('"', after);
  if (open == std::string::npos) return false;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return false;
  value = line.substr(open + 1, close - open - 1);
  return true;
}

bool ParsePositiveDouble(const std::string& text, double& out) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;  // strtod takes a plus sign; from_chars does not
  double value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec != std::errc() || !(value > 0)) return false;
  out = value;
  return true;
}

// One key of a section: how to recognise its line and where a valid value goes.
struct Key {
  std::string name;
  bool text;
  // Stores the value when it is valid; false leaves the key unset.
  std::function<bool(const std::string&)> store;
  bool set = false;
};

Key Int(const std::string& name, int& field, long long min, long long max) {
  return {name, false, [&field, min, max](const std::string& v) {
            const long long n = ParseLeadingInteger(v);
            if (n < min || n > max) return false;
            field = static_cast<int>(n);
            return true;
          }};
}

Key Text(const std::string& name, std::string& field, bool location = false) {
  return {name, true, [&field, location](const std::string& v) {
            field = location ? NormalizeLocation(v) : v;
            return true;
          }};
}

// Tries the line against the keys in order; true when the line belongs to a key (set now,
// or a later line of a key already set, which is ignored).
bool ApplyLine(const std::string& line, std::vector<Key>& keys) {
  const std::string stripped = WithoutBlanks(line);
  for (auto& key : keys) {
    std::string value;
    const bool recognised = key.text ? TextValue(line, key.name, value) : NumericValue(stripped, key.name, value);
    if (!recognised) continue;
    if (key.set) return true;
    if (key.store(value)) {
      key.set = true;
      return true;
    }
  }
  return false;
}

bool IsSet(const std::vector<Key>& keys, const std::string& name) {
  for (const auto& k : keys) {
    if (k.name == name) return k.set;
  }
  return false;
}

// Calls the handler for every line after the first line that contains the section name;
// false when the file cannot be opened or has no such line.
bool ForEachLineAfter(const std::string& path, const std::string& section,
                      const std::function<void(const std::string&)>& handler) {
  File file;
  if (!file.Open(path, FileMode::Read, true)) return false;
  LineReader reader(file);
  std::string line;
  bool inSection = false;
  bool more = true;
  while (more) {
    more = reader.ReadLine(line);
    if (!more && line.empty()) break;
    if (inSection) {
      handler(line);
    } else if (line.find(section) != std::string::npos) {
      inSection = true;
    }
  }
  return inSection;
}

}  // namespace

bool LineReader::ReadLine(std::string& line) {
  std::string bytes;
  while (true) {
    while (position_ < buffer_.size()) {
      const char c = buffer_[position_];
      if (c == '\r') {
        if (position_ + 1 < buffer_.size()) {
          if (buffer_[position_ + 1] == '\n') {
            position_ += 2;
            line = AnsiToUtf8(bytes);
            return true;
          }
        } else if (!eof_) {
          break;  // the LF may come with the next block
        }
      }
      if (bytes.size() < kMaxLineBytes) bytes += c;
      ++position_;
    }
    if (eof_) {
      line = AnsiToUtf8(bytes);
      return false;
    }
    buffer_.erase(0, position_);
    position_ = 0;
    char block[kBlockSize];
    const std::int64_t n = file_.Read(block, sizeof block);
    if (n <= 0) {
      eof_ = true;
    } else {
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }
}

bool WriteLine(File& file, const std::string& line) {
  if (line.empty()) return false;
  const std::string bytes = Utf8ToAnsi(line) + "\r\n";
  return file.Write(bytes.data(), bytes.size());
}

bool ReadOptions(const std::string& path, CSettings& s, int& started) {
  std::vector<Key> keys = {
      Text("UpdatePath", s.UpdatePath),
      Text("LogPath", s.LogPath),
      {"LogMaxSize", false, [&s](const std::string& v) { return ParsePositiveDouble(v, s.LogMaxSize); }},
      Int("Period", s.Period, 0, INT32_MAX),
      Int("WatchPeriod", s.WatchPeriod, 0, INT32_MAX),
      Int("AttemptNum", s.Attempts, 0, INT32_MAX),
      Int("SyncType", s.SyncType, 0, 3),
      Int("AutoStart", s.AutoStart, 0, 1),
      Int("MakeConnect", s.MakeConnect, 0, 1),
      Int("MakeDisconnect", s.MakeDisconnect, 0, 1),
      Int("Repair", s.Repair, 0, 1),
      Int("WatchConnection", s.WatchConnection, 0, 1),
      Int("Started", started, 0, 1),
      Int("LogFile", s.LogFile, 0, 1),
      Int("Updates", s.Updates, 0, 1),
      Int("RemoveUpdate", s.RemoveUpdate, 0, 1),
      Int("UrgentUpdate", s.UrgentUpdate, 0, 1),
  };
  if (!ForEachLineAfter(path, "[Options]", [&](const std::string& line) { ApplyLine(line, keys); })) return false;
  for (const char* required : {"Period", "SyncType", "AutoStart", "MakeConnect", "MakeDisconnect", "Repair",
                               "WatchConnection", "Started", "AttemptNum", "RemoveUpdate", "Updates", "UpdatePath",
                               "UrgentUpdate", "LogPath", "LogMaxSize"}) {
    if (!IsSet(keys, required)) return false;
  }
  return true;
}

bool ReadTimetable(const std::string& path, CTimetable& timetable) {
  return ForEachLineAfter(path, "[Timetable]", [&](const std::string& line) {
    const std::string s = WithoutBlanks(line);
    if (s.size() != 5 || s[2] != ':') return;
    const long long hour = ParseLeadingInteger(s.substr(0, 2));
    const long long minute = ParseLeadingInteger(s.substr(3, 2));
    if (hour >= 0 && hour <= 23 && minute >= 0 && minute <= 60) {
      timetable.Append({static_cast<int>(hour), static_cast<int>(minute)});
    }
  });
}

bool ReadTasks(const std::string& path, CTaskList& tasks) {
  CTask pending;
  auto makeKeys = [&pending] {
    return std::vector<Key>{
        Int("Type", pending.Type, 0, 2),
        Text("Name", pending.Name),
        Text("From", pending.From, true),
        Text("To", pending.To, true),
        Text("Login", pending.Login),
        Text("Password", pending.Password),
        Int("Port", pending.Port, 1, 65535),
        Text("SMTPserver", pending.SMTPserver),
        Text("EmailRcpt", pending.EmailRcpt),
        Text("Email", pending.Email),
        Int("Copy", pending.Copy, 0, 1),
        Int("Passive", pending.Passive, 0, 1),
        Int("Rewrite", pending.Rewrite, 0, 1),
        Int("Compression", pending.Compression, 0, 1),
        Int("Mask", pending.Mask, 0, 1),
    };
  };
  std::vector<Key> keys = makeKeys();
  auto complete = [&keys, &pending] {
    if (!IsSet(keys, "Type") || !IsSet(keys, "Name")) return false;
    std::vector<const char*> needed;
    switch (pending.Type) {
      case TASK_FTP_FILE:
        needed = {"From", "To", "Login", "Password", "Port", "Copy", "Passive", "Rewrite", "Compression", "Mask"};
        break;
      case TASK_FILE_FILE: needed = {"From", "To", "Copy", "Rewrite", "Mask"}; break;
      default:
        needed = {"From", "SMTPserver", "Login", "Password", "Port", "Email", "EmailRcpt", "Copy", "Compression",
                  "Mask"};
        break;
    }
    for (const char* k : needed) {
      if (!IsSet(keys, k)) return false;
    }
    return true;
  };
  File probe;
  if (!probe.Open(path, FileMode::Read, true)) return false;
  probe.Close();
  ForEachLineAfter(path, "[Tasks]", [&](const std::string& line) {
    if (ApplyLine(line, keys) || line != "-") return;
    if (complete()) tasks.Add(pending);
    pending = CTask{};
    for (auto& k : keys) k.set = false;
  });
  return true;
}

bool WriteConfig(const std::string& path, const CSettings& s, int started, const CTimetable& timetable,
                 const CTaskList& tasks) {
  File file;
  // Cut only once the exclusive open of an existing file has succeeded.
  if (!file.Open(path, FileMode::WriteExisting, true) || !file.Truncate(0)) return false;
  // The file holds passwords as the administrator wrote them: keep it to its owner.
  ::fchmod(file.Descriptor(), 0600);
  auto line = [&file](const std::string& text) { WriteLine(file, text); };
  auto num = [&line](const char* key, int value) { line(std::string(key) + " = " + std::to_string(value)); };
  auto text = [&line](const char* key, const std::string& value) { line(std::string(key) + " = \"" + value + "\""); };
  line("[Options]");
  num("Period", s.Period);
  num("WatchPeriod", s.WatchPeriod);
  num("SyncType", s.SyncType);
  num("AutoStart", s.AutoStart);
  num("MakeConnect", s.MakeConnect);
  num("MakeDisconnect", s.MakeDisconnect);
  num("Repair", s.Repair);
  num("WatchConnection", s.WatchConnection);
  num("Started", started);
  num("LogFile", s.LogFile);
  num("AttemptNum", s.Attempts);
  num("Updates", s.Updates);
  num("RemoveUpdate", s.RemoveUpdate);
  num("UrgentUpdate", s.UrgentUpdate);
  text("UpdatePath", s.UpdatePath);
  text("LogPath", s.LogPath);
  char size[64];
  std::snprintf(size, sizeof size, "%.2f", s.LogMaxSize);
  line(std::string("LogMaxSize = ") + size);
  line(" ");
  line("[Timetable]");
  for (std::size_t i = 0; i < timetable.Count(); ++i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%.2d:%.2d", timetable.At(i).Hour, timetable.At(i).Minute);
    line(entry);
  }
  line(" ");
  line("[Tasks]");
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    const CTask& t = tasks.At(i);
    if (t.UpdateKind != UPDATE_NONE) continue;
    const bool ftp = t.Type == TASK_FTP_FILE, local = t.Type == TASK_FILE_FILE, mail = t.Type == TASK_FILE_EMAIL;
    num("Type", t.Type);
    text("Name", t.Name);
    text("From", t.From);
    if (ftp || local) text("To", t.To);
    if (ftp || local) num("Rewrite", t.Rewrite);
    if (ftp || mail) text("Login", t.Login);
    if (ftp || mail) text("Password", t.Password);
    if (ftp || mail) num("Port", t.Port);
    if (ftp || mail) num("Compression", t.Compression);
    if (mail) text("SMTPserver", t.SMTPserver);
    if (mail) text("Email", t.Email);
    if (mail) text("EmailRcpt", t.EmailRcpt);
    if (ftp) num("Passive", t.Passive);
    num("Copy", t.Copy);
    num("Mask", t.Mask);
    line("-");
  }
  return true;
}

}  // namespace tarnvik
