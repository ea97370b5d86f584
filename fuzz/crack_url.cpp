// Feeds arbitrary text to the location cracker: no input may crash, hang or leak.
#include <cstdint>
#include <string>

#include "model/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tarnvik::UrlParts parts;
  tarnvik::CrackTaskUrl(text, parts);
  tarnvik::CrackTaskUrl(tarnvik::NormalizeLocation(text), parts);
  return 0;
}
