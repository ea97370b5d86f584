/*
 * Keeps part of a disk free by refusing writes that would eat into a reserve. The reserve is a
 * byte count, a percentage or both, with a negative number for an unset half. It comes from
 * SetDiskReserve or, on first use, from the environment, and is then kept in atomics shared by all
 * threads. RoomFor turns it into bytes for the file system at hand and compares.
 */
#include "platform/disk_reserve.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/last_error.h"

namespace tarnvik {

namespace {

// Set once from the environment unless SetDiskReserve came first.
std::atomic<bool> reserveSet{false};
std::atomic<std::int64_t> reserveBytes{kDefaultDiskReserve.bytes};
std::atomic<int> reservePercent{kDefaultDiskReserve.percent};

void Store(const DiskReserve& reserve) {
  reserveBytes = reserve.bytes;
  reservePercent = reserve.percent;
  reserveSet = true;
}

}  // namespace

bool ParseDiskReserve(std::string_view text, DiskReserve& reserve) {
  std::size_t digits = 0;
  std::int64_t value = 0;
  // The largest number, 858993459, can be shifted by 30 bits without overflow. It is checked after
  // each digit, so the multiplication cannot overflow either, and it applies to plain bytes too.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1024 / 1024 / 1024 / 10;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    value = value * 10 + (text[digits] - '0');
    if (value > kLimit) return false;
  }
  if (digits == 0) return false;
  const std::string_view unit = text.substr(digits);
  if (unit == "%") {
    if (value > 100) return false;
    reserve = {-1, static_cast<int>(value)};
    return true;
  }
  int shift = 0;
  if (unit.empty()) shift = 0;
  else if (unit == "K" || unit == "k") shift = 10;
  else if (unit == "M" || unit == "m") shift = 20;
  else if (unit == "G" || unit == "g") shift = 30;
  else return false;
  reserve = {value << shift, -1};
  return true;
}

DiskReserve CurrentDiskReserve() {
  if (!reserveSet) {
    DiskReserve reserve = kDefaultDiskReserve;
    const char* text = std::getenv(kDiskReserveVariable);
    // A text that does not parse leaves reserve untouched, so the default holds.
    if (text != nullptr) ParseDiskReserve(text, reserve);
    // A SetDiskReserve that raced this keeps its value.
    bool expected = false;
    if (reserveSet.compare_exchange_strong(expected, true)) {
      reserveBytes = reserve.bytes;
      reservePercent = reserve.percent;
      return reserve;
    }
  }
  return {reserveBytes, reservePercent};
}

void SetDiskReserve(const DiskReserve& reserve) { Store(reserve); }

std::int64_t ReserveBytes(const DiskReserve& reserve, std::int64_t totalBytes) {
  std::int64_t out = -1;
  // Splitting the total avoids overflow in total * percent and keeps the remainder: 10 percent of
  // 250 is 2 * 10 + 50 * 10 / 100 = 25.
  if (reserve.percent >= 0) out = totalBytes / 100 * reserve.percent + totalBytes % 100 * reserve.percent / 100;
  // With both halves set the smaller reserve wins.
  if (reserve.bytes >= 0 && (out < 0 || reserve.bytes < out)) out = reserve.bytes;
  return out < 0 ? 0 : out;
}

bool RoomFor(int fd, std::size_t size) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) return true;  // nothing to measure: the write tells
  const auto unit = static_cast<std::int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
  const std::int64_t total = static_cast<std::int64_t>(fs.f_blocks) * unit;
  // f_bavail leaves out the blocks kept for the superuser.
  const std::int64_t free = static_cast<std::int64_t>(fs.f_bavail) * unit;
  const std::int64_t reserve = ReserveBytes(CurrentDiskReserve(), total);
  if (reserve == 0) return true;
  // Signed, so a disk already below its reserve gives a negative number and refuses. With 100 free
  // and 30 reserved, 70 bytes fit and 71 do not.
  if (free - reserve >= static_cast<std::int64_t>(size)) return true;
  SetLastError(kErrorDiskReserve);
  return false;
}

}  // namespace tarnvik
