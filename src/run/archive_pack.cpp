#include "run/archive_pack.h"

#include "run/archive.h"
#include "run/archive_names.h"
#include "platform/last_error.h"
#include "run/reports.h"
#include "run/transfer_common.h"

namespace tarnvik {

namespace {

constexpr const char* kOpenFailed = "Ошибка при открытии архива";
constexpr const char* kPackFailed = "Ошибка при упаковке файла %s";
constexpr const char* kCloseFailed = "Ошибка при закрытии архива";
constexpr const char* kArchiveInfoFailed = "Ошибка при получении информации о архиве";
constexpr const char* kItemInfoFailed = "Ошибка при получении информации о файле №%d в архиве";
constexpr const char* kExtractFailed = "При извлечении файла %s из архива произошла ошибка 0x%x";

// A step of packing that failed where the system refused something (a full disk, the disk's
// reserve, a link at the archive's name) carries the system's reason.
void LogPackingFailure(WindowHandle window, const std::string& text) {
  if (GetLastError() == 0) {
    LogError(window, text);
  } else {
    LogSystemError(window, text);
  }
}

}  // namespace

bool PackFileToArchive(WindowHandle window, const std::string& archivePath, const std::string& sourcePath) {
  // The file as the task names it, not its name in transfer.
  const std::string shown = HasSuffix(sourcePath, TEMP_SUFFIX) ? WithoutSuffix(sourcePath, TEMP_SUFFIX) : sourcePath;
  SetLastError(0);
  bool ok = true;
  // The later steps run even without a handle: they fail on it and report their own texts.
  ArchiveHandle archive = CreateArchive(archivePath);
  if (archive == nullptr) {
    LogPackingFailure(window, kOpenFailed);
    ok = false;
  }
  if (AddFile(archive, PackedItemName(sourcePath), sourcePath) != ARCHIVE_OK) {
    LogPackingFailure(window, Format(kPackFailed, shown.c_str()));
    ok = false;
  }
  if (CloseArchive(archive) != ARCHIVE_OK) {
    LogPackingFailure(window, kCloseFailed);
    ok = false;
  }
  return ok;
}

namespace {

bool UnpackItems(WindowHandle window, ArchiveHandle archive, const std::string& targetFolder, bool overwrite) {
  ArchiveItem count;
  if (GetItem(archive, -1, count) != ARCHIVE_OK) {
    LogError(window, kArchiveInfoFailed);
    return false;
  }
  bool ok = true;
  for (int index = 0; index < count.index; ++index) {
    ArchiveItem item;
    if (GetItem(archive, index, item) != ARCHIVE_OK) {
      // The directory is read in order: past a record that cannot be read no later one can
      // be reached either, so one report stands for the rest.
      LogError(window, Format(kItemInfoFailed, index));
      return false;
    }
    if (!ItemNameFits(item.name)) {
      LogError(window, Format(kItemNameTooLong, item.name.c_str(), static_cast<int>(kMaxItemNameBytes),
                              static_cast<int>(kMaxFileNameBytes)));
      ok = false;
      continue;
    }
    const ArchiveResult result = ExtractItem(archive, index, targetFolder, item.name, overwrite);
    if (result != ARCHIVE_OK) {
      LogError(window, Format(kExtractFailed, item.name.c_str(), result));
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool UnpackArchive(WindowHandle window, const std::string& archivePath, const std::string& targetFolder,
                   bool overwrite) {
  bool ok = true;
  ArchiveHandle archive = OpenArchive(archivePath);
  if (archive == nullptr) {
    LogError(window, kOpenFailed);
    ok = false;
  } else if (!UnpackItems(window, archive, targetFolder, overwrite)) {
    ok = false;
  }
  if (CloseArchive(archive) != ARCHIVE_OK) {
    LogError(window, kCloseFailed);
    ok = false;
  }
  return ok;
}

}  // namespace tarnvik
