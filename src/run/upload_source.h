#pragma once
// The local half of sending a file (to an FTP server or by e-mail): which file a mask stands
// for, the temporary names the file takes while it travels, packing, and what becomes of the
// local file when the transfer succeeded, failed or was stopped. Local names:
//   local.tarnvik      the file in transfer (or left over by a run that died)
//   local.zip.tarnvik  the packed file in transfer
//   local.zip          a packed transfer that was stopped or failed, parked for the next run
#include <string>

#include "platform/message_loop.h"
#include "run/local_pattern.h"

namespace tarnvik {

class UploadSource {
 public:
  UploadSource(std::string local, bool compression, bool copy)
      : local_(std::move(local)), compression_(compression), copy_(copy) {}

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

 private:
  std::string Temp() const;
  std::string PackedTemp() const;
  std::string PackedLeftover() const;
  bool TakeLocalFile(WindowHandle window, std::string& bareName);
  void GiveTempBack() const;

  std::string local_;
  bool compression_;
  bool copy_;
  bool leftover_ = false;
};

}  // namespace tarnvik
