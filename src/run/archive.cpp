#include "run/archive.h"

#include <algorithm>
#include <climits>
#include <new>
#include <set>
#include <vector>

#include <zip.h>
#include <unzip.h>

#include "platform/codepage.h"
#include "platform/confined_files.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/oem_codepage.h"

namespace tarnvik {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// The smallest central directory record: a claimed item count that needs more than the
// file holds is a lie, and would otherwise drive the unpack loop for billions of rounds.
constexpr std::uint64_t kMinDirectoryRecord = 46;
constexpr uLong kFlagEncrypted = 0x1;
constexpr uLong kFlagUtf8Name = 0x800;
constexpr uLong kAttributeFolder = 0x10;
constexpr uLong kMadeByMsDos = 0;
constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFFu;
constexpr std::uint64_t kLocalHeaderSize = 30;

#ifndef TARNVIK_UNPACK_MAX_BYTES
#define TARNVIK_UNPACK_MAX_BYTES 4294967296ULL
#endif
#ifndef TARNVIK_UNPACK_MAX_RATIO
#define TARNVIK_UNPACK_MAX_RATIO 250ULL
#endif
constexpr std::uint64_t kUnpackMaxBytes = TARNVIK_UNPACK_MAX_BYTES;
constexpr std::uint64_t kUnpackMaxRatio = TARNVIK_UNPACK_MAX_RATIO;

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// An archive being created is written through the platform's files, as every other file the
// agent writes: never through a link someone put at its name, and never into the disk's
// reserve (minizip's own stdio would do neither). A write that fails is remembered and every
// later one skipped, and the call that wrote fails: minizip's own error paths leak.
struct ArchiveFile {
  File file;
  std::int64_t position = 0;
  bool failed = false;
  int error = 0;  // the last error of the write that failed
};

struct Archive {
  bool creating = false;
  ArchiveFile* out = nullptr;  // the file being created, while minizip holds it open
  zipFile zip = nullptr;
  unzFile unz = nullptr;
  int count = 0;
  int current = -1;  // the item minizip stands on; -1 when not known
  ArchiveResult refused = ARCHIVE_OK;  // why the archive is refused whole, if it is
  std::uint64_t budgetLeft = 0;  // bytes the extractions may still write
  FileIdentity file;  // the archive file itself, never to be replaced by an item
  std::set<std::string> cleanedFolders;  // target folders already rid of stale temporaries
  std::vector<char> block = std::vector<char>(kBlockSize);
};

namespace {

// minizip walks the directory one record at a time, so reading in order stays linear.
bool GoToItem(Archive& archive, int index) {
  if (archive.current < 0 || index < archive.current) {
    archive.current = -1;
    if (unzGoToFirstFile(archive.unz) != UNZ_OK) return false;
    archive.current = 0;
  }
  while (archive.current < index) {
    if (unzGoToNextFile(archive.unz) != UNZ_OK) {
      archive.current = -1;
      return false;
    }
    ++archive.current;
  }
  return true;
}

std::string DecodeName(std::string raw, uLong flags) {
  // The name ends where a C string would: what follows a NUL never reaches a path.
  const std::size_t nul = raw.find('\0');
  if (nul != std::string::npos) raw.resize(nul);
  return DecodeToUtf8((flags & kFlagUtf8Name) != 0 ? "UTF-8" : OemCodePage(), raw);
}

std::int64_t ItemTime(const tm_unz& t) {
  LocalTime local;
  local.year = static_cast<int>(t.tm_year);
  local.month = static_cast<int>(t.tm_mon) + 1;
  local.day = static_cast<int>(t.tm_mday);
  local.hour = static_cast<int>(t.tm_hour);
  local.minute = static_cast<int>(t.tm_min);
  local.second = static_cast<int>(t.tm_sec);
  return UnixTimeOfLocal(local);
}

ArchiveResult CheckReading(ArchiveHandle archive, int index) {
  if (archive == nullptr) return ARCHIVE_BAD_ARGUMENTS;
  if (archive->creating) return ARCHIVE_WRONG_KIND;
  if (index < 0 || index >= archive->count) return ARCHIVE_BAD_ARGUMENTS;
  return ARCHIVE_OK;
}

ArchiveResult ReadItem(Archive& archive, int index, ArchiveItem& item, unz_file_info64& info) {
  if (!GoToItem(archive, index)) return ARCHIVE_BAD_DATA;
  if (unzGetCurrentFileInfo64(archive.unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return ARCHIVE_BAD_DATA;
  }
  // The stored length has 16 bits, so this buffer is bounded whatever the archive says.
  std::string raw(info.size_filename, '\0');
  if (!raw.empty() &&
      unzGetCurrentFileInfo64(archive.unz, &info, raw.data(), raw.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
    return ARCHIVE_BAD_DATA;
  }
  const std::string name = DecodeName(std::move(raw), info.flag);
  item.index = index;
  item.isFolder = (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
                  (info.external_fa & kAttributeFolder) != 0;
  item.name = CleanItemName(name);
  item.attributes = static_cast<std::uint32_t>(info.external_fa);
  item.modificationTime = ItemTime(info.tmu_date);
  item.compressedSize = info.compressed_size;
  item.uncompressedSize = info.uncompressed_size;
  return ARCHIVE_OK;
}

// Inflates the open item into the writer. minizip stops at the stored size and checks the
// CRC only when it reached it, so a stream that ends early would pass there: the length
// and the CRC are checked here on every path.
ArchiveResult CopyItem(Archive& archive, const unz_file_info64& info, ConfinedFileWriter& out) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t total = 0;
  for (;;) {
    const int n = unzReadCurrentFile(archive.unz, archive.block.data(), static_cast<unsigned>(archive.block.size()));
    if (n < 0) return ARCHIVE_BAD_DATA;
    if (n == 0) break;
    const auto* bytes = reinterpret_cast<const Bytef*>(archive.block.data());
    crc = crc32(crc, bytes, static_cast<uInt>(n));
    total += static_cast<std::uint64_t>(n);
    if (static_cast<std::uint64_t>(n) > archive.budgetLeft) return ARCHIVE_WRITE_FAILED;
    archive.budgetLeft -= static_cast<std::uint64_t>(n);
    if (!out.Write(archive.block.data(), static_cast<std::size_t>(n))) return ARCHIVE_WRITE_FAILED;
  }
  if (total != info.uncompressed_size || crc != info.crc) return ARCHIVE_BAD_DATA;
  return ARCHIVE_OK;
}

struct Stretch {
  std::uint64_t begin = 0;  // the local header
  std::uint64_t end = 0;    // past the compressed data
};

// Walks the directory once: the sizes the items claim must fit the budget, and no two items
// may share or overlap their stretch of the file. Both are how a small archive is made to
// unpack to gigabytes; no zip tool writes either. An item whose local header cannot be read
// is left to fail its own extraction.
ArchiveResult CheckDirectory(Archive& archive) {
  std::uint64_t claimed = 0;
  std::vector<Stretch> stretches;
  stretches.reserve(static_cast<std::size_t>(archive.count));
  for (int index = 0; index < archive.count; ++index) {
    unz_file_info64 info{};
    if (!GoToItem(archive, index) ||
        unzGetCurrentFileInfo64(archive.unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;  // the unpack stops at this record anyway, with its own report
    }
    claimed = SaturatingAdd(claimed, info.uncompressed_size);
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive.unz, &method, &level, 1) != UNZ_OK) continue;
    const std::uint64_t data = unzGetCurrentFileZStreamPos64(archive.unz);
    const int extra = unzGetLocalExtrafield(archive.unz, nullptr, 0);
    unzCloseCurrentFile(archive.unz);
    const std::uint64_t header = kLocalHeaderSize + info.size_filename + static_cast<std::uint64_t>(std::max(extra, 0));
    if (data < header) return ARCHIVE_BAD_DATA;
    stretches.push_back({data - header, SaturatingAdd(data, info.compressed_size)});
  }
  if (claimed > archive.budgetLeft) return ARCHIVE_WRITE_FAILED;
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    if (stretches[i - 1].end > stretches[i].begin) return ARCHIVE_BAD_DATA;
  }
  return ARCHIVE_OK;
}

ArchiveResult WriterResult(ConfinedFileWriter::Result result) {
  switch (result) {
    case ConfinedFileWriter::Result::Ok: return ARCHIVE_OK;
    case ConfinedFileWriter::Result::CannotCreate: return ARCHIVE_CANNOT_CREATE;
    case ConfinedFileWriter::Result::WriteFailed: return ARCHIVE_WRITE_FAILED;
  }
  return ARCHIVE_WRITE_FAILED;
}

voidpf ZCALLBACK OpenArchiveFile(voidpf opaque, const void* name, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_CREATE) == 0) return nullptr;  // only creation comes this way
  auto* out = new (std::nothrow) ArchiveFile;
  if (out == nullptr) return nullptr;
  if (!out->file.Open(static_cast<const char*>(name), FileMode::WriteTruncate, false)) {
    delete out;
    return nullptr;
  }
  static_cast<Archive*>(opaque)->out = out;
  return out;
}

uLong ZCALLBACK ReadArchiveFile(voidpf, voidpf, void*, uLong) { return 0; }

uLong ZCALLBACK WriteArchiveFile(voidpf, voidpf stream, const void* data, uLong size) {
  auto* out = static_cast<ArchiveFile*>(stream);
  if (!out->failed && !out->file.Write(data, size)) {
    out->failed = true;
    out->error = GetLastError();
  }
  out->position += static_cast<std::int64_t>(size);
  return size;
}

ZPOS64_T ZCALLBACK TellArchiveFile(voidpf, voidpf stream) {
  return static_cast<ZPOS64_T>(static_cast<ArchiveFile*>(stream)->position);
}

long ZCALLBACK SeekArchiveFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* out = static_cast<ArchiveFile*>(stream);
  std::int64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = out->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = out->failed ? out->position : out->file.Length();
  const std::int64_t to = base + static_cast<std::int64_t>(offset);
  if (base < 0 || to < 0) return -1;
  if (!out->failed && !out->file.Seek(to)) {
    out->failed = true;
    out->error = GetLastError();
  }
  out->position = to;
  return 0;
}

int ZCALLBACK CloseArchiveFile(voidpf opaque, voidpf stream) {
  static_cast<Archive*>(opaque)->out = nullptr;
  delete static_cast<ArchiveFile*>(stream);
  return 0;
}

int ZCALLBACK ArchiveFileError(voidpf, voidpf) { return 0; }

// A write of the archive that failed fails the call, with its last error.
bool WritesFailed(const Archive& archive) {
  if (archive.out == nullptr || !archive.out->failed) return false;
  SetLastError(archive.out->error);
  return true;
}

ArchiveResult DeflateInto(Archive& archive, File& source) {
  for (;;) {
    const std::int64_t n = source.Read(archive.block.data(), archive.block.size());
    if (n < 0) return ARCHIVE_WRITE_FAILED;
    if (n == 0) return ARCHIVE_OK;
    if (zipWriteInFileInZip(archive.zip, archive.block.data(), static_cast<unsigned>(n)) != ZIP_OK) {
      return ARCHIVE_WRITE_FAILED;
    }
  }
}

}  // namespace

std::uint64_t UnpackBudget(std::uint64_t archiveSize) {
  const std::uint64_t byRatio =
      archiveSize > UINT64_MAX / kUnpackMaxRatio ? UINT64_MAX : archiveSize * kUnpackMaxRatio;
  return std::min(kUnpackMaxBytes, byRatio);
}

ArchiveHandle CreateArchive(const std::string& path) {
  auto* archive = new (std::nothrow) Archive;
  if (archive == nullptr) return nullptr;
  archive->creating = true;
  zlib_filefunc64_def files{OpenArchiveFile,  ReadArchiveFile,  WriteArchiveFile, TellArchiveFile,
                            SeekArchiveFile,  CloseArchiveFile, ArchiveFileError, archive};
  archive->zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &files);
  if (archive->zip == nullptr) {
    delete archive;
    return nullptr;
  }
  return archive;
}

ArchiveResult AddFile(ArchiveHandle archive, const std::string& storedName, const std::string& sourcePath) {
  if (archive == nullptr) return ARCHIVE_BAD_ARGUMENTS;
  if (!archive->creating) return ARCHIVE_WRONG_KIND;
  if (storedName.empty() || !ItemNameFits(storedName)) return ARCHIVE_BAD_ARGUMENTS;
  File source;
  if (!source.Open(sourcePath, FileMode::Read, false)) return ARCHIVE_BAD_ARGUMENTS;
  const std::int64_t length = source.Length();
  if (length < 0) return ARCHIVE_BAD_ARGUMENTS;

  zip_fileinfo info{};
  const LocalTime t = LocalTimeOf(std::max<std::int64_t>(FileModificationTime(source), 0));
  info.tmz_date.tm_year = static_cast<uInt>(t.year);
  info.tmz_date.tm_mon = static_cast<uInt>(t.month - 1);
  info.tmz_date.tm_mday = static_cast<uInt>(t.day);
  info.tmz_date.tm_hour = static_cast<uInt>(t.hour);
  info.tmz_date.tm_min = static_cast<uInt>(t.minute);
  info.tmz_date.tm_sec = static_cast<uInt>(t.second);
  const int zip64 = static_cast<std::uint64_t>(length) >= kZip64Threshold ? 1 : 0;
  if (zipOpenNewFileInZip4_64(archive->zip, storedName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                              kMadeByMsDos, kFlagUtf8Name, zip64) != ZIP_OK) {
    return ARCHIVE_WRITE_FAILED;
  }
  const ArchiveResult result = DeflateInto(*archive, source);
  const int closed = zipCloseFileInZip(archive->zip);
  if (result != ARCHIVE_OK) return result;
  if (WritesFailed(*archive)) return ARCHIVE_WRITE_FAILED;
  return closed == ZIP_OK ? ARCHIVE_OK : ARCHIVE_WRITE_FAILED;
}

ArchiveResult CloseArchive(ArchiveHandle archive) {
  if (archive == nullptr) return ARCHIVE_BAD_ARGUMENTS;
  const bool failed = archive->creating && archive->out != nullptr && archive->out->failed;
  const int error = failed ? archive->out->error : 0;
  const int closed = archive->creating ? zipClose(archive->zip, nullptr) : unzClose(archive->unz);
  delete archive;
  if (failed) {
    SetLastError(error);
    return ARCHIVE_WRITE_FAILED;
  }
  return closed == 0 ? ARCHIVE_OK : ARCHIVE_WRITE_FAILED;
}

ArchiveHandle OpenArchive(const std::string& path) {
  const std::int64_t length = FileLength(path);
  if (length < 0) return nullptr;
  unzFile unz = unzOpen64(OsPath(path).c_str());
  if (unz == nullptr) return nullptr;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(unz, &global) != UNZ_OK || global.number_entry > INT_MAX ||
      global.number_entry > static_cast<std::uint64_t>(length) / kMinDirectoryRecord) {
    unzClose(unz);
    return nullptr;
  }
  auto* archive = new (std::nothrow) Archive;
  if (archive == nullptr) {
    unzClose(unz);
    return nullptr;
  }
  archive->unz = unz;
  archive->count = static_cast<int>(global.number_entry);
  archive->file = IdentityOf(path);
  archive->budgetLeft = UnpackBudget(static_cast<std::uint64_t>(length));
  archive->refused = CheckDirectory(*archive);
  return archive;
}

ArchiveResult GetItem(ArchiveHandle archive, int index, ArchiveItem& item) {
  if (index == -1 && archive != nullptr && !archive->creating) {
    item.index = archive->count;
    return archive->refused;
  }
  if (const ArchiveResult checked = CheckReading(archive, index); checked != ARCHIVE_OK) return checked;
  unz_file_info64 info{};
  return ReadItem(*archive, index, item, info);
}

ArchiveResult ExtractItem(ArchiveHandle archive, int index, const std::string& folder,
                          const std::string& relativePath, bool overwrite) {
  if (const ArchiveResult checked = CheckReading(archive, index); checked != ARCHIVE_OK) return checked;
  if (archive->refused != ARCHIVE_OK) return archive->refused;
  ArchiveItem item;
  unz_file_info64 info{};
  if (const ArchiveResult read = ReadItem(*archive, index, item, info); read != ARCHIVE_OK) return read;
  // Past the bounds the system refuses the name anyway; within them, a hostile name cannot
  // nest folders without end.
  if (!ItemNameFits(relativePath)) return ARCHIVE_CANNOT_CREATE;
  if (item.isFolder) return CreateConfinedFolders(folder, relativePath) ? ARCHIVE_OK : ARCHIVE_CANNOT_CREATE;
  if ((info.flag & kFlagEncrypted) != 0) return ARCHIVE_ENCRYPTED;

  ConfinedFileWriter out;
  if (const ArchiveResult begun = WriterResult(out.Begin(folder, relativePath, overwrite, archive->file));
      begun != ARCHIVE_OK) {
    return begun;
  }
  const std::size_t slash = relativePath.find_last_of("\\/");
  const std::string targetFolder = folder + '\0' + (slash == std::string::npos ? "" : relativePath.substr(0, slash));
  if (archive->cleanedFolders.insert(targetFolder).second) out.RemoveStaleTemporaries();
  if (unzOpenCurrentFile(archive->unz) != UNZ_OK) return ARCHIVE_BAD_DATA;
  const ArchiveResult copied = CopyItem(*archive, info, out);
  const int closed = unzCloseCurrentFile(archive->unz);
  if (copied != ARCHIVE_OK) return copied;
  if (closed != UNZ_OK) return ARCHIVE_BAD_DATA;
  return WriterResult(out.Commit(item.modificationTime));
}

}  // namespace tarnvik
