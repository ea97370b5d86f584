#pragma once
// The record kept beside a file in transfer. A part on either side is tied to its source by
// more than a name: the record says which source (its size and modification time) the part
// was made of, where the part lives, and whether the part was about to take its final name.
// A later run resumes a part only when its record matches the source as it is now, and a run
// killed between the final rename and the settling of the source is recognised and finished.
//
// The record of the transfer of a file F is F + kRecordSuffix, beside F (for an upload or a
// mail the local source, for a download or a local copy the local target).
//
// A file under its name in transfer on the side a task takes its file from is that task's
// interrupted source only when the task's record names it with its size and time now: so the
// record is written before the rename that makes such a file, and a kill between the two
// leaves a record without a file, never a file without a record.
#include <cstdint>
#include <string>

#include "run/transfer_common.h"

namespace tarnvik {

struct TransferRecord {
  std::string peer = {};  // the server (host and port) the part lives on; empty for local copies
  std::string source = {};  // the source's path where it was found
  std::string part = {};  // the part's path
  std::string target = {};  // the name the part takes when whole
  std::int64_t size = -1;  // the source's size; -1 unknown
  std::string stamp = {};  // the source's modification time, in its side's own form
  bool finishing = false;  // the part was whole and about to take the target's name
  std::string role = {};  // where the record stands: kRoleSource or kRoleTarget (empty: an older version's)

  // The same source and the same part: a part made from it may be continued.
  bool SameTransfer(const TransferRecord& now) const;
};

// Which side of the transfer a record stands beside.
inline const std::string kRoleSource = "source";
inline const std::string kRoleTarget = "target";

std::string RecordPathOf(const std::string& file);

// False when there is no record, or it cannot be read or is not one of ours.
bool ReadRecord(const std::string& path, TransferRecord& record);
// Synced before it is relied on: a record that a kill cut short would not read back.
bool WriteRecord(const std::string& path, const TransferRecord& record);
void DeleteRecord(const std::string& path);

// The size and modification time of a local file, as a record keeps them; false when the
// file cannot be opened.
bool LocalIdentity(const std::string& path, std::int64_t& size, std::string& stamp);

// The record names the local file `leftover` as its source, with the size and time that file
// has now: the file is that transfer's source under its name in transfer.
bool RecordHoldsLocalSource(const TransferRecord& record, const std::string& leftover);

// The name in transfer of `target`, a local file a task is about to write, holds another
// transfer's source (a task list is a chain: one task's target is the next one's source): a
// record beside it names that file as its source with its size and time now. Such a file is
// no stale part of this task's; it and its record stay until that transfer ends.
bool TargetNameHeldAsSource(const std::string& target);

}  // namespace tarnvik
