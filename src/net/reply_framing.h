#pragma once
// Framing of server replies on a control connection (RFC 959, 4.2): a reply is one line
// "ddd text" or several lines from "ddd-" to a line that begins with the same three digits
// and a space, each line ended by CR LF. Bytes that follow a reply belong to the next one.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnvik {

// A reply that grows past this without its final line is a broken or hostile peer.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Length of the complete reply at the start of bytes, through the CR LF of its final line;
// 0 while it is not complete. A first line that does not begin with a code is a reply of its own.
std::size_t CompleteReplyLength(std::string_view bytes);

// What a control connection has received and not yet handed out as replies.
class ReplyBuffer {
 public:
  void Append(const char* data, std::size_t length) { pending_.append(data, length); }
  // Moves the first complete reply into reply; false when none is complete yet.
  bool TakeReply(std::string& reply);
  // Everything pending, complete or not (a peer that closed mid-reply).
  std::string TakeAll();
  std::size_t size() const { return pending_.size(); }
  void Clear() { pending_.clear(); }

 private:
  std::string pending_;
};

}  // namespace tarnvik
