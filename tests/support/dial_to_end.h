#pragma once
// One dial of a test, pumped to its end on the recording target's loop.
#include <gtest/gtest.h>

#include "link/connections.h"
#include "run/reports.h"
#include "support/recording_target.h"

namespace tarnvik::test {

// Starts the dial and pumps until its one WM_DIAL_FINISHED; that report's wparam (-1: none,
// or more than one).
inline int DialToEnd(CConnections& connections, RecordingTarget& main, int attempts, int expectedStart = 1) {
  EXPECT_EQ(connections.StartDial(attempts), expectedStart);
  EXPECT_TRUE(main.loop().RunUntil([&] { return !main.of(WM_DIAL_FINISHED).empty(); }, 20000));
  EXPECT_TRUE(connections.WaitForDialThread(5000));
  main.loop().ProcessPending();
  const auto finished = main.of(WM_DIAL_FINISHED);
  EXPECT_EQ(finished.size(), 1u);
  return finished.size() == 1 ? static_cast<int>(finished[0].wparam) : -1;
}

}  // namespace tarnvik::test
