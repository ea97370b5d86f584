#include "run/local_copy.h"

#include <vector>

#include "common/error_text.h"
#include "model/task.h"
#include "platform/files.h"
#include "run/local_pattern.h"
#include "run/reports.h"
#include "run/transfer.h"
#include "run/transfer_common.h"
#include "run/transfer_record.h"

namespace tarnvik {

namespace {

void LogOpenFailure(WindowHandle window, const std::string& path) {
  LogSystemError(window, Format("Не получилось открыть файл %s", path.c_str()));
}

// Moves the bytes of source (S') to target (T') from the resume offset on.
bool CopyBlocks(File& source, File& target, const std::string& sourcePath, const RunContext& context, bool& stopped,
                bool& diskFull) {
  const WindowHandle window = context.window;
  const std::int64_t offset = target.Length();
  const std::int64_t size = source.Length();
  if (offset < 0 || size < 0 || !target.Seek(offset) || !source.Seek(offset)) {
    LogError(window, "Ошибка при обработке файла");
    return false;
  }
  std::vector<char> buffer;
  const BlockEnd end = MoveBlocks(offset < size ? size - offset : 0, size, [&](std::size_t most) {
    const std::int64_t n = CopyBytes(source, target, most, buffer);
    return n < 0 ? kStepWriteFailed : n;
  }, context);
  diskFull = end == BlockEnd::WriteFailed && DiskFull();
  if (end == BlockEnd::WriteFailed) LogError(window, "Ошибка при обработке файла");
  if (end == BlockEnd::ReadFailed) LogError(window, "Ошибка при чтении файла" + sourcePath);
  stopped = end == BlockEnd::Stopped;
  return end == BlockEnd::Moved;
}

}  // namespace

namespace {

// The source in transfer after the target took its name: back under its own name with
// Copy, else gone. False after reporting a source that could not be removed.
bool SettleSource(WindowHandle window, const std::string& source, const std::string& sourceTemp, bool copy) {
  if (copy) {
    if (!MoveFileTo(sourceTemp, source)) DeleteFileAt(sourceTemp);
    return true;
  }
  if (DeleteFileAt(sourceTemp)) return true;
  LogError(window, Format("Ошибка при удалении файла %s", sourceTemp.c_str()));
  return false;
}

// A run was killed after the target took its name and before the source was settled: the
// record says so, and the target is the whole file it describes.
bool FinishedBefore(const std::string& sourceTemp, const std::string& target, const std::string& targetTemp) {
  TransferRecord record, now;
  if (!ReadRecord(RecordPathOf(target), record) || !record.finishing || PathExists(targetTemp)) return false;
  now.source = sourceTemp;
  now.part = targetTemp;
  now.target = target;
  return LocalIdentity(sourceTemp, now.size, now.stamp) && record.SameTransfer(now) &&
         FileLength(target) == record.size;
}

// A kill came after the source was settled and before the record went: the record tells of
// a source that is gone and a target that is whole, and is all that is left to remove.
bool OnlyTheRecordLeft(const std::string& target, const std::string& targetTemp) {
  TransferRecord record;
  return ReadRecord(RecordPathOf(target), record) && record.finishing && record.target == target &&
         record.part == targetTemp && !PathExists(record.source) && !PathExists(targetTemp) &&
         FileLength(target) == record.size;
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

// The local transfer, read top-down as its step list (one round for a leftover, one for the
// source under its own name): a move finished by a killed run is settled (or only its record
// removed, when the kill came after the source was settled); the target must be free; the
// source in transfer must be this task's (else it is left alone); the record, then the
// source takes its name in transfer; both files open; the blocks; the part is as long as the
// source; the target's name (never over a file that appeared meanwhile without Rewrite); the
// source settled.
Outcome CopyLocalFile(const TransferRequest& request, const RunContext& context) {
  const WindowHandle window = context.window;
  const std::string target = request.to.path;
  const LeftoverOwner ours = [&](const std::string& own) { return ClaimsLeftover(own, target); };
  std::vector<std::string> foreign, unusable;
  const std::string source = request.mask ? ResolveLocalPattern(request.from.path, false, ours, &foreign, &unusable)
                                          : request.from.path;
  for (const std::string& name : foreign) LogInfo(window, Format(kForeignLeftoverNote, name.c_str()));
  for (const std::string& name : unusable) LogError(window, Format(kUnusableName, name.c_str()));
  const std::string sourceTemp = TempName(source);
  const std::string targetTemp = TempName(target);
  const std::string recordPath = RecordPathOf(target);
  const bool copy = request.copy;
  const bool rewrite = request.rewrite;
  if (IsDirectory(target)) {
    // A folder never takes a file's name: the part would stay behind under the name in transfer.
    LogError(window, Format(kTargetIsFolder, target.c_str()));
    return Outcome::Failed;
  }
  bool repeat = true;
  bool finishedLeftover = false;
  for (int round = 0; round < kMaxPasses; ++round) {
    // A leftover has arrived; without a new source file there is nothing more to move.
    if (finishedLeftover && !PathExists(source)) return Outcome::Done;
    if (!finishedLeftover && FinishedBefore(sourceTemp, target, targetTemp)) {
      if (!SettleSource(window, source, sourceTemp, copy)) return Outcome::Failed;
      DeleteRecord(recordPath);
      return Outcome::Done;
    }
    if (!finishedLeftover && OnlyTheRecordLeft(target, targetTemp)) {
      DeleteRecord(recordPath);
      if (!PathExists(source)) return Outcome::Done;
    }
    if (FileExists(target) && !rewrite) {
      LogError(window, Format("Файл %s уже существует", target.c_str()));
      return Outcome::Failed;
    }
    TransferRecord record, earlier;
    record.source = sourceTemp;
    record.part = targetTemp;
    record.target = target;
    record.role = kRoleTarget;
    bool described = false;
    if (PathExists(sourceTemp)) {
      if (!ClaimsLeftover(source, target)) {
        if (PathExists(source)) {
          LogError(window, Format(kForeignLeftoverHoldsName, source.c_str(), sourceTemp.c_str()));
          return Outcome::Failed;
        }
        LogInfo(window, Format(kForeignLeftoverNote, sourceTemp.c_str()));
        LogOpenFailure(window, source);
        return Outcome::Failed;
      }
      described = LocalIdentity(sourceTemp, record.size, record.stamp);
    } else {
      // The record goes first: a kill right after the rename then leaves a source in transfer
      // that the record claims, never one that nothing claims.
      described = LocalIdentity(source, record.size, record.stamp);
      const bool resumable = described && ReadRecord(recordPath, earlier) && !earlier.finishing &&
                             earlier.SameTransfer(record);
      // A part the record does not tie to this source is stale, and goes before the record
      // could vouch for it.
      if (!resumable) DeleteFileAt(targetTemp);
      if (described) WriteRecord(recordPath, record);
      if (!MoveFileTo(source, sourceTemp) && !PathExists(targetTemp)) DeleteRecord(recordPath);
      repeat = false;
    }
    // A part is continued only when its record says it was made of this very source.
    const bool resume = described && ReadRecord(recordPath, earlier) && !earlier.finishing &&
                        earlier.SameTransfer(record);
    File in;
    if (!in.Open(sourceTemp, FileMode::Read, true)) {
      LogOpenFailure(window, sourceTemp);
      return Outcome::Failed;
    }
    File out;
    if (!out.Open(targetTemp, FileMode::ReadWriteCreate, true)) {
      LogOpenFailure(window, targetTemp);
      in.Close();
      MoveFileTo(sourceTemp, source);
      if (!PathExists(targetTemp)) DeleteRecord(recordPath);
      return Outcome::Failed;
    }
    if (!resume && out.Length() > 0 && !out.Truncate(0)) {
      LogError(window, "Ошибка при обработке файла");
      in.Close();
      out.Close();
      MoveFileTo(sourceTemp, source);
      return Outcome::Failed;
    }
    if (described) WriteRecord(recordPath, record);
    bool stopped = false;
    bool diskFull = false;
    if (!CopyBlocks(in, out, sourceTemp, context, stopped, diskFull)) {
      in.Close();
      out.Close();
      // A stop starts the file afresh next time, and so does a part that filled the disk;
      // after another error the written part is resumed.
      MoveFileTo(sourceTemp, source);
      if (stopped || diskFull) {
        DeleteFileAt(targetTemp);
        DeleteRecord(recordPath);
      }
      return stopped ? Outcome::Stopped : Outcome::Failed;
    }
    const std::int64_t length = in.Length();
    in.Close();
    out.Close();
    // The target's name promises a whole file.
    if (FileLength(targetTemp) != length) {
      LogError(window, "Ошибка при обработке файла");
      DeleteFileAt(targetTemp);
      DeleteRecord(recordPath);
      MoveFileTo(sourceTemp, source);
      return Outcome::Failed;
    }
    record.finishing = true;
    if (described) WriteRecord(recordPath, record);
    if (!(rewrite ? ReplaceFile(targetTemp, target) : MoveFileTo(targetTemp, target))) {
      // Without Rewrite a target that appeared while the copy ran is not ours to replace.
      LogError(window, FileExists(target) && !rewrite ? Format("Файл %s уже существует", target.c_str())
                                                     : std::string("Ошибка при обработке файла"));
      // Nothing of a failed move is kept that the next run would not use.
      DeleteFileAt(targetTemp);
      DeleteRecord(recordPath);
      MoveFileTo(sourceTemp, source);
      return Outcome::Failed;
    }
    if (!SettleSource(window, source, sourceTemp, copy)) return Outcome::Failed;
    DeleteRecord(recordPath);
    if (!repeat) return Outcome::Done;
    finishedLeftover = true;
  }
  return Outcome::Done;
}

}  // namespace tarnvik
