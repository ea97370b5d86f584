/*
 * Reads the steady clock for intervals and the system clock for time stamps, cutting fractions off
 * by duration_cast.
 */
#include "platform/clock.h"

#include <chrono>

namespace tarnvik {

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t UnixNowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tarnvik
