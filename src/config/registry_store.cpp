/*
 * Moves the program's state between memory and the emulated registry, and keeps the entries that
 * start it with the system. Loading takes one copy of the user hive and fills just the parts that
 * Init.txt did not give. Saving goes through Update callbacks, first for the user hive, then for
 * the machine hive, and ends with the desktop's autostart file. The option tables drive both
 * directions, so a name and its field are paired in one place. The one-by-one functions keep their
 * flags per FTP server in a separate key.
 */
#include "config/registry_store.h"


#include "common/numbers.h"
#include "config/task_list_text.h"
#include "platform/atomic_file.h"
#include "platform/files.h"

namespace tarnvik {

namespace {

// Pairs a value name with the int field it fills. A new row is enough to have the option both
// loaded and saved; renaming one orphans the value already stored under the old name.
struct DwordOption {
  const char* name;
  int CSettings::*field;
};

const DwordOption kDwordOptions[] = {
    {"Period", &CSettings::Period},
    {"WatchPeriod", &CSettings::WatchPeriod},
    {"SyncType", &CSettings::SyncType},
    {"AutoStart", &CSettings::AutoStart},
    {"MakeConnect", &CSettings::MakeConnect},
    {"MakeDisconnect", &CSettings::MakeDisconnect},
    {"Repair", &CSettings::Repair},
    {"WatchConnection", &CSettings::WatchConnection},
    {"Attempts", &CSettings::Attempts},
    {"LogFile", &CSettings::LogFile},
    {"Updates", &CSettings::Updates},
    {"RemoveUpdate", &CSettings::RemoveUpdate},
    {"UrgentUpdate", &CSettings::UrgentUpdate},
    {"RateLimit", &CSettings::RateLimit},
};

// The same pairing for text fields, shared by the two tables below, which differ in how an empty
// text is saved.
struct TextOption {
  const char* name;
  std::string CSettings::*field;
};

const TextOption kTextOptions[] = {
    {"UpdatePath", &CSettings::UpdatePath},
    {"LogPath", &CSettings::LogPath},
};

// Written only when set: a hive without them means what it meant before they existed.
const TextOption kWhenSetTextOptions[] = {
    {"TlsCaFile", &CSettings::TlsCaFile},
    {"StatusFile", &CSettings::StatusFile},
};

// The depend value of the start entry: launch numbers 50 and 60, 16-bit little-endian.
const std::vector<std::uint8_t> kDepend67 = {0x32, 0x00, 0x3C, 0x00};

// A value of another type counts as missing. The cast undoes the one made on saving: -1 is stored
// as 0xFFFFFFFF and comes back as -1.
int DwordOr(const RegHive& hive, const std::string& key, const std::string& name, int fallback) {
  const RegValue* v = hive.Find(key, name);
  return v != nullptr && v->type == RegType::Dword ? static_cast<int>(v->dword) : fallback;
}

}  // namespace

// Parts marked as given stay as the caller put them in state, so state must already hold them.
// Minimized is read in either case.
void LoadFromRegistry(Registry& registry, const CSettings& defaults, FromInitFile given, StoredState& state) {
  const RegHive hive = registry.Load(HiveId::CurrentUser);
  if (!given.options) {
    // Starts from the defaults, not from state.settings, so a missing or mistyped value falls back
    // to its default.
    CSettings s = defaults;
    for (const auto& o : kDwordOptions) s.*o.field = DwordOr(hive, kSettingsKey, o.name, defaults.*o.field);
    const auto readText = [&](const TextOption& o) {
      const RegValue* v = hive.Find(kSettingsKey, o.name);
      if (v != nullptr && v->type == RegType::String) s.*o.field = v->text;
    };
    for (const auto& o : kTextOptions) readText(o);
    for (const auto& o : kWhenSetTextOptions) readText(o);
    const RegValue* size = hive.Find(kSettingsKey, "LogMaxSize");
    // A text that is no positive number leaves the default.
    if (size != nullptr && size->type == RegType::String) ParsePositiveDouble(size->text, s.LogMaxSize);
    state.settings = s;
    state.started = DwordOr(hive, kSettingsKey, "Started", 1);
  }
  state.minimized = DwordOr(hive, kSettingsKey, "Minimized", 0);
  // Applies to options from Init.txt too, as it stands outside the block above. The negated
  // comparison also catches NaN, which <= 0 would let through.
  if (!(state.settings.LogMaxSize > 0)) state.settings.LogMaxSize = 0.5;
  if (!given.timetable && hive.HasKey(kTimetableKey)) {
    const RegValue* size = hive.Find(kTimetableKey, "TimetableSize");
    if (size != nullptr && size->type == RegType::Dword) {
      // Declared outside the loop, so a missing half repeats the previous entry's: with Hour0=8,
      // Minute0=30, Hour1=9 and no Minute1, the second entry is 9:30.
      TimetableEntry entry;
      // Bounded by the day's minutes: a damaged count must not make millions of entries.
      const std::uint32_t n = std::min<std::uint32_t>(size->dword, 24 * 60);
      for (std::uint32_t i = 0; i < n; ++i) {
        entry.Hour = DwordOr(hive, kTimetableKey, "Hour" + std::to_string(i), entry.Hour);
        entry.Minute = DwordOr(hive, kTimetableKey, "Minute" + std::to_string(i), entry.Minute);
        state.timetable.Append(entry);
      }
    }
  }
  if (!given.tasks) {
    const RegValue* tasks = hive.Find(kSettingsKey, "Tasks");
    if (tasks != nullptr && tasks->type == RegType::String) state.tasks = DecodeTaskList(tasks->text);
  }
}

// Each of the three targets is attempted even when an earlier one failed; the result is true when
// all succeeded.
bool SaveToRegistry(Registry& registry, const StoredState& state, const std::string& executable,
                    const std::string& programFolder) {
  const CSettings& s = state.settings;
  // Read, change and write under the registry's lock, so another agent's values survive.
  bool ok = registry.Update(HiveId::CurrentUser, [&](RegHive& user) {
    for (const auto& o : kDwordOptions) {
      user.Set(kSettingsKey, o.name, RegValue::Dword(static_cast<std::uint32_t>(s.*o.field)));
    }
    for (const auto& o : kTextOptions) user.Set(kSettingsKey, o.name, RegValue::String(s.*o.field));
    for (const auto& o : kWhenSetTextOptions) {
      // Clearing the setting must also delete the value an earlier save left, or the next load
      // would bring it back.
      if ((s.*o.field).empty()) {
        user.Remove(kSettingsKey, o.name);
      } else {
        user.Set(kSettingsKey, o.name, RegValue::String(s.*o.field));
      }
    }
    // Kept as text because a DWORD cannot hold a fraction such as the default 0.5.
    user.Set(kSettingsKey, "LogMaxSize", RegValue::String(FormatDecimal(s.LogMaxSize)));
    // A shorter timetable must leave nothing of a longer one behind.
    user.RemoveKey(kTimetableKey);
    user.Set(kTimetableKey, "TimetableSize", RegValue::Dword(static_cast<std::uint32_t>(state.timetable.Count())));
    for (std::size_t i = 0; i < state.timetable.Count(); ++i) {
      const TimetableEntry& e = state.timetable.At(i);
      user.Set(kTimetableKey, "Hour" + std::to_string(i), RegValue::Dword(static_cast<std::uint32_t>(e.Hour)));
      user.Set(kTimetableKey, "Minute" + std::to_string(i), RegValue::Dword(static_cast<std::uint32_t>(e.Minute)));
    }
    // The stored text has to be fetched before Set replaces it, since the encoder takes it as
    // input. A missing or mistyped value is passed as an empty text.
    const RegValue* stored = user.Find(kSettingsKey, "Tasks");
    const std::string previous = stored != nullptr && stored->type == RegType::String ? stored->text : std::string();
    user.Set(kSettingsKey, "Tasks", RegValue::String(EncodeTaskList(state.tasks, previous)));
    user.Set(kSettingsKey, "Minimized", RegValue::Dword(static_cast<std::uint32_t>(state.minimized)));
    user.Set(kSettingsKey, "Started", RegValue::Dword(static_cast<std::uint32_t>(state.started)));
    return true;
  });
  // The call stands before "&& ok" so that short-circuiting cannot skip it after a failed user
  // hive; the last return keeps the same order.
  ok = registry.Update(HiveId::LocalMachine, [&](RegHive& machine) {
    // Exactly 1 turns the start on; any other value removes both entries.
    if (s.AutoStart == 1) {
      machine.Set(kAutoStartKey, "Launch67", RegValue::String(executable));
      machine.Set(kAutoStartKey, "Depend67", RegValue::Binary(kDepend67));
    } else {
      machine.Remove(kAutoStartKey, "Launch67");
      machine.Remove(kAutoStartKey, "Depend67");
    }
    return true;
  }) && ok;
  return UpdateAutostartEntry(s.AutoStart == 1, executable, programFolder) && ok;
}

bool SendsOneByOne(Registry& registry, const std::string& peer) {
  RegValue value;
  return registry.GetValue(HiveId::CurrentUser, kOneByOneKey, peer, value) && value.type == RegType::Dword &&
         value.dword != 0;
}

// The check and the write share one Update, so the answer rests on the hive as it is under the
// lock. A stored zero or a value of another type counts as unknown and is overwritten with 1.
bool RememberOneByOne(Registry& registry, const std::string& peer) {
  return registry.Update(HiveId::CurrentUser, [&](RegHive& hive) {
    const RegValue* known = hive.Find(kOneByOneKey, peer);
    if (known != nullptr && known->type == RegType::Dword && known->dword != 0) return false;
    hive.Set(kOneByOneKey, peer, RegValue::Dword(1));
    return true;
  });
}

// Cuts the trailing "tarnvik/" to reach the parent folder: "/home/u/.config/tarnvik/" gives
// "/home/u/.config/autostart/tarnvik.desktop". It relies on the folder ending in exactly that,
// slash included.
std::string AutostartEntryPath() {
  const std::string tarnvik = TarnvikConfigFolder();  // ".../tarnvik/"
  return tarnvik.substr(0, tarnvik.size() - std::string("tarnvik/").size()) + "autostart/tarnvik.desktop";
}

bool UpdateAutostartEntry(bool on, const std::string& executable, const std::string& programFolder) {
  const std::string path = AutostartEntryPath();
  // Turning off an entry that does not exist counts as success.
  if (!on) return !PathExists(path) || DeleteFileAt(path);
  CreateDirectoryAt(path.substr(0, path.rfind('/')));
  // Exec takes the desktop entry's own quoting: double quotes, with \ " ` $ escaped.
  auto quote = [](const std::string& arg) {
    std::string out = "\"";
    for (const char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Tarnvik\nExec=" + quote(executable) +
                            " --home " + quote(programFolder) + "\nX-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomically(path, entry, 0644);
}

}  // namespace tarnvik
