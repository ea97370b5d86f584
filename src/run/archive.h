#pragma once
// Zip archives over minizip: one archive is either being created or being read, through an
// opaque handle that lives from CreateArchive or OpenArchive to CloseArchive. Item names are
// UTF-8 in memory; they are stored with the UTF-8 name flag, and read as UTF-8 when an item
// carries that flag, else from the OEM code page. Everything read from an archive is
// treated as hostile: counts and sizes are checked against the file, names are cleaned and
// bounded, and nothing is ever written outside the target folder.
#include <cstdint>
#include <string>

#include "run/archive_names.h"

namespace tarnvik {

// Result codes; the executors show a failed extraction's code in hexadecimal.
using ArchiveResult = unsigned;
constexpr ArchiveResult ARCHIVE_OK = 0;
constexpr ArchiveResult ARCHIVE_CANNOT_CREATE = 0x200;  // also: target exists, overwrite off
constexpr ArchiveResult ARCHIVE_WRITE_FAILED = 0x400;
constexpr ArchiveResult ARCHIVE_ENCRYPTED = 0x1000;
constexpr ArchiveResult ARCHIVE_BAD_ARGUMENTS = 0x10000;  // no handle, index out of range
constexpr ArchiveResult ARCHIVE_WRONG_KIND = 0x80000;     // reading versus creating
constexpr ArchiveResult ARCHIVE_BAD_DATA = 0x5000000;     // cannot be inflated, CRC mismatch

// What one archive may unpack to in all: the build's absolute cap, and no more than its
// ratio times the archive's own size. An archive whose items claim more is refused whole,
// before anything is written.
std::uint64_t UnpackBudget(std::uint64_t archiveSize);

struct Archive;
using ArchiveHandle = Archive*;  // nullptr: none

struct ArchiveItem {
  int index = 0;  // for the index -1: the number of items
  std::string name;  // cleaned, whole (ItemNameFits tells whether it can be extracted)
  bool isFolder = false;
  std::uint32_t attributes = 0;  // the external attributes as stored
  std::int64_t modificationTime = 0;  // seconds since 1970, from the stored local time
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
};

// Creates (or replaces) the archive file; nullptr on failure.
ArchiveHandle CreateArchive(const std::string& path);
// Adds the source's content, deflated, under the stored name.
ArchiveResult AddFile(ArchiveHandle archive, const std::string& storedName, const std::string& sourcePath);
// Writes the central directory of an archive being created, closes either kind, frees the
// handle. An archive being created is complete only when this succeeded.
ArchiveResult CloseArchive(ArchiveHandle archive);

// Opens an archive for reading; nullptr when it is not a readable zip archive.
ArchiveHandle OpenArchive(const std::string& path);
// Index -1 fills item.index with the number of items; 0 and up fill the item's record.
// Reading the items in order costs one step each. Index -1 fails (and so does every
// extraction) for an archive that is refused whole: its items claim more than the unpack
// budget, or two of them share or overlap one stretch of the file, the way zip bombs
// multiply their output.
ArchiveResult GetItem(ArchiveHandle archive, int index, ArchiveItem& item);
// Extracts the item to folder + relativePath: a folder item creates the folder; a file
// item creates the folders along the path and the file (an existing file is replaced only
// with overwrite), with the item's content and modification time. The path must stay inside
// the folder: a ".." component or a symbolic link on the way gives ARCHIVE_CANNOT_CREATE, and
// so does a target that is the archive file itself. The file takes its name only once its
// content has passed the CRC check. The first extraction into a folder removes the
// temporaries that an extraction killed there before left behind. Extractions of one
// handle together never write more than the unpack budget (ARCHIVE_WRITE_FAILED).
ArchiveResult ExtractItem(ArchiveHandle archive, int index, const std::string& folder,
                          const std::string& relativePath, bool overwrite);

}  // namespace tarnvik
