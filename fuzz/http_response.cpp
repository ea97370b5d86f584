// Any bytes from an HTTP server: the header's end is found within them, its status line and
// values judged without a crash, and nothing taken from outside the bytes or past the bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t length = tarnvik::HttpHeaderLength(bytes);
  if (length > size) std::abort();
  const std::string_view header = length != 0 ? bytes.substr(0, length) : bytes;
  const tarnvik::HttpHead head = tarnvik::ParseResponseHead(header);
  if (head.result < -4 || head.result > 1) std::abort();
  if (head.result == 1 && (head.location.empty() || head.location.size() > tarnvik::kMaxHttpLocationBytes ||
                           header.find(head.location) == std::string_view::npos)) {
    std::abort();
  }
  if (head.declaredLength < -1) std::abort();
  // The same bytes as a URL, as a Location would be followed.
  tarnvik::HttpUrl url;
  std::string error;
  if (tarnvik::SplitHttpUrl(bytes, url, error) && (url.path.empty() || url.path[0] != '/')) std::abort();
  const std::string escaped = tarnvik::EscapeRequestPath(bytes, true);
  for (char c : escaped) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) std::abort();
  }
  return 0;
}
