#include "run/local_pattern.h"

#include <vector>

#include "common/paths.h"
#include "run/transfer_common.h"
#include "platform/files.h"

namespace tarnvik {

std::string ResolveLocalPattern(const std::string& pattern, bool compression) {
  const std::string folder = FolderOf(pattern);
  std::vector<std::string> suffixes = {TEMP_SUFFIX};
  if (compression) suffixes = {kZipSuffix, TEMP_SUFFIX, TempName(kZipSuffix)};
  FindEntry entry;
  for (const auto& suffix : suffixes) {
    if (FindFirst(pattern + suffix, entry) && !entry.isDirectory && HasSuffix(entry.name, suffix)) {
      return folder + WithoutSuffix(entry.name, suffix);
    }
  }
  if (FindFirst(pattern, entry) && !entry.isDirectory) return folder + entry.name;
  return pattern;
}

}  // namespace tarnvik
