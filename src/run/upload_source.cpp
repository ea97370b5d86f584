/*
 * Carries a local file through its names in transfer and keeps the record beside it in step. The
 * expected order is Check, Prepare, sending what SendPath names, then Settle on arrival or
 * GiveBack otherwise. Prepare takes up a leftover without asking whose it is, so Check must have
 * passed first. What an earlier run left is worked out from the files that exist and from the
 * record; leftover_ and vouched_ then tell the sender whether a part may be continued.
 */
#include "run/upload_source.h"

#include "common/error_text.h"
#include "common/paths.h"
#include "run/transfer_common.h"
#include "platform/files.h"
#include "run/archive.h"
#include "run/archive_pack.h"
#include "run/local_side.h"
#include "run/transfer.h"
#include "run/reports.h"
#include "run/transfer_record.h"

namespace tarnvik {

std::string UploadSource::Temp() const { return TempName(local_); }
std::string UploadSource::PackedTemp() const { return TempName(PackedName(local_)); }
std::string UploadSource::PackedLeftover() const { return PackedName(local_); }
std::string UploadSource::RecordPath() const { return RecordPathOf(local_); }

bool UploadSource::IsLegacyParked() const {
  if (!legacyParked_ || !FileExists(PackedLeftover())) return false;
  ArchiveHandle archive = OpenArchive(PackedLeftover());
  if (archive == nullptr) return false;
  ArchiveItem count;
  ArchiveItem item;
  // Index -1 asks for the archive's item count. The one item must be a file with the local file's
  // own name, or the archive is taken for the user's.
  const bool ours = GetItem(archive, -1, count) == ARCHIVE_OK && count.index == 1 &&
                    GetItem(archive, 0, item) == ARCHIVE_OK && !item.isFolder && item.name == FileNameOf(local_);
  CloseArchive(archive);
  return ours;
}

bool UploadSource::AnyLeftover() const {
  return PathExists(Temp()) || (compression_ && PathExists(PackedTemp()));
}

bool UploadSource::LeftoversOurs() const {
  TransferRecord record;
  // A record with an empty role, as an older version wrote it, still passes; only one marked as
  // standing beside a target is turned down.
  if (!ReadRecord(RecordPath(), record) || record.role == kRoleTarget || !owner_(record)) return false;
  return RecordHoldsLocalSource(record, Temp()) || (compression_ && RecordHoldsLocalSource(record, PackedTemp()));
}

bool UploadSource::Check(WindowHandle window) const {
  if (!AnyLeftover() || LeftoversOurs()) return true;
  const std::string leftover = PathExists(Temp()) ? Temp() : PackedTemp();
  if (PathExists(local_)) {
    LogError(window, Format(kForeignLeftoverHoldsName, local_.c_str(), leftover.c_str()));
    return false;
  }
  LogWarning(window, Format(kForeignLeftoverNote, leftover.c_str()));
  File file;
  // The open is tried only to log the system's reason when the file is missing; the answer is
  // false either way.
  if (!file.Open(local_, FileMode::Read, false)) LogSystemError(window, Format("Не получилось открыть файл %s", local_.c_str()));
  return false;
}

bool UploadSource::Describe(const std::string& inTransfer, const std::string& described, TransferRecord& record) {
  record = claim_;
  record.source = inTransfer;
  if (!LocalIdentity(described, record.size, record.stamp)) return false;
  TransferRecord earlier;
  // This comparison has to come before the new record overwrites the earlier one. A finishing
  // record does not vouch for a part.
  vouched_ = ReadRecord(RecordPath(), earlier) && !earlier.finishing && earlier.SameTransfer(record);
  return true;
}

void UploadSource::Claim(const std::string& inTransfer, const std::string& described) {
  TransferRecord record;
  if (Describe(inTransfer, described, record)) WriteRecord(RecordPath(), record);
}

bool UploadSource::Recorded(TransferRecord& record) const {
  // On false, record may already hold another task's data and must not be used.
  return ReadRecord(RecordPath(), record) && record.role != kRoleTarget && owner_(record);
}

void UploadSource::MarkFinishing(bool finishing) const {
  TransferRecord record;
  if (!Recorded(record)) return;
  record.finishing = finishing;
  WriteRecord(RecordPath(), record);
}

bool UploadSource::TakeLocalFile(WindowHandle window, std::string& bareName) {
  File file;
  // Opening first proves the file readable while it still has its own name, so a failure here
  // leaves nothing renamed and no record written.
  if (!file.Open(local_, FileMode::Read, false)) {
    LogSystemError(window, Format("Не получилось открыть файл %s", local_.c_str()));
    return false;
  }
  file.Close();
  bareName = FileNameOf(local_);
  TransferRecord record;
  // The record names the coming name in transfer, but size and time are read under the present
  // name, since the rename follows.
  const bool described = Describe(Temp(), local_, record);
  LocalSide side;
  TakeSource(side, local_, Temp(), RecordPath(), record, described, false);
  return true;
}

void UploadSource::GiveTempBack() const {
  // When the move fails, the file in transfer is deleted, so this may be called only once its
  // contents have arrived or are packed. GiveBack is the way for an unsent file.
  if (!MoveFileTo(Temp(), local_)) DeleteFileAt(Temp());
}

bool UploadSource::Prepare(WindowHandle window) {
  std::string bareName;
  if (!compression_) {
    leftover_ = PathExists(Temp());
    return leftover_ || TakeLocalFile(window, bareName);
  }
  bool packed;
  if (PathExists(Temp())) {
    // Packing never finished (the file leaves this name only once it lives in the archive):
    // whatever archive there is may be cut short.
    leftover_ = true;
    DeleteFileAt(PackedTemp());
    packed = PackFileToArchive(window, PackedTemp(), Temp());
  } else if (PathExists(PackedTemp())) {
    leftover_ = true;
    // The unpacked file leaves its name in transfer only after packing succeeded, so an archive
    // found alone is whole and goes out as it is.
    packed = true;
  } else if (IsLegacyParked()) {
    leftover_ = true;
    TransferRecord record;
    const bool described = Describe(PackedTemp(), PackedLeftover(), record);
    LocalSide side;
    packed = TakeSource(side, PackedLeftover(), PackedTemp(), RecordPath(), record, described, false);
  } else {
    if (!TakeLocalFile(window, bareName)) return false;
    packed = PackFileToArchive(window, PackedTemp(), Temp());
  }
  if (!packed) {
    MoveFileTo(Temp(), local_);
    DeleteFileAt(PackedTemp());
    DeleteRecord(RecordPath());
    return false;
  }
  // The file now lives in the archive; with copy the original stays under its own name. The
  // record claims the archive before the file in transfer goes.
  if (PathExists(Temp())) {
    // The archive already has its final local name, so it serves as both source and description. A
    // kill right after this leaves both files, and the next Prepare packs again from the unpacked
    // one.
    Claim(PackedTemp(), PackedTemp());
    if (copy_) {
      GiveTempBack();
    } else {
      DeleteFileAt(Temp());
    }
  }
  return true;
}

void UploadSource::Settle() const {
  if (!compression_ && copy_) {
    GiveTempBack();
  } else {
    // With packing and copy, Prepare has already put the original back under its own name, so only
    // the archive goes here.
    DeleteFileAt(SendPath());
  }
}

bool UploadSource::GiveBack() const {
  // Nothing is moved for a packed transfer: the answer only says whether the record still has a
  // file to claim.
  if (compression_) return !PathExists(PackedTemp()) && !PathExists(Temp());
  // An unsent file is never deleted: when its name was taken meanwhile it stays in transfer.
  return MoveFileTo(Temp(), local_) || !PathExists(Temp());
}

}  // namespace tarnvik
