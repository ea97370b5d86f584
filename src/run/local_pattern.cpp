#include "run/local_pattern.h"

#include <algorithm>

#include "common/paths.h"
#include "common/wildcard.h"
#include "platform/files.h"
#include "run/transfer_common.h"

namespace tarnvik {

namespace {

struct Picker {
  const std::string& pattern;
  const LeftoverOwner& ours;
  std::vector<std::string>* foreign;

  void PassOver(const std::string& path) const {
    if (foreign != nullptr) foreign->push_back(path);
  }

  // The first file matching pattern + suffix that the task claims, as the path of its own
  // file without the suffix; empty when none. skip leaves out names that end with another
  // leftover's suffix.
  std::string FirstLeftover(const std::string& suffix, const std::string& skip = {}) const {
    for (const FindEntry& entry : FindMatches(pattern + suffix)) {
      if (entry.isDirectory || !HasSuffix(entry.name, suffix)) continue;
      if (!skip.empty() && HasSuffix(entry.name, skip)) continue;
      const std::string own = FolderOf(pattern) + WithoutSuffix(entry.name, suffix);
      if (ours(own)) return own;
      PassOver(FolderOf(pattern) + entry.name);
    }
    return {};
  }
};

}  // namespace

std::string ResolveLocalPattern(const std::string& pattern, bool compression, const LeftoverOwner& ours,
                                std::vector<std::string>* foreign, std::vector<std::string>* unusable) {
  const Picker picker{pattern, ours, foreign};
  const std::string packedTemp = TempName(kZipSuffix);
  std::string found;
  if (compression) {
    // "x.zip.tarnvik" is x packed; taken as "x.zip" in transfer it would be packed again.
    found = picker.FirstLeftover(packedTemp);
    if (found.empty()) found = picker.FirstLeftover(TEMP_SUFFIX, packedTemp);
  } else {
    found = picker.FirstLeftover(TEMP_SUFFIX);
  }
  if (!found.empty()) return found;
  for (const FindEntry& entry : FindMatches(pattern)) {
    if (entry.isDirectory || IsAgentName(entry.name)) continue;
    const std::string path = FolderOf(pattern) + entry.name;
    // Its names in transfer and its record's must fit on the disk, and the name must reach the
    // OS as it is.
    const std::size_t longest =
        entry.name.size() + std::max(TEMP_SUFFIX.size() + (compression ? kZipSuffix.size() : 0),
                                     kRecordSuffix.size() + kRecordTemporarySuffix.size());
    if (entry.name.find('\\') != std::string::npos || longest > kMaxFileNameBytes) {
      if (unusable != nullptr) unusable->push_back(path);
      continue;
    }
    // Its name in transfer is held by another transfer, which frees it when it ends.
    if (PathExists(TempName(path)) || (compression && PathExists(TempName(PackedName(path))))) continue;
    return path;
  }
  return pattern;
}

}  // namespace tarnvik
