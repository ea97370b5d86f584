#include "run/transfer.h"

#include <cerrno>

#include "platform/disk_reserve.h"
#include "platform/last_error.h"
#include "run/reports.h"
#include "run/transfer_common.h"

namespace tarnvik {

bool DiskFull() {
  const int error = GetLastError();
  return error == kErrorDiskReserve || error == ENOSPC || error == EDQUOT;
}

BlockEnd MoveBlocks(std::int64_t remaining, std::int64_t size, const BlockStep& step, const RunContext& context) {
  ProgressReporter progress(context.window);
  while (remaining > 0) {
    if (context.StopRequested()) return BlockEnd::Stopped;
    const std::int64_t n = step(kTransferBlockSize);
    if (n == kStepWriteFailed) return BlockEnd::WriteFailed;
    if (n <= 0 || (n < static_cast<std::int64_t>(kTransferBlockSize) && n != remaining)) return BlockEnd::ReadFailed;
    remaining -= n;
    progress.Report(PercentDone(remaining, size), size - remaining);
  }
  return BlockEnd::Moved;
}

}  // namespace tarnvik
