#pragma once
// The next timetable time: which entry comes next after the current minute, and the timer
// delay that makes it fire at second 0 of that minute. An entry equal to the current minute
// is the same minute tomorrow.
#include <cstdint>
#include <optional>

#include "model/settings.h"

namespace tarnvik {

std::optional<TimetableEntry> NextTimetableTime(const CTimetable& timetable, int hour, int minute);
// Milliseconds from hour:minute:second to the entry's next occurrence.
std::int64_t TimetableDelayMs(const TimetableEntry& next, int hour, int minute, int second);

}  // namespace tarnvik
