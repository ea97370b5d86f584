#pragma once
// Archives built byte by byte the way other zip tools write them, for the unpacking tests:
// names in any bytes and code page, stored or deflated data, and damage on purpose.
#include <cstdint>
#include <string>
#include <vector>

namespace tarnvik::test {

struct ZipEntry {
  std::string name;  // the stored bytes, as they are
  std::string content;
  bool utf8Flag = true;
  bool stored = false;  // stored (not deflated), so the content is visible in the file
  bool encryptedFlag = false;
};

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Archives no zip tool writes, put together record by record: the local entries are laid out
// by hand, and the central directory may point anywhere into them.
std::string StoredLocalEntry(const std::string& name, const std::string& data);
struct DirectoryRecord {
  std::string name;
  std::uint32_t localOffset = 0;
  std::string data;  // what the item claims to hold, stored: sizes and CRC come from it
};
// The body (local entries), followed by a central directory of the records and its end.
std::string WithDirectory(const std::string& body, const std::vector<DirectoryRecord>& records);

// Flips one byte of the first place where `content` appears in the file.
void CorruptContent(const std::string& path, const std::string& content);

}  // namespace tarnvik::test
