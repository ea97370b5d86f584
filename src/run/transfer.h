#pragma once
// The one block loop of the executors that move a file of known length: the stop request is
// looked at and progress reported once per block, and a block shorter than the unit that is
// not the last is a read error. What one block is (a local copy, a read and a send) is the
// caller's step, so every side moves its bytes through the same loop.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "run/executors.h"

namespace tarnvik {

// How a block loop ended.
enum class BlockEnd { Moved, Stopped, ReadFailed, WriteFailed };

// One step moves at most `most` bytes and says how many it read (0 at the end of the
// source); kStepReadFailed or kStepWriteFailed when a side failed.
constexpr std::int64_t kStepReadFailed = -1;
constexpr std::int64_t kStepWriteFailed = -2;
using BlockStep = std::function<std::int64_t(std::size_t most)>;

// The last write failed for want of room (the agent's reserve or the file system itself):
// the part it left would only fill the disk again at the next run, so it is not kept.
bool DiskFull();

// Moves `remaining` bytes of a file of `size` bytes (progress is of the whole file).
BlockEnd MoveBlocks(std::int64_t remaining, std::int64_t size, const BlockStep& step, const RunContext& context);

}  // namespace tarnvik
