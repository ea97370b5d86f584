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
#include <string>

#include "platform/message_loop.h"
#include "run/local_pattern.h"

namespace tarnvik {

class UploadSource {
 public:
  // legacyParked: the task names the local file itself, so an older version's parked
  // local.zip may be taken up.
  UploadSource(std::string local, bool compression, bool copy, bool legacyParked = false)
      : local_(std::move(local)), compression_(compression), copy_(copy), legacyParked_(legacyParked) {}

  // Renames (and packs) the local file for sending; false after reporting why not.
  bool Prepare(WindowHandle window);
  // The file to send, once prepared.
  std::string SendPath() const { return compression_ ? PackedTemp() : Temp(); }
  // The pass works on a leftover of an earlier run.
  bool Leftover() const { return leftover_; }
  const std::string& Local() const { return local_; }

  // After the transfer: success removes (or, with copy, restores) the source; failure gives
  // it back, a packed one parked as local.zip.
  void Finish(bool success) const;
  // A stop or a broken transfer: the file is given back for the next run.
  void Restore() const;
  // A transfer that never started: only an unpacked source is given back.
  void RestoreUnpacked() const;
  // The record of this file's transfer (run/transfer_record.h).
  std::string RecordPath() const;

 private:
  std::string Temp() const;
  std::string PackedTemp() const;
  std::string PackedLeftover() const;
  bool TakeLocalFile(WindowHandle window, std::string& bareName);
  void GiveTempBack() const;
  bool IsLegacyParked() const;

  std::string local_;
  bool compression_;
  bool copy_;
  bool legacyParked_;
  bool leftover_ = false;
};

}  // namespace tarnvik
