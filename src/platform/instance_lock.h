#pragma once
// One agent per folder: the folder itself held with flock for as long as the process lives
// (no file is added to it). The kernel lets go of it however the holder ends, and the
// descriptor is not inherited by started programs (an updater must not keep it from the
// next agent).
#include <string>

namespace tarnvik {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  enum class Result { Held, Busy, Unguarded };
  // Takes the folder (made when missing), waiting up to waitMs while another process holds
  // it. Busy: another process holds it still. Unguarded: the folder cannot be opened, so
  // nothing can be guarded; the caller goes on.
  Result Take(const std::string& folder, int waitMs);

 private:
  int fd_ = -1;
};

}  // namespace tarnvik
