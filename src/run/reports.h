#pragma once
// The task runner's own report helpers; the messages themselves and the helpers every worker
// shares are in common/messages.h.
#include <cstdint>

#include "common/messages.h"
#include "common/text_format.h"

namespace tarnvik {

// Sends TaskProgress for one file, leaving out a percent equal to the last one sent: the bar
// shows the same, and a large file then costs at most 101 synchronous reports.
class ProgressReporter {
 public:
  explicit ProgressReporter(WindowHandle window) : window_(window) {}
  // doneBytes: what has been moved of the file so far, for a progress line (-1: not known).
  void Report(int percent, std::int64_t doneBytes = -1);

 private:
  WindowHandle window_;
  int last_ = -1;
};

// The percent of a file done when `remaining` of `size` bytes are left.
int PercentDone(std::int64_t remaining, std::int64_t size);

}  // namespace tarnvik
