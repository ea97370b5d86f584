#pragma once
// The free space the agent leaves on every file system it writes to, so a full disk never
// takes the log, the registry or the next part with it. Every file write of the platform
// (File::Write, CopyBytes, the atomic and confined writers) checks it on the file's own file
// system first; a write that would eat into it writes nothing and fails with
// kErrorDiskReserve as the last error.
//
// The setting is TARNVIK_DISK_RESERVE: a byte count with an optional K, M or G (binary
// units), or a share of the file system's size ("5%"); "0" switches the reserve off. Unset
// (or not understood), the reserve is 5 % of the file system or 64 MiB, whichever is smaller.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnvik {

// Set as the last error by a write refused for the reserve; no errno value and no
// internet-library code is this.
constexpr int kErrorDiskReserve = 0x10000 + 28;

constexpr const char* kDiskReserveVariable = "TARNVIK_DISK_RESERVE";

// The smaller of the two limits that are set (negative means not set); none set: no reserve.
struct DiskReserve {
  std::int64_t bytes = -1;
  int percent = -1;
  bool operator==(const DiskReserve&) const = default;
};

constexpr std::int64_t kDefaultReserveBytes = 64LL << 20;
constexpr DiskReserve kDefaultDiskReserve{kDefaultReserveBytes, 5};

// The setting's text as a reserve; false (reserve untouched) when it is not one.
bool ParseDiskReserve(std::string_view text, DiskReserve& reserve);

// The reserve in force: the setting's, read at first use, or what SetDiskReserve gave.
DiskReserve CurrentDiskReserve();
void SetDiskReserve(const DiskReserve& reserve);

// The reserve in bytes on a file system of totalBytes.
std::int64_t ReserveBytes(const DiskReserve& reserve, std::int64_t totalBytes);

// True when size more bytes fit on fd's file system above the reserve (always on file
// systems that report no size, such as pipes). Sets kErrorDiskReserve when they do not.
bool RoomFor(int fd, std::size_t size);

}  // namespace tarnvik
