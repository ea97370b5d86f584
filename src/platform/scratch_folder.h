#pragma once
// A private folder (mode 0700) under $TMPDIR (else /tmp) that is removed with everything in
// it when the object goes. Used to try a read that may change what it reads (a file kept
// aside, a mode tightened) on copies, so the originals stay exactly as they are.
#include <cstdint>
#include <string>

namespace tarnvik {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  // With a trailing '/'; empty when the folder could not be made.
  const std::string& Path() const { return path_; }
  // Copies a regular file of at most maxBytes to Path() + name, keeping its mode; true
  // when there is no such file (nothing to copy), false when it could not be copied.
  bool CopyIn(const std::string& source, const std::string& name, std::int64_t maxBytes, std::string& why);

 private:
  std::string path_;
};

}  // namespace tarnvik
