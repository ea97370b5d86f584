#pragma once
// The names of archive items as the program hands them out, and the name a packed file is
// stored under.
#include <cstddef>
#include <string>

#include "platform/files.h"  // kMaxFileNameBytes

namespace tarnvik {

// An item's name is a path below the target folder: whole, it may be as long as a path the
// system takes (PATH_MAX less its end), and each folder or file name in it as long as a file
// system takes (kMaxFileNameBytes). A longer name is refused, never cut: cut, it would lose
// its extension or land on another item's name.
constexpr std::size_t kMaxItemNameBytes = 4095;

// Whether a (cleaned) item name can be extracted as it is: within both bounds, where '\' and
// '/' separate its components.
bool ItemNameFits(const std::string& name);

// The line of an item whose name does not fit.
inline const char* const kItemNameTooLong =
    "Файл %s из архива не извлечён: имя длиннее, чем допускает файловая система (путь до %d байт, "
    "имя папки или файла до %d байт)";

// Drops what would let a stored name climb out of the target folder, repeatedly until
// nothing applies: a drive prefix (any character and ':'), a leading '\' or '/', everything
// up to the first "\..\", "\../", "/../" and "/..\", and a leading "..\" or "../".
std::string CleanItemName(const std::string& name);

// The bare name of a file to pack: the text after the last '\' or '/', without the
// temporary suffix a leftover of an earlier run carries.
std::string PackedItemName(const std::string& sourcePath);

}  // namespace tarnvik
