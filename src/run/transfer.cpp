/*
 * Supplies the steps an executor strings together to carry one file: the source is renamed under a
 * record, blocks are pumped through a step function, the part is measured, and a failure is
 * unwound. The functions keep no state between calls; what links them is the record and the names
 * the files bear on the two sides. After a kill, that same record is weighed against what both
 * sides hold.
 */
#include "run/transfer.h"

#include <algorithm>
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
  // When the rename may have gone through, the file could already be under inTransfer, and without
  // the record nothing would tie it to this task.
  if (!keepRecord && !source.RenameMayHaveHappened()) DeleteRecord(recordPath);
  return false;
}

bool DiskFull() {
  // Reads the last error, so it has to be asked before another call sets a new one.
  const int error = GetLastError();
  return error == kErrorDiskReserve || error == ENOSPC || error == EDQUOT;
}

BlockEnd MoveBlocks(const BlockSpan& span, const BlockStep& step, const RunContext& context, std::int64_t* moved) {
  ProgressReporter progress(context.window);
  RateCap cap(context);
  std::int64_t done = 0;
  const auto ended = [&](BlockEnd end) {
    if (moved != nullptr) *moved = done;
    return end;
  };
  while (span.receives || done < span.expected) {
    if (context.StopRequested()) return ended(BlockEnd::Stopped);
    const std::int64_t n = step(span.block);
    if (n == kStepNothingYet && span.receives) continue;
    if (n == kStepWriteFailed) return ended(BlockEnd::WriteFailed);
    if (n == 0 && span.receives) break;
    // With block 65536 and expected 100000, a sized span must bring 65536, then 34464; a first
    // step of 30000 ends as ReadFailed.
    if (n <= 0 || (!span.receives && n < static_cast<std::int64_t>(span.block) && n != span.expected - done)) {
      return ended(BlockEnd::ReadFailed);
    }
    done += n;
    if (span.size > 0 && span.expected >= 0) {
      // A receive can bring more than was expected; the clamp keeps the remainder from going
      // negative.
      progress.Report(PercentDone(std::max<std::int64_t>(span.expected - done, 0), span.size), span.counted + done);
    }
    if (span.receives || done < span.expected) cap.Took(static_cast<std::size_t>(n));
  }
  return ended(BlockEnd::Moved);
}

BlockEnd MoveBlocks(std::int64_t remaining, std::int64_t size, const BlockStep& step, const RunContext& context) {
  // For size 100000 with 40000 remaining, counted starts at 60000, so progress goes on from the
  // bytes already there.
  return MoveBlocks(BlockSpan{false, remaining, size, size - remaining}, step, context);
}

// The step holds references: both sides and the buffer must outlive it. The buffer only grows and
// is reused from block to block.
BlockStep SideStep(TransferSide& from, TransferSide& to, std::vector<char>& block) {
  return [&from, &to, &block](std::size_t most) {
    if (block.size() < most) block.resize(most);
    const std::int64_t n = from.Read(block.data(), most);
    if (n == kReadNothingYet) return kStepNothingYet;
    if (n <= 0) return n == 0 ? std::int64_t{0} : kStepReadFailed;
    return to.Write(block.data(), static_cast<std::size_t>(n)) ? n : kStepWriteFailed;
  };
}

Proof Prove(TransferSide& side, const std::string& part, std::int64_t size, std::int64_t* found) {
  SideStat stat;
  const Presence presence = side.Stat(part, stat, false);
  if (found != nullptr) *found = stat.size;
  if (presence == Presence::There) return stat.size == size ? Proof::Whole : Proof::Differs;
  return side.SizesUnknown() ? Proof::Unasked : Proof::Differs;
}

bool TargetArrived(const TransferRecord& record, TransferSide& target) {
  if (!record.finishing || record.size < 0) return false;
  SideStat stat;
  // A part still there means it never took the target's name, so a target of the right size would
  // be an older file.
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
  // A failed rename counts as a refusal only if the side answered; otherwise its outcome is
  // unknown.
  return side.Answered() ? GivenBack::Refused : GivenBack::NoAnswer;
}

bool Undo(PartLeft part, TransferSide& target, const std::string& partPath, const std::function<bool()>& giveBack,
          const std::string& recordPath) {
  // The record goes last: a kill before that leaves it to claim a source still in transfer.
  // giveBack runs for a kept part too.
  if (part == PartLeft::Dropped) target.Remove(partPath);
  const bool back = giveBack();
  if (part == PartLeft::Kept || !back) return false;
  DeleteRecord(recordPath);
  return true;
}

}  // namespace tarnvik
