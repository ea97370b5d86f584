// Any bytes a server sends as a listing give names, never a crash or an overrun.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/wildcard.h"
#include "net/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  for (const auto& name : tarnvik::ParseListing(listing)) tarnvik::WildcardMatch("*.t?t", "/in/" + name);
  return 0;
}
