#pragma once
// The one wildcard matcher: '*' matches any run of characters, also an empty one, '?'
// exactly one character (a UTF-8 sequence), anything else itself, byte for byte
// (case-sensitive), over the whole text. It reads the bytes in place and allocates nothing,
// so a name of any length costs its length, not a copy per character.
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace tarnvik {

bool WildcardMatch(std::string_view pattern, std::string_view text);

// The entries of the pattern's folder whose names match its last component, in name order.
// The folder part is taken literally; '\' and '/' both separate.
std::vector<FindEntry> FindMatches(const std::string& pattern);
// The first of FindMatches; false when there is none.
bool FindFirst(const std::string& pattern, FindEntry& entry);

}  // namespace tarnvik
