// Any bytes a server sends as a listing give bare file names only, never a crash or an
// overrun; and every name, read as a mask, matches itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text_format.h"
#include "common/wildcard.h"
#include "net/ftp_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  for (const auto& name : tarnvik::ParseListing(listing)) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        tarnvik::HasControlCharacter(name) || name.size() > 4 * tarnvik::kMaxListingNameBytes) {
      std::abort();
    }
    if (!tarnvik::WildcardMatch(name, name)) std::abort();
    tarnvik::WildcardMatch("/in/*.t?t", "/in/" + name);
  }
  return 0;
}
