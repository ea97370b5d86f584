#include "run/local_pattern.h"

#include <algorithm>

#include "common/messages.h"
#include "common/paths.h"
#include "common/text_format.h"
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
    if (std::string refusal = NameRefusal(path, entry.name); !refusal.empty()) {
      if (unusable != nullptr) unusable->push_back(std::move(refusal));
      continue;
    }
    // Its name in transfer is held by another transfer, which frees it when it ends.
    if (PathExists(TempName(path)) || (compression && PathExists(TempName(PackedName(path))))) continue;
    return path;
  }
  return pattern;
}

std::size_t LongestTravellingName() {
  return kMaxFileNameBytes - std::max(TEMP_SUFFIX.size() + kZipSuffix.size(),
                                      kRecordSuffix.size() + kRecordTemporarySuffix.size());
}

std::string NameRefusal(const std::string& path, const std::string& bareName) {
  if (bareName.find('\\') != std::string::npos) return Format(kNameHasSeparator, path.c_str());
  if (bareName.size() > LongestTravellingName()) {
    return Format(kNameTooLong, path.c_str(), static_cast<int>(LongestTravellingName()));
  }
  return {};
}

std::string NamedFileRefusal(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string written = slash == std::string::npos ? path : path.substr(slash + 1);
  // Read as separators, the backslashes name a file that is not there, while the name as
  // written is one: that file would be met with an open error that names neither.
  if (written.find('\\') != std::string::npos && !PathExists(path) && PathExistsAsWritten(path)) {
    return NameRefusal(path, written);
  }
  return NameRefusal(path, FileNameOf(path));
}

std::string PickLocalFile(WindowHandle window, const std::string& path, bool mask, bool compression,
                          const LeftoverOwner& ours) {
  if (!mask) {
    const std::string refusal = NamedFileRefusal(path);
    if (refusal.empty()) return path;
    LogError(window, refusal);
    return {};
  }
  std::vector<std::string> foreign, unusable;
  std::string local = ResolveLocalPattern(path, compression, ours, &foreign, &unusable);
  for (const std::string& name : foreign) LogWarning(window, Format(kForeignLeftoverNote, name.c_str()));
  for (const std::string& refusal : unusable) LogError(window, refusal);
  return local;
}

}  // namespace tarnvik
