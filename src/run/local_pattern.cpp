#include "run/local_pattern.h"

#include <vector>

#include "common/paths.h"
#include "common/wildcard.h"
#include "platform/files.h"
#include "run/transfer_common.h"

namespace tarnvik {

namespace {

// The first file matching pattern + suffix, as the path of its own file without the suffix;
// empty when none. skip leaves out names that end with another leftover's suffix.
std::string FirstLeftover(const std::string& pattern, const std::string& suffix, const std::string& skip = {}) {
  for (const FindEntry& entry : FindMatches(pattern + suffix)) {
    if (entry.isDirectory || !HasSuffix(entry.name, suffix)) continue;
    if (!skip.empty() && HasSuffix(entry.name, skip)) continue;
    return FolderOf(pattern) + WithoutSuffix(entry.name, suffix);
  }
  return {};
}

}  // namespace

std::string ResolveLocalPattern(const std::string& pattern, bool compression) {
  const std::string packedTemp = TempName(kZipSuffix);
  std::string found;
  if (compression) {
    // "x.zip.tarnvik" is x packed; taken as "x.zip" in transfer it would be packed again.
    found = FirstLeftover(pattern, packedTemp);
    if (found.empty()) found = FirstLeftover(pattern, TEMP_SUFFIX, packedTemp);
  } else {
    found = FirstLeftover(pattern, TEMP_SUFFIX);
  }
  if (!found.empty()) return found;
  for (const FindEntry& entry : FindMatches(pattern)) {
    if (!entry.isDirectory && !IsAgentName(entry.name)) return FolderOf(pattern) + entry.name;
  }
  return pattern;
}

}  // namespace tarnvik
