#include "run/local_pattern.h"

#include <vector>

#include "common/paths.h"
#include "model/task.h"
#include "platform/files.h"

namespace tarnvik {

std::string ResolveLocalPattern(const std::string& pattern, bool compression) {
  const std::string folder = FolderOf(pattern);
  std::vector<std::string> suffixes = {TEMP_SUFFIX};
  if (compression) suffixes = {kZipSuffix, TEMP_SUFFIX, kZipSuffix + TEMP_SUFFIX};
  FindEntry entry;
  for (const auto& suffix : suffixes) {
    if (FindFirst(pattern + suffix, entry) && !entry.isDirectory && entry.name.size() > suffix.size()) {
      return folder + entry.name.substr(0, entry.name.size() - suffix.size());
    }
  }
  if (FindFirst(pattern, entry) && !entry.isDirectory) return folder + entry.name;
  return pattern;
}

}  // namespace tarnvik
