/*
 * Reduces names stored in an archive to relative paths, checks their length, and derives the
 * stored name from a source path. The functions work on strings alone and share no state. The
 * length check measures the name as given, so cleaning, which only shortens a name, belongs before
 * it.
 */
#include "run/archive_names.h"

#include <string_view>

#include "platform/utf8.h"

namespace tarnvik {

namespace {

constexpr std::string_view kTempSuffix = ".tarnvik";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string CleanItemName(const std::string& name) {
  static constexpr std::string_view kClimbs[] = {"\\..\\", "\\../", "/../", "/..\\"};
  std::string_view rest(name);
  // A climb absent from the name is absent from every tail of it; remembering that keeps
  // a long hostile name linear instead of rescanning it on every round.
  bool absent[std::size(kClimbs)] = {};
  // One removal can expose another: "C:\..\x" loses "C:", then "\", then "..\", and a further
  // round that changes nothing ends the loop with "x".
  for (bool changed = true; changed;) {
    changed = false;
    if (!rest.empty()) {
      const std::size_t first = Utf8Step(rest, 0);
      if (rest.size() > first && rest[first] == ':') {
        rest.remove_prefix(first + 1);
        changed = true;
      }
    }
    if (!rest.empty() && IsSeparator(rest[0])) {
      rest.remove_prefix(1);
      changed = true;
    }
    for (std::size_t i = 0; i < std::size(kClimbs); ++i) {
      if (absent[i]) continue;
      const std::size_t at = rest.find(kClimbs[i]);
      if (at == std::string_view::npos) {
        absent[i] = true;
        continue;
      }
      // Everything before the climb goes too, so "a/b/../c" becomes "c", not "a/c".
      rest.remove_prefix(at + kClimbs[i].size());
      changed = true;
    }
    if (rest.size() >= 3 && rest[0] == '.' && rest[1] == '.' && IsSeparator(rest[2])) {
      rest.remove_prefix(3);
      changed = true;
    }
  }
  return std::string(rest);
}

bool ItemNameFits(const std::string& name) {
  if (name.size() > kMaxItemNameBytes) return false;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("\\/", begin);
    // Lengths are bytes, not characters; the last component runs to the end of the name.
    const std::size_t length = (end == std::string::npos ? name.size() : end) - begin;
    if (length > kMaxFileNameBytes) return false;
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

std::string PackedItemName(const std::string& sourcePath) {
  const std::size_t slash = sourcePath.find_last_of("\\/");
  std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
  // The strict comparison keeps a file named exactly ".tarnvik" from ending up with an empty name.
  if (name.size() > kTempSuffix.size() && name.ends_with(kTempSuffix)) name.resize(name.size() - kTempSuffix.size());
  return name;
}

}  // namespace tarnvik
