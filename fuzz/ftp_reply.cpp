// Any bytes on a control connection are framed into whole replies that are a prefix of what
// came, and their numbers read without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/ftp_reply.h"
#include "net/reply_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  tarnvik::ReplyBuffer buffer;
  // Fed in two pieces, as a reply may arrive.
  buffer.Append(bytes.data(), size / 2);
  std::string taken, reply;
  while (buffer.TakeReply(reply)) taken += reply;
  buffer.Append(bytes.data() + size / 2, size - size / 2);
  while (buffer.TakeReply(reply)) {
    if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) std::abort();
    tarnvik::ReplyCode(reply);
    tarnvik::PassivePort(reply);
    tarnvik::ExtendedPassivePort(reply);
    tarnvik::SizeFromReply(reply);
    taken += reply;
  }
  if (taken + buffer.TakeAll() != bytes) std::abort();
  return 0;
}
