// Any bytes on an SMTP connection are framed into whole replies that are a prefix of what
// came, each ending in CR LF at a line that does not continue the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/ftp_reply.h"
#include "net/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  tarnvik::ReplyBuffer buffer;
  std::string taken, reply;
  // Fed in three pieces, as a reply may arrive.
  const std::size_t cuts[] = {size / 3, size - size / 3, size};
  std::size_t fed = 0;
  for (std::size_t cut : cuts) {
    buffer.Append(bytes.data() + fed, cut - fed);
    fed = cut;
    while (tarnvik::TakeSmtpReply(buffer, reply)) {
      if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) std::abort();
      const std::size_t lastLine = reply.rfind("\r\n", reply.size() - 3);
      const std::string last = reply.substr(lastLine == std::string::npos ? 0 : lastLine + 2);
      if (last.size() >= 4 && last[3] == '-' && last[0] >= '0' && last[0] <= '9' && last[1] >= '0' &&
          last[1] <= '9' && last[2] >= '0' && last[2] <= '9') {
        std::abort();
      }
      tarnvik::ReplyCode(reply);
      taken += reply;
    }
  }
  if (taken + buffer.TakeAll() != bytes) std::abort();
  return 0;
}
