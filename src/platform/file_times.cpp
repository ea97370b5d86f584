/*
 * Reads a modification time from an open descriptor and converts between seconds since 1970 and
 * local calendar fields, by the C library's time zone.
 */
#include "platform/file_times.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/last_error.h"

namespace tarnvik {

std::int64_t FileModificationTime(const File& file) {
  struct stat st {};
  if (::fstat(file.Descriptor(), &st) != 0) {
    SetLastError(errno);
    return -1;
  }
  return st.st_mtime;
}

LocalTime LocalTimeOf(std::int64_t unixSeconds) {
  const auto t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: 124 and 0 become January 2024.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t UnixTimeOfLocal(const LocalTime& local) {
  struct tm tm {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  // -1 makes mktime work out whether summer time applies.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace tarnvik
