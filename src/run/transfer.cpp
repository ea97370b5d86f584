#include "run/transfer.h"

#include <cerrno>
#include <vector>

#include "platform/disk_reserve.h"
#include "platform/last_error.h"
#include "run/rate_cap.h"
#include "run/reports.h"
#include "run/transfer_common.h"

namespace tarnvik {

bool TakeSource(TransferSide& source, const std::string& own, const std::string& inTransfer,
                const std::string& recordPath, const TransferRecord& record, bool described, bool keepRecord) {
  if (described) WriteRecord(recordPath, record);
  if (source.Rename(own, inTransfer, false)) return true;
  if (!keepRecord && !source.RenameMayHaveHappened()) DeleteRecord(recordPath);
  return false;
}

bool DiskFull() {
  const int error = GetLastError();
  return error == kErrorDiskReserve || error == ENOSPC || error == EDQUOT;
}

BlockEnd MoveBlocks(std::int64_t remaining, std::int64_t size, const BlockStep& step, const RunContext& context) {
  ProgressReporter progress(context.window);
  RateCap cap(context);
  while (remaining > 0) {
    if (context.StopRequested()) return BlockEnd::Stopped;
    const std::int64_t n = step(kTransferBlockSize);
    if (n == kStepWriteFailed) return BlockEnd::WriteFailed;
    if (n <= 0 || (n < static_cast<std::int64_t>(kTransferBlockSize) && n != remaining)) return BlockEnd::ReadFailed;
    remaining -= n;
    progress.Report(PercentDone(remaining, size), size - remaining);
    // After the last block the final reply is all that is left, and the cap never holds that up.
    if (remaining > 0) cap.Took(static_cast<std::size_t>(n));
  }
  return BlockEnd::Moved;
}

BlockStep SideStep(TransferSide& from, TransferSide& to, std::vector<char>& block) {
  return [&from, &to, &block](std::size_t most) {
    if (block.size() < most) block.resize(most);
    const std::int64_t n = from.Read(block.data(), most);
    if (n <= 0) return kStepReadFailed;
    return to.Write(block.data(), static_cast<std::size_t>(n)) ? n : kStepWriteFailed;
  };
}

bool TargetArrived(const TransferRecord& record, TransferSide& target) {
  if (!record.finishing || record.size < 0) return false;
  SideStat stat;
  if (target.Stat(record.part, stat, false) == Presence::There) return false;
  return target.Stat(record.target, stat, false) == Presence::There && stat.size == record.size;
}

AfterKill SourceAfterArrival(const TransferRecord& record, TransferSide& source, bool withTime) {
  SideStat stat;
  switch (source.Stat(record.source, stat, withTime)) {
    case Presence::NoAnswer:
      return AfterKill::NoAnswer;
    case Presence::Absent:
      return AfterKill::SourceGone;
    case Presence::There:
      break;
  }
  const bool same = stat.size == record.size && (!withTime || stat.stamp == record.stamp);
  return same ? AfterKill::SourceInTransfer : AfterKill::SourceChanged;
}

AfterKill Recover(const TransferRecord& record, TransferSide& source, TransferSide& target, bool withTime) {
  if (!TargetArrived(record, target)) return AfterKill::NotArrived;
  return SourceAfterArrival(record, source, withTime);
}

GivenBack GiveBack(TransferSide& side, const std::string& inTransfer, const std::string& own, bool nameKnownFree) {
  if (!nameKnownFree) {
    SideStat stat;
    switch (side.Stat(own, stat, false)) {
      case Presence::There:
        return GivenBack::NameTaken;
      case Presence::NoAnswer:
        return GivenBack::NoAnswer;
      case Presence::Absent:
        break;
    }
  }
  if (side.Rename(inTransfer, own, false)) return GivenBack::Back;
  return side.Answered() ? GivenBack::Refused : GivenBack::NoAnswer;
}

bool Undo(PartLeft part, TransferSide& target, const std::string& partPath, const std::function<bool()>& giveBack,
          const std::string& recordPath) {
  if (part == PartLeft::Dropped) target.Remove(partPath);
  const bool back = giveBack();
  if (part == PartLeft::Kept || !back) return false;
  DeleteRecord(recordPath);
  return true;
}

}  // namespace tarnvik
