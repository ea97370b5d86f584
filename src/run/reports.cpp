/*
 * Turns remaining bytes into a percent and sends it to the window when it changed.
 */
#include "run/reports.h"

namespace tarnvik {

void ProgressReporter::Report(int percent, std::int64_t doneBytes) {
  if (percent == last_) return;
  last_ = percent;
  SendEvent(window_, TaskProgress{percent, doneBytes});
}

int PercentDone(std::int64_t remaining, std::int64_t size) {
  if (size <= 0) return 100;
  // The cast truncates: 1 byte left of 1000 gives 99.
  return static_cast<int>(100.0 - static_cast<double>(remaining) * 100.0 / static_cast<double>(size));
}

}  // namespace tarnvik
