/*
 * Changes or removes start times by position; an index at or past the end returns false and leaves
 * the list alone.
 */
#include "model/settings.h"

namespace tarnvik {

bool CTimetable::RemoveAt(std::size_t index) {
  if (index >= entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool CTimetable::ChangeAt(std::size_t index, const TimetableEntry& entry) {
  if (index >= entries_.size()) return false;
  entries_[index] = entry;
  return true;
}

}  // namespace tarnvik
