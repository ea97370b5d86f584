/*
 * Keeps a balance of bytes for one transfer: elapsed time adds to it, moved bytes are taken off,
 * and a negative balance is slept away.
 */
#include "run/rate_cap.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "run/executors.h"
#include "run/transfer_common.h"

namespace tarnvik {

namespace {

// A stop request is seen within this while the cap holds a transfer back.
constexpr std::int64_t kSleepStepMs = 100;

}  // namespace

// The sleep holds a reference to the context, which must outlive this object.
RateCap::RateCap(const RunContext& context)
    : RateCap(context.rateLimitKiB, NowMs, [&context](std::int64_t ms) {
        for (std::int64_t left = ms; left > 0 && !context.StopRequested(); left -= kSleepStepMs) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSleepStepMs)));
        }
      }) {}

RateCap::RateCap(int kibPerSecond, Clock clock, Sleep sleep)
    : bytesPerMs_(kibPerSecond > 0 ? kibPerSecond * 1024.0 / 1000.0 : 0),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)) {
  if (bytesPerMs_ > 0) last_ = clock_();
}

void RateCap::Took(std::size_t bytes) {
  if (bytesPerMs_ <= 0) return;
  const std::int64_t now = clock_();
  allowance_ = std::min(allowance_ + static_cast<double>(now - last_) * bytesPerMs_,
                        static_cast<double>(kTransferBlockSize));
  last_ = now;
  allowance_ -= static_cast<double>(bytes);
  // At 1000 KiB/s (1024 bytes per ms) a debt of 51200 bytes sleeps 50 ms. The debt stays in
  // allowance_ until the next call credits the time slept.
  if (allowance_ < 0) sleep_(static_cast<std::int64_t>(-allowance_ / bytesPerMs_ + 0.5));
}

}  // namespace tarnvik
