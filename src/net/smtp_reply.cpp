/*
 * Finds where an SMTP reply ends and cuts it out of a connection's buffer, putting back the bytes
 * of an unfinished or following reply.
 */
#include "net/smtp_reply.h"

namespace tarnvik {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ContinuesReply(std::string_view line) {
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == '-';
}

}  // namespace

std::size_t CompleteSmtpReplyLength(std::string_view bytes) {
  for (std::size_t start = 0;;) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) return 0;
    // "250-a" and "250 b", each with CR LF, give 14. While the second CR LF is missing, the result
    // stays 0.
    if (!ContinuesReply(bytes.substr(start, end - start))) return end + 2;
    start = end + 2;
  }
}

bool TakeSmtpReply(ReplyBuffer& buffer, std::string& reply) {
  std::string pending = buffer.TakeAll();
  const std::size_t length = CompleteSmtpReplyLength(pending);
  if (length != 0) {
    reply = pending.substr(0, length);
    pending.erase(0, length);
  }
  buffer.Append(pending.data(), pending.size());
  return length != 0;
}

}  // namespace tarnvik
