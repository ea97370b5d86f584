// Feeds arbitrary bytes to the hive parser: no input may crash, hang or leak, and whatever
// parses must come back the same after a save.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tarnvik::RegParseError error;
  const auto hive = tarnvik::ParseRegedit4(text, "HKEY_CURRENT_USER", error);
  if (hive && error.line != 0) std::abort();
  // What the lenient read keeps of a damaged text is what a rewrite saves: it must read
  // back strictly, the same.
  std::vector<tarnvik::RegParseError> damaged;
  if (const auto kept = tarnvik::ParseRegedit4Leniently(text, "HKEY_CURRENT_USER", damaged)) {
    const std::string rewritten = tarnvik::FormatRegedit4(*kept, "HKEY_CURRENT_USER");
    const auto back = tarnvik::ParseRegedit4(rewritten, "HKEY_CURRENT_USER", error);
    if (!back || tarnvik::FormatRegedit4(*back, "HKEY_CURRENT_USER") != rewritten) std::abort();
    if (hive && !damaged.empty()) std::abort();
  }
  if (!hive) return 0;
  const std::string saved = tarnvik::FormatRegedit4(*hive, "HKEY_CURRENT_USER");
  const auto again = tarnvik::ParseRegedit4(saved, "HKEY_CURRENT_USER", error);
  if (!again || tarnvik::FormatRegedit4(*again, "HKEY_CURRENT_USER") != saved) std::abort();
  return 0;
}
