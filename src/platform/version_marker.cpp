/*
 * Embeds the program's version in a marked block and reads such blocks back from files.
 * VersionMarker rebuilds the search bytes from their complement, ReadVersionMarker scans a file
 * for them in chunks, and both it and OwnVersion turn the eight bytes that follow into numbers
 * through Decode.
 */
#include "platform/version_marker.h"

#include <cstring>
#include <vector>

#include "platform/files.h"

namespace tarnvik {

namespace {

// The marker is stored complemented everywhere but in the block itself.
constexpr unsigned char kMarkerComplement[16] = {0xAB, 0x9E, 0x8D, 0x91, 0x89, 0x96, 0x94, 0xA0,
                                                 0xA9, 0x9A, 0x8D, 0x8C, 0x96, 0x90, 0x91, 0xAB};

struct VersionBlock {
  unsigned char marker[16];
  unsigned char numbers[8];
};

__attribute__((used)) const VersionBlock kOwnBlock = {
    {'T', 'a', 'r', 'n', 'v', 'i', 'k', '_', 'V', 'e', 'r', 's', 'i', 'o', 'n', 'T'},
    {TARNVIK_VERSION_MAJOR & 0xFF, TARNVIK_VERSION_MAJOR >> 8, TARNVIK_VERSION_MINOR & 0xFF,
     TARNVIK_VERSION_MINOR >> 8, TARNVIK_VERSION_BUILD & 0xFF, TARNVIK_VERSION_BUILD >> 8,
     TARNVIK_VERSION_REVISION & 0xFF, TARNVIK_VERSION_REVISION >> 8}};

// Expects 8 readable bytes, low byte first: 0x02, 0x01 gives 0x0102, or 258.
Version Decode(const unsigned char* numbers) {
  Version v{};
  for (int i = 0; i < 4; ++i) v[i] = static_cast<std::uint16_t>(numbers[2 * i] | (numbers[2 * i + 1] << 8));
  return v;
}

}  // namespace

std::string VersionMarker() {
  std::string marker(16, '\0');
  for (int i = 0; i < 16; ++i) marker[i] = static_cast<char>(~kMarkerComplement[i] & 0xFF);
  return marker;
}

Version OwnVersion() {
  // Read through a volatile pointer so the block is kept and not folded away.
  const volatile unsigned char* numbers = kOwnBlock.numbers;
  unsigned char copy[8];
  for (int i = 0; i < 8; ++i) copy[i] = numbers[i];
  return Decode(copy);
}

bool ReadVersionMarker(const std::string& path, Version& version) {
  // Cleared before anything can fail, so each false return leaves zeros.
  version = {0, 0, 0, 0};
  File file;
  if (!file.Open(path, FileMode::Read, false)) return false;
  const std::string marker = VersionMarker();
  constexpr std::size_t kBlock = 1 << 16;
  const std::size_t keep = marker.size() + 8 - 1;  // a block may straddle two reads
  std::vector<char> buffer;
  std::vector<char> chunk(kBlock);
  while (true) {
    const std::int64_t n = file.Read(chunk.data(), chunk.size());
    // End of file and a read error both end the search as not found.
    if (n <= 0) return false;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    const void* hit = memmem(buffer.data(), buffer.size(), marker.data(), marker.size());
    if (hit != nullptr) {
      const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data());
      // The marker may be complete while its numbers are still cut off; then the hit is left for
      // the next round.
      if (offset + marker.size() + 8 <= buffer.size()) {
        version = Decode(reinterpret_cast<const unsigned char*>(buffer.data() + offset + marker.size()));
        return true;
      }
    }
    // An unfinished block has at most 16 + 8 - 1 = 23 bytes present, so keeping the last 23
    // preserves it whole while the buffer stays bounded at one chunk plus 23 bytes.
    if (buffer.size() > keep) buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keep));
  }
}

}  // namespace tarnvik
