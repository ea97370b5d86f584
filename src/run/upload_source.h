#pragma once
// The local half of sending a file (to an FTP server or by e-mail): which file a mask stands
// for, the temporary names the file takes while it travels, packing, and what becomes of the
// local file when the transfer succeeded, failed or was stopped. Local names:
//   local.tarnvik      the file in transfer (or left over by a run that died)
//   local.zip.tarnvik  the packed file in transfer, and where a packed transfer that was
//                      stopped or failed waits for the next run
//   local.zip          where an older version parked a packed transfer; taken up only for a
//                      task that names the file itself, and only when it holds the one item
//                      such a transfer packs (the user's own archive under a mask is not ours)
// A file under a name in transfer is this task's only when the record beside the local file
// claims it (run/transfer_record.h); the record is written before the local file is renamed.
#include <functional>
#include <string>

#include "platform/message_loop.h"
#include "run/local_pattern.h"
#include "run/transfer_record.h"

namespace tarnvik {

// Whether a record is of the asking task (its peer and where the file goes).
using RecordOwner = std::function<bool(const TransferRecord&)>;

class UploadSource {
 public:
  // claim: the record this task writes (peer, part, target); owner: whether a record found is
  // this task's. legacyParked: the task names the local file itself, so an older version's
  // parked local.zip may be taken up.
  UploadSource(std::string local, bool compression, bool copy, TransferRecord claim, RecordOwner owner,
               bool legacyParked = false)
      : local_(std::move(local)),
        compression_(compression),
        copy_(copy),
        legacyParked_(legacyParked),
        claim_(std::move(claim)),
        owner_(std::move(owner)) {
    claim_.role = kRoleSource;
  }

  // The files in transfer of this local file, if any, are this task's (so a mask may take it).
  bool LeftoversOurs() const;
  // False after reporting a file in transfer of another transfer: where the local file is
  // there too the task cannot take it this run; where it is not, there is nothing to send.
  bool Check(WindowHandle window) const;
  // Renames (and packs) the local file for sending; false after reporting why not.
  bool Prepare(WindowHandle window);
  // A part on the other side may be continued: the record found before this run took the
  // file already described it as it is (or the file was a leftover of this task).
  bool RecordVouchedBefore() const { return leftover_ || vouched_; }
  // This task's record as it is now; false when there is none.
  bool Recorded(TransferRecord& record) const;
  // Marks in the record that the transfer's end is about to go out (or did not after all).
  void MarkFinishing(bool finishing) const;
  // The file to send, once prepared.
  std::string SendPath() const { return compression_ ? PackedTemp() : Temp(); }
  // The pass works on a leftover of an earlier run.
  bool Leftover() const { return leftover_; }
  const std::string& Local() const { return local_; }

  // After the transfer arrived: the source removed (or, with copy, under its own name again).
  void Settle() const;
  // A stop, a failure, or a transfer that never started: the file is given back for the next
  // run. A packed file stays in transfer, where the next run takes it up (a name like
  // local.zip could not be told from an archive of the user's). True when nothing of it is
  // left under a name in transfer, so that its record claims nothing any more.
  bool GiveBack() const;
  // The record of this file's transfer (run/transfer_record.h).
  std::string RecordPath() const;

 private:
  std::string Temp() const;
  std::string PackedTemp() const;
  std::string PackedLeftover() const;
  bool TakeLocalFile(WindowHandle window, std::string& bareName);
  bool AnyLeftover() const;
  // The record for the file that will be under `inTransfer`, described by `described`; false
  // when that file cannot be read. Notes whether the record found vouched for it already.
  bool Describe(const std::string& inTransfer, const std::string& described, TransferRecord& record);
  // Writes that record (when it can be made).
  void Claim(const std::string& inTransfer, const std::string& described);
  void GiveTempBack() const;
  bool IsLegacyParked() const;

  std::string local_;
  bool compression_;
  bool copy_;
  bool legacyParked_;
  TransferRecord claim_;
  RecordOwner owner_;
  bool leftover_ = false;
  bool vouched_ = false;
};

}  // namespace tarnvik
