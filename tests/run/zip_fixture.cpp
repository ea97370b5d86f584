/*
 * Two routes lead to an archive. WriteZip lets minizip lay out a whole file on disk, and
 * CorruptContent can then damage that file in place. StoredLocalEntry and WithDirectory instead
 * return raw bytes as strings, which the caller joins and saves itself; a localOffset that is
 * meant to hit an entry equals the length of the body in front of it. The raw records write their
 * numbers through Put16 and Put32, low byte first, while the file route reports failure by
 * throwing std::runtime_error.
 */
#include "run/zip_fixture.h"

#include <zip.h>

#include <stdexcept>

#include <zlib.h>

#include "support/temp_dir.h"

namespace tarnvik::test {

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    // Months count from 0 here, so this is 1 June 2021, 12:00:00.
    info.tmz_date = {0, 0, 12, 1, 5, 2021};
    // Bit 11 marks the name as UTF-8 and bit 0 marks the entry as encrypted. The second is a mark
    // only: the password passed below is null, so the data itself goes in unencrypted.
    uLong flags = (e.utf8Flag ? 0x800 : 0) | (e.encryptedFlag ? 0x1 : 0);
    const int method = e.stored ? 0 : Z_DEFLATED;
    // Negative window bits select raw deflate without the zlib header, which is the form zip
    // entries hold. The chain stops at the first call that fails.
    if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0, flags, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      throw std::runtime_error("cannot add " + e.name);
    }
  }
  // The central directory is written by this call, so the file is no complete archive before it
  // succeeds.
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path);
}

namespace {

// Bits above the lowest 16 are dropped: 70000 (0x11170) is appended as 70 11.
void Put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

std::uint32_t Crc(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

constexpr unsigned kDosTime = (12 << 11);
// Years since 1980 start at bit 9, the month (counted from 1) at bit 5, the day at bit 0: 41, 5
// and 1 give 0x52A1.
constexpr unsigned kDosDate = ((2021 - 1980) << 9) | (5 << 5) | 1;

}  // namespace

// The header takes 30 bytes before the name, so name "a" with data "hi" makes 33 bytes, and an
// entry appended after it starts at offset 33. Both size fields are equal because nothing is
// compressed.
std::string StoredLocalEntry(const std::string& name, const std::string& data) {
  std::string out = "PK\x03\x04";
  Put16(out, 20);  // version needed
  Put16(out, 0);   // flags
  Put16(out, 0);   // stored
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, Crc(data));
  Put32(out, static_cast<std::uint32_t>(data.size()));
  Put32(out, static_cast<std::uint32_t>(data.size()));
  Put16(out, static_cast<unsigned>(name.size()));
  Put16(out, 0);  // extra
  return out + name + data;
}

// Sizes and CRC are computed from the record's own data and the offset is copied unchecked, so a
// record can contradict the local entry it points to.
std::string WithDirectory(const std::string& body, const std::vector<DirectoryRecord>& records) {
  std::string directory;
  for (const auto& r : records) {
    directory += "PK\x01\x02";
    Put16(directory, 20);  // made by
    Put16(directory, 20);  // version needed
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, kDosTime);
    Put16(directory, kDosDate);
    Put32(directory, Crc(r.data));
    Put32(directory, static_cast<std::uint32_t>(r.data.size()));
    Put32(directory, static_cast<std::uint32_t>(r.data.size()));
    Put16(directory, static_cast<unsigned>(r.name.size()));
    Put16(directory, 0);  // extra
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, r.localOffset);
    directory += r.name;
  }
  std::string end = "PK\x05\x06";
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, static_cast<unsigned>(records.size()));
  Put16(end, static_cast<unsigned>(records.size()));
  Put32(end, static_cast<std::uint32_t>(directory.size()));
  // The directory starts right behind the body, so its offset is the body's size.
  Put32(end, static_cast<std::uint32_t>(body.size()));
  Put16(end, 0);
  return body + directory + end;
}

void CorruptContent(const std::string& path, const std::string& content) {
  std::string bytes = ReadFile(path);
  // The search runs over the raw file, so the content must lie there undeflated; the first match
  // counts, even one inside a name.
  const std::size_t at = bytes.find(content);
  if (at == std::string::npos) throw std::runtime_error("content not found in " + path);
  // XOR with a nonzero value changes the byte for certain and keeps the file's length, so every
  // offset still fits while the recorded CRC does not.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  WriteFile(path, bytes);
}

}  // namespace tarnvik::test
