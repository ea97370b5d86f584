#pragma once
// The device's own folders as a side of a transfer.
#include "platform/files.h"
#include "run/transfer_side.h"

namespace tarnvik {

class LocalSide final : public TransferSide {
 public:
  SideAbilities Abilities() const override { return {true, true, true}; }
  // A local file's time is always told (asking costs nothing).
  Presence Stat(const std::string& path, SideStat& stat, bool withTime) override;
  bool Rename(const std::string& from, const std::string& to, bool replace) override;
  bool Remove(const std::string& path) override;
  bool Answered() const override { return true; }
  bool OpenRead(const std::string& path, std::int64_t offset) override;
  // A part is never longer than its offset afterwards; it is created when absent.
  bool OpenWrite(const std::string& path, std::int64_t offset, std::int64_t bytes) override;
  std::int64_t Read(char* buffer, std::size_t most) override;
  bool Write(const char* data, std::size_t size) override;
  bool Close() override;
  void Abandon() override { file_.Close(); }

  // After a failed OpenWrite: the file opened, and could not be cut or placed at the offset.
  bool PlacingFailed() const { return placingFailed_; }
  // The open file, for a copy between two local files (platform CopyBytes).
  File& Open() { return file_; }

 private:
  File file_;
  bool placingFailed_ = false;
};

}  // namespace tarnvik
