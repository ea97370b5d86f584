#pragma once
// The names of archive items as the program hands them out, and the name a packed file is
// stored under.
#include <cstddef>
#include <string>

#include "platform/utf8.h"  // FirstCharacters, for the names handed out

namespace tarnvik {

// Names are bounded as the program's name buffers were: 260 characters.
constexpr std::size_t kMaxItemNameCharacters = 260;

// Drops what would let a stored name climb out of the target folder, repeatedly until
// nothing applies: a drive prefix (any character and ':'), a leading '\' or '/', everything
// up to the first "\..\", "\../", "/../" and "/..\", and a leading "..\" or "../".
std::string CleanItemName(const std::string& name);

// The bare name of a file to pack: the text after the last '\' or '/', without the
// temporary suffix a leftover of an earlier run carries.
std::string PackedItemName(const std::string& sourcePath);

}  // namespace tarnvik
