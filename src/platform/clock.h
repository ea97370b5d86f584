#pragma once
// The program's one monotonic clock: waits and timers measure against it, so a change of
// the wall clock neither ends a wait early nor holds it for ever.
#include <cstdint>

namespace tarnvik {

// Milliseconds since an arbitrary fixed point; only differences mean anything.
std::int64_t NowMs();

}  // namespace tarnvik
