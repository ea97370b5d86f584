/*
 * Checks, over a table of paths and times, that ApplyDateStamp replaces %d with a zero-padded
 * day-month-year+hour-minute-second.
 */
#include "run/date_stamp.h"

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(DateStamp, EveryPercentDBecomesTheMomentAndNothingElseChanges) {
  const LocalTime t{.year = 2007, .month = 12, .day = 19, .hour = 10, .minute = 30, .second = 5};
  const LocalTime early{.year = 2024, .month = 1, .day = 2, .hour = 3, .minute = 4, .second = 0};
  // In "%%d" only the second percent sign belongs to the mark, so the first stays; a lone trailing
  // percent sign and a capital D are left alone.
  const std::vector<std::tuple<std::string, LocalTime, std::string>> cases = {
      {"/in/data_%d.csv", t, "/in/data_19-12-2007+10-30-05.csv"},
      {"/in/%d/%d.txt", early, "/in/02-01-2024+03-04-00/02-01-2024+03-04-00.txt"},
      {"/in/100%", t, "/in/100%"},
      {"/in/%%d", t, "/in/%19-12-2007+10-30-05"},
      {"/in/%D%s", t, "/in/%D%s"},
  };
  for (const auto& [path, when, expected] : cases) EXPECT_EQ(ApplyDateStamp(path, when), expected) << path;
}

}  // namespace
}  // namespace tarnvik
