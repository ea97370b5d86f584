#pragma once
// The program's cap on its transfer rate (RateLimit, KiB/s each way): a token bucket over one
// transfer's bytes, looked at once per block. The bucket holds one block at most, so a block
// goes to the socket whole and a transfer that stalled does not make up for it at full speed.
// Only the data is paced; the commands and replies around it never wait for it.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarnvik {

struct RunContext;

class RateCap {
 public:
  using Clock = std::function<std::int64_t()>;  // ms
  using Sleep = std::function<void(std::int64_t ms)>;

  // The context's cap (none when 0), its clock and a sleep that a stop request cuts short.
  explicit RateCap(const RunContext& context);
  RateCap(int kibPerSecond, Clock clock, Sleep sleep);

  // After `bytes` moved: waits until the transfer is back within the cap.
  void Took(std::size_t bytes);

 private:
  double bytesPerMs_ = 0;
  double allowance_ = 0;  // bytes that may move now; negative: owed time
  std::int64_t last_ = 0;
  Clock clock_;
  Sleep sleep_;
};

}  // namespace tarnvik
