#pragma once
// Folders and files created below a folder under names that came from outside (the items
// of a downloaded archive). Each component below the folder is opened relative to its
// parent and never through a symbolic link, and "..", so neither a name nor a link already
// in the folder can lead a write anywhere else. A relative path separates components with
// '/' or '\'; empty and "." components are skipped. Failures set the last error.
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace tarnvik {

// Creates the folder along its own path (links allowed there: it is the configured folder)
// and every component of the relative path below it.
bool CreateConfinedFolders(const std::string& folder, const std::string& relativePath);

// One file written below a folder. The content goes to a temporary name beside the target
// and takes the target's name only on Commit, so a failed or interrupted write leaves the
// old file (or none) rather than a partial one under the final name. The temporary is
// locked while it is written, so a later writer can tell one left by a killed run.
class ConfinedFileWriter {
 public:
  enum class Result { Ok, CannotCreate, WriteFailed };

  ConfinedFileWriter() = default;
  ~ConfinedFileWriter();
  ConfinedFileWriter(const ConfinedFileWriter&) = delete;
  ConfinedFileWriter& operator=(const ConfinedFileWriter&) = delete;

  // Creates the folders along the relative path and the temporary. Without overwrite an
  // existing target is CannotCreate; a target that is a link or a folder always is, and so
  // is the file `keep` (the archive being read).
  Result Begin(const std::string& folder, const std::string& relativePath, bool overwrite,
               const FileIdentity& keep = {});
  // After Begin: removes the temporaries of writers that have ended without finishing
  // (a killed run) from the target's folder. Returns how many went.
  int RemoveStaleTemporaries();
  bool Write(const void* data, std::size_t size);
  // Gives the file its modification time and its final name.
  Result Commit(std::int64_t modificationTime);

 private:
  void Discard();

  int folder_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string temporary_;
  bool overwrite_ = false;
};

}  // namespace tarnvik
