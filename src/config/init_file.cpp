#include "config/init_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <span>
#include <unordered_set>
#include <variant>

#include "common/numbers.h"
#include "model/url_parts.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/config_file.h"
#include "platform/files.h"

namespace tarnvik {

namespace {

// No valid line comes near this; a longer one is refused rather than cut, since a cut value
// would be a changed value.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

const std::string kOptionsSection = "[Options]";
const std::string kTimetableSection = "[Timetable]";
const std::string kTasksSection = "[Tasks]";

// ---------------------------------------------------------------------------------------
// The keys. Each table is the one place that knows a section's keys: the reader, the
// completeness check and the writer all walk it. A row is, in the order the file is written:
//   name, field, the values it accepts, when it is needed, the rank in which lines are tried.
// The rank matters for lines a person wrote badly: a line that could be read as two keys
// goes to the key of lower rank (so "EmailRcpt" is tried before "Email").

// The options as the file holds them: the settings and the window's Started flag.
struct OptionValues : CSettings {
  int Started = 0;
};

template <class Record>
using Field = std::variant<int Record::*, double Record::*, std::string Record::*>;

// Numbers are taken within [min, max]; decimals when greater than 0; texts as they are,
// locations normalised to URL form.
struct Accepts {
  long long min = 0;
  long long max = 0;
  bool location = false;
};
constexpr Accepts kFlag{0, 1};
constexpr Accepts kCount{0, INT32_MAX};
// A period of 0 minutes would run its timer without a pause.
constexpr Accepts kMinutes{1, INT32_MAX};
constexpr Accepts kAny{};
constexpr Accepts kLocation{0, 0, true};

// Bits of the task types (1 << Type) that write the key and need it for a complete block; an
// option is needed (kNeeded) or may be left out (kOptional, or kDefaulted: then the read says
// that the value it keeps, the default, was taken; or kWhenSet: a text written only when it
// is not empty, or a number written only when it is not 0, so a file without it means what
// it meant before the key existed).
constexpr unsigned kFtp = 1u << TASK_FTP_FILE, kLocal = 1u << TASK_FILE_FILE, kMail = 1u << TASK_FILE_EMAIL;
constexpr unsigned kEveryType = kFtp | kLocal | kMail;
constexpr unsigned kNeeded = 1, kOptional = 0, kDefaulted = 2, kWhenSet = 4;

template <class Record>
struct Key {
  const char* name;
  Field<Record> field;
  Accepts accepts;
  unsigned neededBy;
  int rank;
};

const Key<OptionValues> kOptionKeys[] = {
    {"Period", &OptionValues::Period, kMinutes, kDefaulted, 4},
    {"WatchPeriod", &OptionValues::WatchPeriod, kMinutes, kDefaulted, 5},
    {"SyncType", &OptionValues::SyncType, {SYNC_PERIODIC, SYNC_NONE}, kNeeded, 7},
    {"AutoStart", &OptionValues::AutoStart, kFlag, kNeeded, 8},
    {"MakeConnect", &OptionValues::MakeConnect, kFlag, kNeeded, 9},
    {"MakeDisconnect", &OptionValues::MakeDisconnect, kFlag, kNeeded, 10},
    {"Repair", &OptionValues::Repair, kFlag, kNeeded, 11},
    {"WatchConnection", &OptionValues::WatchConnection, kFlag, kNeeded, 12},
    {"Started", &OptionValues::Started, kFlag, kNeeded, 13},
    {"LogFile", &OptionValues::LogFile, kFlag, kOptional, 14},
    {"AttemptNum", &OptionValues::Attempts, kCount, kNeeded, 6},
    {"Updates", &OptionValues::Updates, kFlag, kNeeded, 15},
    {"RemoveUpdate", &OptionValues::RemoveUpdate, kFlag, kNeeded, 16},
    {"UrgentUpdate", &OptionValues::UrgentUpdate, kFlag, kNeeded, 17},
    {"UpdatePath", &OptionValues::UpdatePath, kAny, kNeeded, 1},
    {"LogPath", &OptionValues::LogPath, kAny, kNeeded, 2},
    {"LogMaxSize", &OptionValues::LogMaxSize, kAny, kNeeded, 3},
    {"TlsCaFile", &OptionValues::TlsCaFile, kAny, kWhenSet, 18},
    {"RateLimit", &OptionValues::RateLimit, kCount, kWhenSet, 19},
    {"StatusFile", &OptionValues::StatusFile, kAny, kWhenSet, 20},
};

const Key<CTask> kTaskKeys[] = {
    {"Type", &CTask::Type, {TASK_FTP_FILE, TASK_FILE_EMAIL}, kEveryType, 1},
    {"Name", &CTask::Name, kAny, kEveryType, 2},
    {"From", &CTask::From, kLocation, kEveryType, 3},
    {"To", &CTask::To, kLocation, kFtp | kLocal, 4},
    {"Rewrite", &CTask::Rewrite, kFlag, kFtp | kLocal, 13},
    {"Login", &CTask::Login, kAny, kFtp | kMail, 5},
    {"Password", &CTask::Password, kAny, kFtp | kMail, 6},
    {"Port", &CTask::Port, {1, 65535}, kFtp | kMail, 7},
    {"Compression", &CTask::Compression, kFlag, kFtp | kMail, 14},
    {"SMTPserver", &CTask::SMTPserver, kAny, kMail, 8},
    {"Email", &CTask::Email, kAny, kMail, 10},
    {"EmailRcpt", &CTask::EmailRcpt, kAny, kMail, 9},
    {"Passive", &CTask::Passive, kFlag, kFtp, 12},
    {"Copy", &CTask::Copy, kFlag, kEveryType, 11},
    {"Mask", &CTask::Mask, kFlag, kEveryType, 15},
};

// ---------------------------------------------------------------------------------------

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string WithoutBlanks(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

// The value of a numeric key when the blank-free line begins with "key=".
bool NumericValue(const std::string& stripped, const std::string_view key, std::string& value) {
  if (stripped.size() <= key.size() || stripped.compare(0, key.size(), key) != 0 || stripped[key.size()] != '=') {
    return false;
  }
  value = stripped.substr(key.size() + 1);
  return true;
}

// The text between the first two double quotes after the key, when an '=' follows the key.
bool TextValue(const std::string& line, const std::string_view key, std::string& value) {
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

template <class Record>
bool IsText(const Key<Record>& key) {
  return std::holds_alternative<std::string Record::*>(key.field);
}

// A kWhenSet key that holds nothing: an empty text, a 0.
template <class Record>
bool IsUnset(const Key<Record>& key, const Record& record) {
  if (IsText(key)) return record.*std::get<std::string Record::*>(key.field) == "";
  const auto* number = std::get_if<int Record::*>(&key.field);
  return number != nullptr && record.**number == 0;
}

template <class Record>
bool Store(const Key<Record>& key, const std::string& value, Record& record) {
  return std::visit(Overloaded{[&](int Record::*field) {
                                 long long n = 0;
                                 if (!ParseWholeInteger(value, key.accepts.min, key.accepts.max, n)) return false;
                                 record.*field = static_cast<int>(n);
                                 return true;
                               },
                               [&](double Record::*field) { return ParsePositiveDouble(value, record.*field); },
                               [&](std::string Record::*field) {
                                 record.*field = key.accepts.location ? NormalizeLocation(value) : value;
                                 return true;
                               }},
                    key.field);
}

template <class Record>
std::string KeyLine(const Key<Record>& key, const Record& record) {
  const std::string value =
      std::visit(Overloaded{[&](int Record::*field) { return std::to_string(record.*field); },
                            [&](double Record::*field) { return FormatDecimal(record.*field); },
                            [&](std::string Record::*field) { return "\"" + record.*field + "\""; }},
                 key.field);
  return std::string(key.name) + " = " + value;
}

enum class LineUse { None, Set, Repeated, Invalid };

// One section's keys while a section or a block is read: which are set, and where a line goes.
template <class Record>
class KeyReader {
 public:
  explicit KeyReader(std::span<const Key<Record>> keys) : keys_(keys), set_(keys.size(), false) {
    for (std::size_t i = 0; i < keys.size(); ++i) order_.push_back(i);
    // Equal ranks keep the table's order, so a new key can share the rank of its neighbour.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a].rank < keys[b].rank; });
  }

  // Tries the line against the keys by rank. Within a section or block each key is taken from
  // its first line with a valid value; a later line of a set key is ignored; a line with an
  // invalid value is tried against the remaining keys. key names the key the line went to.
  LineUse Apply(const std::string& line, const std::string& stripped, Record& record, const char*& key) {
    LineUse use = LineUse::None;
    for (std::size_t i : order_) {
      std::string value;
      const bool recognised =
          IsText(keys_[i]) ? TextValue(line, keys_[i].name, value) : NumericValue(stripped, keys_[i].name, value);
      if (!recognised) continue;
      key = keys_[i].name;
      if (set_[i]) return LineUse::Repeated;
      if (Store(keys_[i], value, record)) {
        set_[i] = true;
        ++count_;
        return LineUse::Set;
      }
      use = LineUse::Invalid;
    }
    return use;
  }

  // The names of the keys that the mask needs and that are not set, separated by ", ".
  std::string Missing(unsigned mask) const {
    std::string out;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if ((keys_[i].neededBy & mask) != 0 && !set_[i]) out += (out.empty() ? "" : ", ") + std::string(keys_[i].name);
    }
    return out;
  }
  // The keys that the mask marks and that are not set.
  std::vector<const Key<Record>*> Unset(unsigned mask) const {
    std::vector<const Key<Record>*> out;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if ((keys_[i].neededBy & mask) != 0 && !set_[i]) out.push_back(&keys_[i]);
    }
    return out;
  }
  bool IsSet(std::string_view name) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i].name == name) return set_[i];
    }
    return false;
  }
  bool AnySet() const { return count_ > 0; }
  void Clear() {
    std::fill(set_.begin(), set_.end(), false);
    count_ = 0;
  }

 private:
  std::span<const Key<Record>> keys_;
  std::vector<std::size_t> order_;
  std::vector<bool> set_;
  std::size_t count_ = 0;
};

std::string LineText(std::size_t number) { return "Init.txt, строка " + std::to_string(number) + ": "; }

// The whole scan: three section readers see every line, as three separate scans would, and a
// line none of them takes is noted.
class InitScan {
 public:
  InitScan(CSettings& settings, int& started, CTimetable& timetable, CTaskList& tasks)
      : settings_(settings), started_(started), timetable_(timetable), tasks_(tasks) {
    static_cast<CSettings&>(options_) = settings;
    options_.Started = started;
    for (std::size_t i = 0; i < tasks.Count(); ++i) names_.insert(tasks.At(i).Name);
  }

  void Line(std::size_t number, const std::string& line) {
    const std::string stripped = WithoutBlanks(line);
    // A blank line or a repeated section line holds nothing to lose.
    bool taken = stripped.empty() || stripped == kOptionsSection || stripped == kTimetableSection ||
                 stripped == kTasksSection;
    // Why the line was not taken, when it was not: the worst use any section made of it.
    LineUse use = LineUse::None;
    const char* key = nullptr;
    auto consider = [&](LineUse u, const char* k) {
      if (u == LineUse::Set) {
        taken = true;
      } else if (u > use) {
        use = u;
        key = k;
      }
    };
    if (inOptions_) {
      const char* k = nullptr;
      const LineUse u = optionKeys_.Apply(line, stripped, options_, k);
      consider(u, k);
    } else if (line.find(kOptionsSection) != std::string::npos) {
      inOptions_ = taken = true;
    }
    if (inTimetable_) {
      taken = TimetableLine(stripped) || taken;
    } else if (line.find(kTimetableSection) != std::string::npos) {
      inTimetable_ = taken = true;
    }
    if (inTasks_) {
      const char* k = nullptr;
      const bool opening = !taskKeys_.AnySet();
      const LineUse u = taskKeys_.Apply(line, stripped, pending_, k);
      if (u == LineUse::Set && opening) blockStart_ = number;
      consider(u, k);
      if (u == LineUse::None && line == "-") {
        taken = true;
        EndBlock(number);
      }
    } else if (line.find(kTasksSection) != std::string::npos) {
      inTasks_ = taken = true;
    }
    if (taken) return;
    if (use == LineUse::Invalid) {
      NotTaken(LineText(number) + "недопустимое значение " + key + ", строка не принята");
    } else if (use == LineUse::Repeated) {
      NotTaken(LineText(number) + key + " уже задан выше, строка не принята");
    } else {
      NotTaken(LineText(number) + "строка не распознана и не принята");
    }
  }

  void Refused(std::size_t number, const std::string& why) {
    NotTaken(LineText(number) + why + ", строка не принята");
  }

  InitFileRead Finish(std::size_t lines) {
    if (taskKeys_.AnySet()) {
      NotTaken("Init.txt, строки " + std::to_string(blockStart_) + "-" + std::to_string(lines) +
               ": ключи после последней строки \"-\" не относятся ни к одному заданию и не приняты");
    }
    InitFileRead result;
    result.opened = true;
    const std::string missing = optionKeys_.Missing(kNeeded);
    result.options = inOptions_ && missing.empty();
    if (inOptions_ && !missing.empty()) {
      NotTaken("Init.txt: раздел " + kOptionsSection + " не принят, нет допустимых значений: " + missing);
    }
    if (result.options) {
      for (const auto* key : optionKeys_.Unset(kDefaulted)) {
        report_.notices.push_back("Init.txt: нет допустимого значения " + std::string(key->name) +
                                  ", взято значение по умолчанию: " + KeyLine(*key, options_));
      }
    }
    result.timetable = inTimetable_;
    settings_ = options_;
    started_ = options_.Started;
    result.report = std::move(report_);
    return result;
  }

 private:
  bool TimetableLine(const std::string& s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.size() != 5 || s[2] != ':' || !digit(s[0]) || !digit(s[1]) || !digit(s[3]) || !digit(s[4])) return false;
    const int hour = (s[0] - '0') * 10 + (s[1] - '0');
    const int minute = (s[3] - '0') * 10 + (s[4] - '0');
    if (hour > 23 || minute > 60) return false;
    timetable_.Append({static_cast<int>(hour), static_cast<int>(minute)});
    return true;
  }

  void EndBlock(std::size_t number) {
    if (taskKeys_.AnySet()) {
      const std::string where = "Init.txt, строки " + std::to_string(blockStart_) + "-" + std::to_string(number) + ": ";
      std::string missing;
      if (!taskKeys_.IsSet("Type")) missing = "Type";
      if (!taskKeys_.IsSet("Name")) missing += missing.empty() ? "Name" : ", Name";
      if (missing.empty()) missing = taskKeys_.Missing(1u << pending_.Type);
      if (!missing.empty()) {
        NotTaken(where + "задание не принято, нет ключей: " + missing);
      } else if (pending_.Name == kUpdateTaskName) {
        NotTaken(where + "задание не принято: имя зарезервировано");
      } else if (!names_.insert(pending_.Name).second) {
        NotTaken(where + "задание не принято: задание с таким именем уже есть");
      } else {
        // Same refusals as Add, which would look for the name through the whole list each time.
        tasks_.AddAlways(pending_);
      }
    }
    pending_ = CTask{};
    taskKeys_.Clear();
  }

  void NotTaken(std::string text) {
    if (report_.notes.size() < InitFileReport::kMaxNotes) report_.notes.push_back(std::move(text));
    ++report_.notTaken;
  }

  CSettings& settings_;
  int& started_;
  CTimetable& timetable_;
  CTaskList& tasks_;
  OptionValues options_;
  KeyReader<OptionValues> optionKeys_{kOptionKeys};
  KeyReader<CTask> taskKeys_{kTaskKeys};
  CTask pending_;
  std::unordered_set<std::string> names_;
  std::size_t blockStart_ = 0;
  bool inOptions_ = false, inTimetable_ = false, inTasks_ = false;
  InitFileReport report_;
};

}  // namespace

bool LineReader::ReadLine(std::string& line) {
  const std::size_t end = bytes_.find('\n', position_);
  const bool more = end != std::string_view::npos;
  std::string_view bytes = bytes_.substr(position_, more ? end - position_ : std::string_view::npos);
  position_ = more ? end + 1 : bytes_.size();
  if (more && !bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  refusal_.clear();
  line.clear();
  if (bytes.size() > kMaxLineBytes) {
    refusal_ = "строка длиннее " + std::to_string(kMaxLineBytes) + " байт";
  } else if (bytes.find('\0') != std::string_view::npos) {
    // A NUL would cut the value short wherever it is used as a C string.
    refusal_ = "строка содержит байт NUL";
  } else if (!AnsiToUtf8(std::string(bytes), line, true)) {
    line.clear();
    refusal_ = "байты не в кодовой странице " + AnsiCodePage();
  }
  return more;
}

std::vector<std::string> ReportLogLines(const InitFileReport& report) {
  std::vector<std::string> lines;
  if (!report.Clean()) {
    std::string head = report.refused.empty()
                           ? "Init.txt прочитан не полностью, не принято: " + std::to_string(report.notTaken)
                           : "Init.txt не прочитан: " + report.refused;
    head += "; файл не будет перезаписан, изменения сохраняются только в реестре";
    if (!report.fromElsewhere.empty()) head += "; из реестра взяты: " + report.fromElsewhere;
    lines.push_back(std::move(head));
    lines.insert(lines.end(), report.notes.begin(), report.notes.end());
    if (report.notTaken > report.notes.size()) {
      lines.push_back("Init.txt: и ещё " + std::to_string(report.notTaken - report.notes.size()));
    }
  }
  lines.insert(lines.end(), report.notices.begin(), report.notices.end());
  return lines;
}

InitFileRead ParseInitText(std::string_view bytes, CSettings& settings, int& started, CTimetable& timetable,
                           CTaskList& tasks) {
  InitScan scan(settings, started, timetable, tasks);
  LineReader reader(bytes);
  std::string line;
  std::size_t number = 0;
  for (bool more = true; more;) {
    more = reader.ReadLine(line);
    if (!more && line.empty() && reader.Intact()) break;
    ++number;
    if (reader.Intact()) {
      scan.Line(number, line);
    } else {
      scan.Refused(number, reader.Refusal());
    }
  }
  return scan.Finish(number);
}

namespace {
InitFileStamp StampOfRead(const ConfigFileRead& read) {
  if (read.status == ConfigFileRead::Status::Absent) return {};
  return {true, read.size, read.mtimeNs, read.sha256};
}
}  // namespace

InitFileStamp StampOf(const std::string& path) { return StampOfRead(ReadConfigFile(path, kMaxInitFileBytes)); }

InitFileRead ReadInitFile(const std::string& path, CSettings& settings, int& started, CTimetable& timetable,
                          CTaskList& tasks) {
  // The administrator may have left it readable by all; it holds passwords.
  const ConfigFileRead file = ReadConfigFile(path, kMaxInitFileBytes, true);
  InitFileRead read;
  if (file.status == ConfigFileRead::Status::Read) read = ParseInitText(file.bytes, settings, started, timetable, tasks);
  if (file.status != ConfigFileRead::Status::Read && file.status != ConfigFileRead::Status::Absent) {
    read.report.refused = ConfigFileProblem(file, kMaxInitFileBytes);
  }
  read.stamp = StampOfRead(file);
  return read;
}

bool ReadOptions(const std::string& path, CSettings& settings, int& started) {
  CTimetable timetable;
  CTaskList tasks;
  return ReadInitFile(path, settings, started, timetable, tasks).options;
}

bool ReadTimetable(const std::string& path, CTimetable& timetable) {
  CSettings settings;
  int started = 0;
  CTaskList tasks;
  return ReadInitFile(path, settings, started, timetable, tasks).timetable;
}

bool ReadTasks(const std::string& path, CTaskList& tasks) {
  CSettings settings;
  int started = 0;
  CTimetable timetable;
  return ReadInitFile(path, settings, started, timetable, tasks).opened;
}

std::string ConfigText(const CSettings& settings, int started, const CTimetable& timetable, const CTaskList& tasks) {
  std::string text;
  auto line = [&text](const std::string& l) { text += Utf8ToAnsi(l) + "\r\n"; };
  OptionValues options;
  static_cast<CSettings&>(options) = settings;
  options.Started = started;
  line(kOptionsSection);
  for (const auto& key : kOptionKeys) {
    if (key.neededBy == kWhenSet && IsUnset(key, options)) continue;
    line(KeyLine(key, options));
  }
  line(" ");
  line(kTimetableSection);
  for (std::size_t i = 0; i < timetable.Count(); ++i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%.2d:%.2d", timetable.At(i).Hour, timetable.At(i).Minute);
    line(entry);
  }
  line(" ");
  line(kTasksSection);
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    const CTask& t = tasks.At(i);
    if (t.UpdateKind != UPDATE_NONE) continue;
    const bool known = t.Type >= TASK_FTP_FILE && t.Type <= TASK_FILE_EMAIL;
    for (const auto& key : kTaskKeys) {
      if (key.neededBy == kEveryType || (known && (key.neededBy & (1u << t.Type)) != 0)) line(KeyLine(key, t));
    }
    line("-");
  }
  return text;
}

bool WriteConfig(const std::string& path, const CSettings& settings, int started, const CTimetable& timetable,
                 const CTaskList& tasks) {
  // The exclusive open of the existing file both keeps others out while it is replaced and
  // makes sure a save never creates the file.
  File file;
  if (!file.Open(path, FileMode::WriteExisting, true)) return false;
  // The replacement takes the old file's mode: keep it to the owner, as the read does.
  RestrictToOwner(file);
  const std::string text = ConfigText(settings, started, timetable, tasks);
  // A file that already says this is left as it is: a rewrite would only cost a sync.
  if (file.Length() == static_cast<std::int64_t>(text.size())) {
    File reader;
    std::string now(text.size(), '\0');
    if (reader.Open(path, FileMode::Read, false) && reader.Read(now.data(), now.size()) ==
                                                         static_cast<std::int64_t>(now.size()) &&
        now == text) {
      return true;
    }
  }
  return WriteFileAtomically(path, text);
}

}  // namespace tarnvik
