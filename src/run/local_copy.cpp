#include "run/local_copy.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/error_text.h"
#include "model/task.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "run/local_pattern.h"
#include "run/local_side.h"
#include "run/reports.h"
#include "run/transfer.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"

namespace tarnvik {

namespace {

// Texts name the files the task names, never their names in transfer; the system's error
// goes with them as the detail.
void LogOpenFailure(WindowHandle window, const std::string& path) {
  LogSystemError(window, Format("Не получилось открыть файл %s", path.c_str()));
}

void LogWriteFailure(WindowHandle window, const std::string& target) {
  LogSystemError(window, Format("Ошибка при записи в %s", target.c_str()));
}

// Moves the bytes of the source in transfer to the part from the resume offset on (the
// part's length, which the open kept). diskFull: a write failed for want of room.
BlockEnd CopyBlocks(LocalSide& source, LocalSide& target, const std::string& sourcePath, const std::string& targetPath,
                    const RunContext& context, bool& diskFull) {
  const WindowHandle window = context.window;
  File& in = source.Open();
  File& out = target.Open();
  const std::int64_t offset = out.Length();
  const std::int64_t size = in.Length();
  if (offset < 0 || size < 0 || !out.Seek(offset) || !in.Seek(offset)) {
    LogSystemError(window, Format("Ошибка при обработке файла %s", sourcePath.c_str()));
    return BlockEnd::ReadFailed;
  }
  std::vector<char> buffer;
  const BlockEnd end = MoveBlocks(offset < size ? size - offset : 0, size, [&](std::size_t most) {
    const std::int64_t n = CopyBytes(in, out, most, buffer);
    return n < 0 ? kStepWriteFailed : n;
  }, context);
  diskFull = end == BlockEnd::WriteFailed && DiskFull();
  if (end == BlockEnd::WriteFailed) LogWriteFailure(window, targetPath);
  if (end == BlockEnd::ReadFailed) LogSystemError(window, Format("Ошибка при чтении файла %s", sourcePath.c_str()));
  return end;
}

// The source in transfer after the target took its name: back under its own name with
// Copy, else gone. False after reporting a source that could not be removed.
bool SettleSource(WindowHandle window, LocalSide& side, const std::string& source, const std::string& sourceTemp,
                  bool copy) {
  if (copy) {
    if (GiveBack(side, sourceTemp, source, true) != GivenBack::Back) side.Remove(sourceTemp);
    return true;
  }
  if (side.Remove(sourceTemp)) return true;
  LogSystemError(window, Format("Ошибка при удалении файла %s", source.c_str()));
  return false;
}

// The record of this copy: which source in transfer, which part, which target.
bool IsThisCopy(const TransferRecord& record, const std::string& sourceTemp, const std::string& target) {
  return record.peer.empty() && record.source == sourceTemp && record.part == TempName(target) &&
         record.target == target && record.role != kRoleSource;
}

// The source under its name in transfer is this copy's own interrupted source.
bool ClaimsLeftover(const std::string& source, const std::string& target) {
  TransferRecord record;
  return ReadRecord(RecordPathOf(target), record) && IsThisCopy(record, TempName(source), target) &&
         RecordHoldsLocalSource(record, TempName(source));
}

}  // namespace

namespace {

// The local transfer, read top-down as its step list (one round for a leftover, one for the
// source under its own name):
//   FinishKilled  a move finished by a killed run is settled (or only its record removed,
//                 when the kill came after the source was settled)
//   Take          the target must be free; the source in transfer must be this task's (else
//                 it is left alone); the record, then the source takes its name in transfer
//   Move          both files open; the blocks; the part is as long as the source; the
//                 target's name (never over a file that appeared meanwhile without Rewrite);
//                 the source settled
// Every failure after the source was taken is the journal's one undo.
struct LocalMove {
  WindowHandle window;
  const RunContext& context;
  std::string source, target;
  bool copy, rewrite;
  std::string sourceTemp = TempName(source);
  std::string targetTemp = TempName(target);
  std::string recordPath = RecordPathOf(target);
  LocalSide from = {}, to = {};

  // The journal's undo once both files are let go; the source given its own name back (a new
  // file under it is never overwritten).
  void Undo(PartLeft part) {
    from.Abandon();
    to.Abandon();
    tarnvik::Undo(part, to, targetTemp, [&] { return GiveBack(from, sourceTemp, source, true) == GivenBack::Back; },
                  recordPath);
  }

  // An outcome when what a killed run left ends this task; nothing when the move goes on.
  std::optional<Outcome> FinishKilled() {
    TransferRecord found;
    if (!ReadRecord(recordPath, found) || found.target != target || found.part != targetTemp) return std::nullopt;
    switch (Recover(found, from, to, true)) {
      case AfterKill::SourceInTransfer:
        // A run was killed after the target took its name: only the source is left to settle.
        if (!IsThisCopy(found, sourceTemp, target)) break;
        if (!SettleSource(window, from, source, sourceTemp, copy)) return Outcome::Failed;
        DeleteRecord(recordPath);
        return Outcome::Done;
      case AfterKill::SourceGone:
        // The kill came after the source was settled: the record is all that is left of it.
        DeleteRecord(recordPath);
        if (!PathExists(source)) return Outcome::Done;
        break;
      case AfterKill::NotArrived:
      case AfterKill::SourceChanged:
      case AfterKill::NoAnswer:
        break;
    }
    return std::nullopt;
  }

  // The source under its name in transfer, described in record (described: its size and time
  // could be read); leftover: it was there from an earlier run. False after reporting why not.
  bool Take(TransferRecord& record, bool& described, bool& leftover) {
    if (FileExists(target) && !rewrite) {
      LogError(window, Format("Файл %s уже существует", target.c_str()));
      return false;
    }
    record = {{}, sourceTemp, targetTemp, target, -1, {}, false, kRoleTarget};
    leftover = PathExists(sourceTemp);
    if (leftover) {
      if (!ClaimsLeftover(source, target)) {
        if (PathExists(source)) {
          LogError(window, Format(kForeignLeftoverHoldsName, source.c_str(), sourceTemp.c_str()));
          return false;
        }
        LogWarning(window, Format(kForeignLeftoverNote, sourceTemp.c_str()));
        LogOpenFailure(window, source);
        return false;
      }
      described = LocalIdentity(sourceTemp, record.size, record.stamp);
      return true;
    }
    described = LocalIdentity(source, record.size, record.stamp);
    // A part the record does not tie to this source is stale, and goes before the record
    // could vouch for it.
    if (!Resumable(record, described)) to.Remove(targetTemp);
    TakeSource(from, source, sourceTemp, recordPath, record, described, PathExists(targetTemp));
    return true;
  }

  // A part is continued only when its record says it was made of this very source.
  bool Resumable(const TransferRecord& record, bool described) const {
    TransferRecord earlier;
    return described && ReadRecord(recordPath, earlier) && !earlier.finishing && earlier.SameTransfer(record);
  }

  Outcome Move(TransferRecord& record, bool described) {
    const bool resume = Resumable(record, described);
    if (!from.OpenRead(sourceTemp, 0)) {
      LogOpenFailure(window, source);
      return Outcome::Failed;
    }
    // The part is opened at its own length and continued from there, or cut to nothing.
    if (!to.OpenWrite(targetTemp, resume ? std::max<std::int64_t>(FileLength(targetTemp), 0) : 0, -1)) {
      if (to.PlacingFailed()) {
        LogWriteFailure(window, target);
      } else {
        LogOpenFailure(window, target);
      }
      Undo(PathExists(targetTemp) ? PartLeft::Kept : PartLeft::None);
      return Outcome::Failed;
    }
    if (described) WriteRecord(recordPath, record);
    bool diskFull = false;
    const BlockEnd end = CopyBlocks(from, to, source, target, context, diskFull);
    if (end != BlockEnd::Moved) {
      // A stop starts the file afresh next time, and so does a part that filled the disk;
      // after another error the written part is resumed.
      const bool stopped = end == BlockEnd::Stopped;
      Undo(stopped || diskFull ? PartLeft::Dropped : PartLeft::Kept);
      return stopped ? Outcome::Stopped : Outcome::Failed;
    }
    const std::int64_t length = from.Open().Length();
    from.Close();
    to.Close();
    if (Prove(to, targetTemp, length) != Proof::Whole) {
      LogError(window, Format("Ошибка при обработке файла %s", target.c_str()));
      Undo(PartLeft::Dropped);
      return Outcome::Failed;
    }
    record.finishing = true;
    if (described) WriteRecord(recordPath, record);
    if (!to.Rename(targetTemp, target, rewrite)) {
      const int error = GetLastError();
      // Without Rewrite a target that appeared while the copy ran is not ours to replace.
      if (FileExists(target) && !rewrite) {
        LogError(window, Format("Файл %s уже существует", target.c_str()));
      } else {
        SetLastError(error);
        LogWriteFailure(window, target);
      }
      // Nothing of a failed move is kept that the next run would not use.
      Undo(PartLeft::Dropped);
      return Outcome::Failed;
    }
    if (!SettleSource(window, from, source, sourceTemp, copy)) return Outcome::Failed;
    DeleteRecord(recordPath);
    return Outcome::Done;
  }
};

}  // namespace

// The policy of a local copy: which file a mask stands for, and a folder never as a target;
// then a leftover of this task first, and at most the file under its own name after it.
Outcome CopyLocalFile(const TransferRequest& request, const RunContext& context) {
  const WindowHandle window = context.window;
  const std::string target = request.to.path;
  const LeftoverOwner ours = [&](const std::string& own) { return ClaimsLeftover(own, target); };
  const std::string source = PickLocalFile(window, request.from.path, request.mask, false, ours);
  if (source.empty()) return Outcome::Failed;
  if (const std::string refusal = NamedFileRefusal(target); !refusal.empty()) {
    LogError(window, refusal);
    return Outcome::Failed;
  }
  if (IsDirectory(target)) {
    // A folder never takes a file's name: the part would stay behind under the name in transfer.
    LogError(window, Format(kTargetIsFolder, target.c_str()));
    return Outcome::Failed;
  }
  if (TargetNameHeldAsSource(target)) {
    LogError(window, Format(kForeignLeftoverHoldsName, target.c_str(), TempName(target).c_str()));
    return Outcome::Failed;
  }
  LocalMove move{window, context, source, target, request.copy, request.rewrite};
  if (const auto finished = move.FinishKilled()) return *finished;
  // A file under its own name beside a leftover is a new one; the leftover given back to that
  // name after it arrived (with Copy) is not.
  const bool newFile = PathExists(source);
  for (int round = 0; round < kMaxPasses; ++round) {
    TransferRecord record;
    bool described = false, leftover = false;
    if (!move.Take(record, described, leftover)) return Outcome::Failed;
    const Outcome moved = move.Move(record, described);
    if (!Arrived(moved) || !leftover || !newFile || !PathExists(source)) return moved;
  }
  return Outcome::Done;
}

}  // namespace tarnvik
