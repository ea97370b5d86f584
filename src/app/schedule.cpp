/*
 * Picks the next timetable entry by seconds since midnight, then turns it into a timer delay that
 * allows for the seconds already elapsed in the current minute.
 */
#include "app/schedule.h"

namespace tarnvik {

namespace {
constexpr std::int64_t kDaySeconds = 86400;
std::int64_t SecondsOf(const TimetableEntry& e) { return (static_cast<std::int64_t>(e.Hour) * 60 + e.Minute) * 60; }
}  // namespace

std::optional<TimetableEntry> NextTimetableTime(const CTimetable& timetable, int hour, int minute) {
  if (timetable.Count() == 0) return std::nullopt;
  const std::int64_t now = (static_cast<std::int64_t>(hour) * 60 + minute) * 60;
  std::size_t best = 0;
  for (std::size_t i = 1; i < timetable.Count(); ++i) {
    const std::int64_t e = SecondsOf(timetable.At(i));
    const std::int64_t b = SecondsOf(timetable.At(best));
    // An entry later today beats one that is not, and the earliest such entry wins: at 12:00,
    // entries 9:00, 18:00, 15:00 move best from 9:00 to 18:00 to 15:00.
    if (e > now) {
      if (e < b || b <= now) best = i;
    } else if (e < now) {
      if (b < now && e < b) best = i;
    }
  }
  return timetable.At(best);
}

std::int64_t TimetableDelayMs(const TimetableEntry& next, int hour, int minute, int second) {
  const std::int64_t now = (static_cast<std::int64_t>(hour) * 60 + minute) * 60;
  const std::int64_t best = SecondsOf(next);
  // At 10:30:20 an entry of 10:30 gives 86400 - 20 = 86380 seconds.
  const std::int64_t delay = (now < best ? best - now : best + kDaySeconds - now) - second;
  return delay * 1000;
}

}  // namespace tarnvik
