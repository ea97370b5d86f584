#pragma once
// The program's one monotonic clock: waits and timers measure against it, so a change of
// the wall clock neither ends a wait early nor holds it for ever.
#include <cstdint>

namespace tarnvik {

// Milliseconds since an arbitrary fixed point; only differences mean anything.
std::int64_t NowMs();
// Seconds since 1970 by the wall clock, for time stamps others read (never for waits).
std::int64_t UnixNowSeconds();

}  // namespace tarnvik
