// Feeds arbitrary bytes to the hive parser: no input may crash, hang or leak, and whatever
// parses must come back the same after a save.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tarnvik::RegParseError error;
  const auto hive = tarnvik::ParseRegedit4(text, "HKEY_CURRENT_USER", error);
  if (!hive) return 0;
  const std::string saved = tarnvik::FormatRegedit4(*hive, "HKEY_CURRENT_USER");
  const auto again = tarnvik::ParseRegedit4(saved, "HKEY_CURRENT_USER", error);
  if (!again || tarnvik::FormatRegedit4(*again, "HKEY_CURRENT_USER") != saved) std::abort();
  return 0;
}
