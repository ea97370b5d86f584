#include "run/local_side.h"

#include "run/transfer_record.h"

namespace tarnvik {

Presence LocalSide::Stat(const std::string& path, SideStat& stat, bool) {
  if (!PathExists(path)) return Presence::Absent;
  if (!LocalIdentity(path, stat.size, stat.stamp)) stat = {FileLength(path), {}};
  return Presence::There;
}

bool LocalSide::Rename(const std::string& from, const std::string& to, bool replace) {
  return replace ? ReplaceFile(from, to) : MoveFileTo(from, to);
}

bool LocalSide::Remove(const std::string& path) { return DeleteFileAt(path); }

bool LocalSide::OpenRead(const std::string& path, std::int64_t offset) {
  file_.Close();
  if (!file_.Open(path, FileMode::Read, true)) return false;
  if (offset > 0 && !file_.Seek(offset)) {
    file_.Close();
    return false;
  }
  return true;
}

bool LocalSide::OpenWrite(const std::string& path, std::int64_t offset, std::int64_t) {
  file_.Close();
  placingFailed_ = false;
  if (!file_.Open(path, FileMode::ReadWriteCreate, true)) return false;
  // Only a part longer than the offset is cut: ext4 flushes a file that was truncated at its
  // close, which would double the time of every fresh transfer.
  if (!file_.Seek(offset) || (file_.Length() > offset && !file_.Truncate(offset))) {
    file_.Close();
    placingFailed_ = true;
    return false;
  }
  return true;
}

std::int64_t LocalSide::Read(char* buffer, std::size_t most) { return file_.Read(buffer, most); }

bool LocalSide::Write(const char* data, std::size_t size) { return file_.Write(data, size); }

bool LocalSide::Close() {
  const bool open = file_.IsOpen();
  file_.Close();
  return open;
}

}  // namespace tarnvik
