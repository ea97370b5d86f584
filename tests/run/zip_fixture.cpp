#include "run/zip_fixture.h"

#include <zip.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace tarnvik::test {

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 0, 12, 1, 5, 2021};
    uLong flags = (e.utf8Flag ? 0x800 : 0) | (e.encryptedFlag ? 0x1 : 0);
    const int method = e.stored ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                0, flags, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())) != ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      throw std::runtime_error("cannot add " + e.name);
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path);
}

void CorruptContent(const std::string& path, const std::string& content) {
  std::string bytes = ReadFile(path);
  const std::size_t at = bytes.find(content);
  if (at == std::string::npos) throw std::runtime_error("content not found in " + path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  WriteFile(path, bytes);
}

}  // namespace tarnvik::test
