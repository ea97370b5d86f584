// Any bytes from an SFTP server are cut into whole packets within the cap, and each is read
// as an answer or as the server's version without a crash; what is read stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/sftp_wire.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const long whole = tarnvik::sftp::WholePacketLength(rest);
    if (whole <= 0) break;
    if (static_cast<std::size_t>(whole) > rest.size() || whole > static_cast<long>(tarnvik::sftp::kMaxPacketBytes) + 4) {
      std::abort();
    }
    const std::string_view packet = rest.substr(4, static_cast<std::size_t>(whole) - 4);
    tarnvik::sftp::Reply reply;
    if (tarnvik::sftp::ParseReply(packet, reply)) {
      if (!Inside(reply.data, packet) || !Inside(reply.handle, packet) || !Inside(reply.message, packet)) std::abort();
      if (reply.names.size() > tarnvik::sftp::kMaxNamesPerPacket) std::abort();
      for (const auto& name : reply.names) {
        if (!Inside(name.first, packet)) std::abort();
      }
    }
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
    tarnvik::sftp::ParseVersion(packet, version, extensions);
    if (extensions.size() > tarnvik::sftp::kMaxExtensions) std::abort();
    rest.remove_prefix(static_cast<std::size_t>(whole));
  }
  return 0;
}
