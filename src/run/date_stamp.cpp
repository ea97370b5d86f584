/*
 * Builds the result in one left-to-right copy, so an inserted stamp is not itself searched for
 * "%d".
 */
#include "run/date_stamp.h"

#include "run/reports.h"

namespace tarnvik {

std::string ApplyDateStamp(const std::string& path, const LocalTime& t) {
  const std::string stamp =
      Format("%.2d-%.2d-%d+%.2d-%.2d-%.2d", t.day, t.month, t.year, t.hour, t.minute, t.second);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A '%' that ends the path or precedes another character is copied unchanged.
    if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == 'd') {
      out += stamp;
      ++i;
    } else {
      out += path[i];
    }
  }
  return out;
}

}  // namespace tarnvik
