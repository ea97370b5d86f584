#pragma once
// One side of a transfer: the place a file is taken from or put to (a local folder, an FTP or
// SFTP server). The journal (run/transfer.h) works with two of them as peers, so the rules of
// a file in transfer (its record, its name while taken, what a kill leaves and what is given
// back) are written once, whichever side the file travels from or to.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnvik {

// Whether a name is there. A side that did not answer the question tells nothing of it: a
// caller then does nothing to the name.
enum class Presence { There, Absent, NoAnswer };

// What a side says of a file: its size, and its modification time in the side's own form
// (empty when not asked for or not known).
struct SideStat {
  std::int64_t size = -1;
  std::string stamp = {};
};

// What a side can do.
struct SideAbilities {
  bool resume = false;          // a part may be continued at an offset
  bool rename = false;          // a file can take another name (a part its final name)
  bool keepsNameWhileTaken = false;  // a file renamed to its name in transfer keeps its size and time
};

// A receive that brought nothing yet: the caller looks at its stop request and asks again.
constexpr std::int64_t kReadNothingYet = -2;

class TransferSide {
 public:
  virtual ~TransferSide() = default;

  virtual SideAbilities Abilities() const = 0;
  // withTime: the modification time is asked too (a question more on a server).
  virtual Presence Stat(const std::string& path, SideStat& stat, bool withTime) = 0;
  // replace: a file under `to` is replaced; without it the rename fails where `to` exists.
  virtual bool Rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // The last question got an answer (a refusal is one); a local side always answers.
  virtual bool Answered() const = 0;
  // The last Stat was refused as a question the side does not know (a server without SIZE).
  virtual bool SizesUnknown() const { return false; }
  // The last rename was asked and its answer lost: the side may have done it.
  virtual bool RenameMayHaveHappened() const { return false; }

  // One file open at a time. OpenWrite continues the file at offset (0: from its start);
  // bytes is what will follow (-1 not known).
  virtual bool OpenRead(const std::string& path, std::int64_t offset) = 0;
  virtual bool OpenWrite(const std::string& path, std::int64_t offset, std::int64_t bytes) = 0;
  // What was read (0 at the end), kReadNothingYet when a receive brought nothing yet, or -1.
  virtual std::int64_t Read(char* buffer, std::size_t most) = 0;
  virtual bool Write(const char* data, std::size_t size) = 0;
  // The open file ends: true when the side confirms it holds every byte.
  virtual bool Close() = 0;
  // The open file is let go without a confirmation (a stop, a failure on the other side).
  virtual void Abandon() = 0;
};

}  // namespace tarnvik
