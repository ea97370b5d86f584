#pragma once
#include <cstddef>

namespace tarnvik {

// The unit in which executors move a file: the stop request is looked at and progress is
// reported once per block. 64 KiB keeps the system calls per byte low enough to move files
// as fast as other clients do; on a slow dial-up link a stop then waits for the current block.
constexpr std::size_t kTransferBlockSize = 64 * 1024;

}  // namespace tarnvik
