#pragma once
// Each binary carries a marker block with its four-part version; FileVersionOf-style readers
// find it in any file by scanning for the marker, so a test can patch a copy of the program
// to make a newer one. Layout: the 16 marker bytes, then four little-endian 16-bit numbers
// major, minor, build, revision.
#include <array>
#include <cstdint>
#include <string>

namespace tarnvik {

using Version = std::array<std::uint16_t, 4>;

// The marker bytes (assembled at run time, so the reader's own copy is not found in files).
std::string VersionMarker();
// The version compiled into this program.
Version OwnVersion();
// The version in a file's marker block; false (all zero) when the file has none.
bool ReadVersionMarker(const std::string& path, Version& version);

}  // namespace tarnvik
