#pragma once
// A named mutex between processes: a lock file in $XDG_RUNTIME_DIR (else the registry folder)
// held with flock. The kernel lets go of it when the holder ends, however it ends, so a
// killed instance never leaves it taken. "Exists" means another process holds it now.
#include <string>

namespace tarnvik {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the mutex of this name. With owned it is taken when free. existed tells whether
  // another process held it at that moment (then it is not taken). False when the lock file
  // cannot be opened.
  bool Create(const std::string& name, bool owned, bool& existed);
  // Blocks until this process holds it.
  bool Wait();
  void Release();
  void Close();
  bool Owned() const { return owned_; }

  // The lock file for a name.
  static std::string PathOf(const std::string& name);

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace tarnvik
