/*
 * Holds a local date and time as plain numbers, the year in full.
 */
#pragma once

namespace tarnvik {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalTime LocalNow();

}  // namespace tarnvik
