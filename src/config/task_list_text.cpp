#include "config/task_list_text.h"

#include <array>
#include <cstdlib>
#include <map>

#include "model/url_parts.h"
#include "platform/data_protection.h"
#include "platform/signing.h"

namespace tarnvik {

namespace {

std::string Clean(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != TASK_FIELD_SEP && c != TASK_RECORD_SEP && c != '\0') out += c;
  }
  return out;
}

// The fields that may be stored sealed: From, To (when they hold a password) and Password.
bool MaySeal(int field) { return field == 1 || field == 2 || field == 5; }

// The sealed fields of a stored text, by the text they hold.
std::map<std::string, std::string> SealedFields(const std::string& text) {
  std::map<std::string, std::string> out;
  int field = 0;
  std::string current;
  for (const char c : text) {
    if (c == TASK_FIELD_SEP || c == TASK_RECORD_SEP) {
      if (MaySeal(field) && current.compare(0, kProtectedPrefix.size(), kProtectedPrefix) == 0) {
        std::string sealed, plain;
        if (FromHex(current.substr(kProtectedPrefix.size()), sealed) && UnprotectText(sealed, plain)) {
          out.emplace(std::move(plain), current);
        }
      }
      current.clear();
      field = c == TASK_RECORD_SEP ? 0 : field + 1;
      continue;
    }
    if (MaySeal(field)) current += c;
  }
  return out;
}

// A password written inside a location ("ftp://user:pw@host/...") is as secret as the
// Password field; a location that does not crack but names a user may hold one too.
bool HoldsPassword(const std::string& location) {
  UrlParts parts;
  if (CrackTaskUrl(location, parts)) return !parts.password.empty();
  return location.find('@') != std::string::npos;
}

std::string ProtectedPassword(const std::string& password, const std::map<std::string, std::string>& kept) {
  if (password.empty()) return {};
  if (const auto it = kept.find(password); it != kept.end()) return it->second;
  std::string sealed;
  // Without a usable key the password is not stored at all rather than stored in clear.
  if (!ProtectText(password, sealed)) return {};
  return kProtectedPrefix + ToHex(sealed);
}

// Sealed whole; the stored form of a location without a password stays readable.
std::string SealedLocation(const std::string& location, const std::map<std::string, std::string>& kept) {
  return HoldsPassword(location) ? ProtectedPassword(location, kept) : location;
}

std::string UnprotectedPassword(const std::string& field) {
  if (field.compare(0, kProtectedPrefix.size(), kProtectedPrefix) != 0) return field;
  std::string sealed, plain;
  if (!FromHex(field.substr(kProtectedPrefix.size()), sealed) || !UnprotectText(sealed, plain)) return {};
  return plain;
}

int Decimal(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

std::string EncodeTaskList(const CTaskList& tasks, const std::string& previous) {
  const auto kept = SealedFields(previous);
  std::string out;
  for (std::size_t i = 0; i < tasks.Count(); ++i) {
    const CTask& t = tasks.At(i);
    if (t.UpdateKind != UPDATE_NONE) continue;
    const std::array<std::string, 15> fields = {
        std::to_string(t.Type), SealedLocation(Clean(t.From), kept), SealedLocation(Clean(t.To), kept), Clean(t.Name),
        Clean(t.Login),         ProtectedPassword(Clean(t.Password), kept),     Clean(t.SMTPserver),
        Clean(t.Email),         Clean(t.EmailRcpt), std::to_string(t.Port), t.Copy ? "1" : "0",
        t.Passive ? "1" : "0",  t.Rewrite ? "1" : "0", t.Compression ? "1" : "0", t.Mask ? "1" : "0"};
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f > 0) out += TASK_FIELD_SEP;
      out += fields[f];
    }
    out += TASK_RECORD_SEP;
  }
  return out;
}

CTaskList DecodeTaskList(const std::string& text) {
  CTaskList list;
  std::array<std::string, 10> texts;
  std::array<int, 5> flags{};
  int field = 0;
  for (const char c : text) {
    if (c == TASK_FIELD_SEP) {
      if (++field > 14) return {};
      continue;
    }
    if (c == TASK_RECORD_SEP) {
      if (field != 14) return {};
      CTask t;
      t.Type = Decimal(texts[0]);
      // A location never begins with the prefix (it is normalised to a scheme), so an older
      // store's plain one reads as it is.
      t.From = UnprotectedPassword(texts[1]);
      t.To = UnprotectedPassword(texts[2]);
      t.Name = texts[3];
      t.Login = texts[4];
      t.Password = UnprotectedPassword(texts[5]);
      t.SMTPserver = texts[6];
      t.Email = texts[7];
      t.EmailRcpt = texts[8];
      t.Port = Decimal(texts[9]);
      t.Copy = flags[0];
      t.Passive = flags[1];
      t.Rewrite = flags[2];
      t.Compression = flags[3];
      t.Mask = flags[4];
      list.AddAlways(t);
      for (auto& s : texts) s.clear();
      field = 0;
      continue;
    }
    if (c == '\0') return {};
    if (field < 10) {
      texts[static_cast<std::size_t>(field)] += c;
    } else if (c == '1' || c == '0') {
      flags[static_cast<std::size_t>(field - 10)] = c - '0';
    } else {
      return {};
    }
  }
  return list;
}

}  // namespace tarnvik
