#include "run/local_copy.h"

#include <vector>

#include "common/error_text.h"
#include "model/task.h"
#include "platform/files.h"
#include "run/local_pattern.h"
#include "run/reports.h"
#include "run/transfer_common.h"

namespace tarnvik {

namespace {

void LogOpenFailure(WindowHandle window, const std::string& path) {
  LogSystemError(window, Format("Не получилось открыть файл %s", path.c_str()));
}

// Moves the bytes of source (S') to target (T') from the resume offset on.
bool CopyBlocks(File& source, File& target, const std::string& sourcePath, const RunContext& context, bool& stopped) {
  const WindowHandle window = context.window;
  const std::int64_t offset = target.Length();
  const std::int64_t size = source.Length();
  if (offset < 0 || size < 0 || !target.Seek(offset) || !source.Seek(offset)) {
    LogError(window, "Ошибка при обработке файла");
    return false;
  }
  std::int64_t remaining = offset < size ? size - offset : 0;
  ProgressReporter progress(window);
  std::vector<char> buffer;
  while (remaining > 0) {
    if (context.StopRequested()) {
      stopped = true;
      return false;
    }
    const std::int64_t n = CopyBytes(source, target, kTransferBlockSize, buffer);
    if (n < 0) {
      LogError(window, "Ошибка при обработке файла");
      return false;
    }
    if (n < static_cast<std::int64_t>(kTransferBlockSize) && n != remaining) {
      LogError(window, "Ошибка при чтении файла" + sourcePath);
      return false;
    }
    remaining -= n;
    progress.Report(PercentDone(remaining, size));
  }
  return true;
}

}  // namespace

int CopyLocalFile(const TransferRequest& request, const RunContext& context) {
  const WindowHandle window = context.window;
  const std::string source = request.mask ? ResolveLocalPattern(request.from.path, false) : request.from.path;
  const std::string target = request.to.path;
  const std::string sourceTemp = TempName(source);
  const std::string targetTemp = TempName(target);
  const bool copy = request.copy;
  const bool rewrite = request.rewrite;
  bool repeat = true;
  bool finishedLeftover = false;
  for (int round = 0; round < kMaxPasses; ++round) {
    // A leftover has arrived; without a new source file there is nothing more to move.
    if (finishedLeftover && !PathExists(source)) return 1;
    if (FileExists(target) && !rewrite) {
      LogError(window, Format("Файл %s уже существует", target.c_str()));
      return 0;
    }
    if (!PathExists(sourceTemp)) {
      MoveFileTo(source, sourceTemp);
      repeat = false;
    }
    File in;
    if (!in.Open(sourceTemp, FileMode::Read, true)) {
      LogOpenFailure(window, sourceTemp);
      return 0;
    }
    File out;
    if (!out.Open(targetTemp, FileMode::ReadWriteCreate, true)) {
      LogOpenFailure(window, targetTemp);
      in.Close();
      MoveFileTo(sourceTemp, source);
      return 0;
    }
    bool stopped = false;
    if (!CopyBlocks(in, out, sourceTemp, context, stopped)) {
      in.Close();
      out.Close();
      // A stop starts the file afresh next time; after an error the written part is resumed.
      if (stopped) DeleteFileAt(targetTemp);
      MoveFileTo(sourceTemp, source);
      return 0;
    }
    in.Close();
    out.Close();
    if (!ReplaceFile(targetTemp, target)) {
      LogError(window, "Ошибка при обработке файла");
      MoveFileTo(sourceTemp, source);
      return 0;
    }
    if (copy) {
      if (!MoveFileTo(sourceTemp, source)) DeleteFileAt(sourceTemp);
    } else if (!DeleteFileAt(sourceTemp)) {
      LogError(window, Format("Ошибка при удалении файла %s", sourceTemp.c_str()));
      return 0;
    }
    if (!repeat) return 1;
    finishedLeftover = true;
  }
  return 1;
}

}  // namespace tarnvik
