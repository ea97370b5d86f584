#pragma once
// File modification times and their local-time form, which is how zip archives keep them.
#include <cstdint>

#include "platform/files.h"
#include "platform/local_time.h"

namespace tarnvik {

// Seconds since 1970; -1 when the file cannot be examined.
std::int64_t FileModificationTime(const File& file);

LocalTime LocalTimeOf(std::int64_t unixSeconds);
// Fields out of their ranges are carried over as mktime does.
std::int64_t UnixTimeOfLocal(const LocalTime& local);

}  // namespace tarnvik
