#pragma once
// Which local file a wildcard pattern stands for this run. Leftovers of an earlier run come
// first (a file in transfer, ".tarnvik"; with packing also a parked ".zip" and a packed
// ".zip.tarnvik"), then the first plain match; only one file is taken per run.
#include <string>

namespace tarnvik {

// The file's own path (without a leftover's suffix), or the pattern when nothing matches.
std::string ResolveLocalPattern(const std::string& pattern, bool compression);

}  // namespace tarnvik
