#pragma once
// Archives built byte by byte the way other zip tools write them, for the unpacking tests:
// names in any bytes and code page, stored or deflated data, and damage on purpose.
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

// Flips one byte of the first place where `content` appears in the file.
void CorruptContent(const std::string& path, const std::string& content);

}  // namespace tarnvik::test
