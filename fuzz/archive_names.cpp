// Cleans arbitrary item names. A cleaned name is a tail of the stored one, cleaning it again
// changes nothing, and none of the ways out of the target folder is left in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "platform/utf8.h"
#include "run/archive_names.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "archive names: %s\n", what);
  std::abort();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string stored(reinterpret_cast<const char*>(data), size);

  const std::string cleaned = tarnvik::CleanItemName(stored);
  Check(stored.ends_with(cleaned), "the cleaned name is not a tail of the stored one");
  Check(tarnvik::CleanItemName(cleaned) == cleaned, "cleaning twice changes the name");
  for (const char* climb : {"\\..\\", "\\../", "/../", "/..\\"}) {
    Check(cleaned.find(climb) == std::string::npos, "a climb is left inside the name");
  }
  Check(cleaned.empty() || !IsSeparator(cleaned[0]), "the name starts at the root");
  Check(!(cleaned.size() >= 3 && cleaned.starts_with("..") && IsSeparator(cleaned[2])), "the name starts with ..");

  const std::size_t limit = size % 300;
  const std::string first = tarnvik::FirstCharacters(stored, limit);
  Check(stored.starts_with(first), "the first characters are not a head of the text");
  if (tarnvik::AnsiIsUtf8() && tarnvik::AnsiToUtf8(stored) == stored) {  // valid UTF-8: counted alike
    Check(tarnvik::Utf8Length(first) == std::min(limit, tarnvik::Utf8Length(stored)), "the count of characters is wrong");
  }

  const std::string packed = tarnvik::PackedItemName(stored);
  Check(packed.find_first_of("/\\") == std::string::npos, "a packed name keeps a folder");
  Check(stored.ends_with(packed) || stored.ends_with(packed + ".tarnvik"), "a packed name is not the bare name");
  return 0;
}
