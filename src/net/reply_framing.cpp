/*
 * Cuts the bytes received on a control connection into whole replies. CompleteReplyLength measures
 * the reply at the front, and TakeReply removes exactly that many bytes, leaving the start of the
 * next reply pending.
 */
#include "net/reply_framing.h"

namespace tarnvik {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithCode(std::string_view line) {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

}  // namespace

std::size_t CompleteReplyLength(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) return 0;
  const std::string_view first = bytes.substr(0, end);
  // Only a code followed by '-' opens a multi-line reply. "220-Hi" and "220 Go", each with CR LF,
  // form one reply of 16 bytes.
  if (!StartsWithCode(first) || first.size() < 4 || first[3] != '-') return end + 2;
  // Lines inside a multi-line reply may begin with digits too; only the first line's code
  // followed by a space closes it.
  const std::string_view code = first.substr(0, 3);
  for (std::size_t start = end + 2;; start = end + 2) {
    end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) return 0;
    const std::string_view line = bytes.substr(start, end - start);
    if (line.size() >= 4 && line.substr(0, 3) == code && line[3] == ' ') return end + 2;
  }
}

bool ReplyBuffer::TakeReply(std::string& reply) {
  const std::size_t length = CompleteReplyLength(pending_);
  if (length == 0) return false;
  reply = pending_.substr(0, length);
  pending_.erase(0, length);
  return true;
}

std::string ReplyBuffer::TakeAll() {
  std::string all;
  // The swap hands over the text without copying and leaves pending_ empty.
  all.swap(pending_);
  return all;
}

}  // namespace tarnvik
