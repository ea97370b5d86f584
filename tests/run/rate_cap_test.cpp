// The rate cap on a clock of the test's own: what a transfer is held back for, never timed.
#include "run/rate_cap.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "run/transfer_common.h"

namespace tarnvik {
namespace {

// A clock that moves only when the cap sleeps, or when the test lets time pass.
struct FakeTime {
  std::int64_t now = 1000;
  std::int64_t slept = 0;
  RateCap Cap(int kib) {
    return RateCap(kib, [this] { return now; }, [this](std::int64_t ms) {
      slept += ms;
      now += ms;
    });
  }
};

TEST(RateCap, AFileTakesItsSizeOverTheRateWhateverItsBlocks) {
  const struct {
    int kib;
    std::int64_t bytes;
    std::size_t block;
    std::int64_t ms;
  } cases[] = {
      {400, 4 << 20, kTransferBlockSize, 10240},  // 4 MiB at 400 KiB/s
      {400, 4 << 20, kReceiveBufferSize, 10240},
      {400, 4 << 20, 1460, 10240},                // a receive of one segment at a time
      {1, 10 * 1024, 1024, 10000},
      {0, 4 << 20, kTransferBlockSize, 0},        // no cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kib);
    FakeTime time;
    RateCap cap = time.Cap(c.kib);
    for (std::int64_t left = c.bytes; left > 0; left -= static_cast<std::int64_t>(c.block)) {
      cap.Took(static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(c.block))));
    }
    EXPECT_NEAR(static_cast<double>(time.slept), static_cast<double>(c.ms), c.ms / 1000.0 + 1);
  }
}

TEST(RateCap, TimeSpentElsewhereCountsButAPauseBuysOneBlockAtMost) {
  FakeTime time;
  RateCap cap = time.Cap(100);  // 100 KiB/s: a 64 KiB block is 640 ms
  cap.Took(kTransferBlockSize);
  EXPECT_EQ(time.slept, 640);
  // A slow disk took the block's time itself: nothing more to wait.
  time.now += 640;
  cap.Took(kTransferBlockSize);
  EXPECT_EQ(time.slept, 640);
  // A long stall lets one block through at once, and no more.
  time.now += 60000;
  cap.Took(kTransferBlockSize);
  EXPECT_EQ(time.slept, 640);
  cap.Took(kTransferBlockSize);
  EXPECT_EQ(time.slept, 1280);
}

}  // namespace
}  // namespace tarnvik
