#pragma once
// A named mutex between processes: a lock file held with flock in a folder of the agent's
// own (LockFolder). The kernel lets go of it when the holder ends, however it ends, so a
// killed instance never leaves it taken. "Exists" means another process holds it now.
// Neither the folder nor the lock file is ever reached through a link, and both must belong
// to this process's user: someone else's lock file or folder is refused, not waited for.
#include <string>

namespace tarnvik {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens the mutex of this name. With owned it is taken when free. existed tells whether
  // another process held it at that moment (then it is not taken). False, with the last
  // error set, when the lock file cannot be opened or is not the user's own.
  bool Create(const std::string& name, bool owned, bool& existed);
  // Waits up to timeoutMs for this process to hold it; false (ETIMEDOUT) past that. Signals
  // keep their effect meanwhile: the wait sleeps in short steps, never in a blocking lock.
  bool Wait(int timeoutMs);
  void Release();
  void Close();
  bool Owned() const { return owned_; }

  // The folder of the locks: "tarnvik" in $XDG_RUNTIME_DIR when that is a runtime folder as
  // it should be (the user's, 0700), else "locks" in the configuration folder.
  static std::string LockFolder();
  // The lock file for a name.
  static std::string PathOf(const std::string& name);

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace tarnvik
