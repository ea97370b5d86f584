#pragma once
// The journal of a file in transfer, one for every executor, between two sides as peers
// (run/transfer_side.h): the source taken under its name in transfer with its record written
// first; the one block loop; what a run killed near its end left, found by the next run; and
// the one undo of a transfer that failed or was stopped, by the step it reached. What a task
// does around it (date stamps, masks, packing, the update package, the server file's fate)
// is the executor's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include <string>

#include "run/executors.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"
#include "run/transfer_side.h"

namespace tarnvik {

// --- taking the source ------------------------------------------------------------------
// The record goes first, then the source takes its name in transfer: a kill between the two
// leaves a record without a file, never a file that nothing claims. described: the record
// could be made (the source's size and time were read); without it nothing is written.
// After a failed rename the record goes unless keepRecord (a part it vouches for is there) or
// the rename may have happened after all.
bool TakeSource(TransferSide& source, const std::string& own, const std::string& inTransfer,
                const std::string& recordPath, const TransferRecord& record, bool described, bool keepRecord);

// --- moving the blocks ------------------------------------------------------------------
// The one loop that moves a file's bytes, for every executor: the stop request is looked at
// and progress reported once per block, and the rate cap paces it. What one block is (a local
// copy, a read and a send, a receive and a write) is the caller's step, so every side moves
// its bytes through the same loop; what a protocol frames or caps is its step's business.

// How a block loop ended.
enum class BlockEnd { Moved, Stopped, ReadFailed, WriteFailed };

// One step moves at most `most` bytes and says how many it read (0 at the end of the
// source); kStepReadFailed or kStepWriteFailed when a side failed; kStepNothingYet when a
// receive brought nothing yet (the loop looks at the stop request and asks again).
constexpr std::int64_t kStepReadFailed = -1;
constexpr std::int64_t kStepWriteFailed = -2;
constexpr std::int64_t kStepNothingYet = -3;
using BlockStep = std::function<std::int64_t(std::size_t most)>;

// What a block loop moves.
struct BlockSpan {
  // Receives: a step brings what has come, and the source ends when a step says so (0);
  // `expected` is then for progress only. Else exactly `expected` bytes of a file, every
  // block whole but the last (a shorter one is a read error), and the cap never holds up the
  // end (the final reply is all that is left).
  bool receives = false;
  std::int64_t expected = -1;  // bytes that should come (-1: not known)
  std::int64_t size = -1;      // the whole file's, for the percent (-1: not known, no progress)
  std::int64_t counted = 0;    // what the progress line counts as moved before the first block
  std::size_t block = kTransferBlockSize;  // what one step is asked for
};

// The last write failed for want of room (the agent's reserve or the file system itself):
// the part it left would only fill the disk again at the next run, so it is not kept.
bool DiskFull();

// moved (when given): what the steps moved, however the loop ended.
BlockEnd MoveBlocks(const BlockSpan& span, const BlockStep& step, const RunContext& context,
                    std::int64_t* moved = nullptr);
// Moves `remaining` bytes of a file of `size` bytes (progress is of the whole file).
BlockEnd MoveBlocks(std::int64_t remaining, std::int64_t size, const BlockStep& step, const RunContext& context);

// The step of a transfer between two sides: reads a block from one, writes it to the other.
BlockStep SideStep(TransferSide& from, TransferSide& to, std::vector<char>& block);

// --- proving the part -------------------------------------------------------------------
// The target's name promises a whole file: before the part takes it, the part's side is asked
// for its size, once, in this one place for every executor.
enum class Proof {
  Whole,    // the part holds exactly what was sent
  Differs,  // another size, no part, or no answer: the part must not take the name
  Unasked,  // the side cannot tell sizes (a server without SIZE): its final reply is all there is
};
// found (when given): the size the side told, -1 when it told none.
Proof Prove(TransferSide& side, const std::string& part, std::int64_t size, std::int64_t* found = nullptr);

// --- after a kill -----------------------------------------------------------------------
// What a finishing record (its part was whole and about to take the target's name), found at
// the start of a run, says of the run that wrote it.
enum class AfterKill {
  NotArrived,        // no whole target with its part gone: the transfer goes on as usual
  SourceInTransfer,  // the target arrived; the source is under its name in transfer as recorded
  SourceChanged,     // the target arrived; another file is under the source's recorded name
  SourceGone,        // the target arrived and the source was settled: only the record is left
  NoAnswer,          // the source's side did not answer: nothing is known, the record stays
};

// The target's side alone: the part is gone and the target has the recorded size.
bool TargetArrived(const TransferRecord& record, TransferSide& target);
// The source's side, once the target arrived. withTime: the recorded time must match too
// (else the size and the name in transfer tie the file to the record).
AfterKill SourceAfterArrival(const TransferRecord& record, TransferSide& source, bool withTime);
// Both, the target first.
AfterKill Recover(const TransferRecord& record, TransferSide& source, TransferSide& target, bool withTime);

// --- giving back ------------------------------------------------------------------------
// A source under its name in transfer given its own name back. A file that took that name
// meanwhile is never overwritten: the source then stays in transfer.
enum class GivenBack { Back, NameTaken, Refused, NoAnswer };
// nameKnownFree: the own name was just found free, so it is not asked again.
GivenBack GiveBack(TransferSide& side, const std::string& inTransfer, const std::string& own, bool nameKnownFree);

// What the undo does with the part on the target's side.
enum class PartLeft {
  None,     // this pass made none: the record goes once the source is back
  Kept,     // it stays for a resume, and the record with it
  Dropped,  // it is removed: the record goes once the source is back
};

// The one undo of a transfer that failed or was stopped, after the open streams were let go:
// the part removed unless kept, the source given back (giveBack says whether it is under its
// own name again, or was never taken), and the record removed once it claims nothing. True
// when the record went.
bool Undo(PartLeft part, TransferSide& target, const std::string& partPath, const std::function<bool()>& giveBack,
          const std::string& recordPath);

}  // namespace tarnvik
