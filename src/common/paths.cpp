/*
 * Splits paths at the last separator, '\' or '/', and creates the folders that lead to a file,
 * parents before children.
 */
#include "common/paths.h"

#include "platform/files.h"

namespace tarnvik {

void CreatePathDirectories(const std::string& path) {
  for (std::size_t sep = path.find_first_of("\\/"); sep != std::string::npos;
       sep = path.find_first_of("\\/", sep + 1)) {
    // A leading separator has no folder name before it, so it is skipped.
    if (sep > 0) CreateDirectoryAt(path.substr(0, sep));
  }
}

std::string FileNameOf(const std::string& path) {
  const std::size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

}  // namespace tarnvik
