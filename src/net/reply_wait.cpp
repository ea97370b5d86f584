/*
 * Puts a limited wait and a bounded collecting loop on top of the socket primitives, so that a
 * server's reply is gathered as it arrives.
 */
#include "net/reply_wait.h"

#include <poll.h>

#include <algorithm>

namespace tarnvik {

bool WaitForReply(int socket, int limitMs) { return PollFor(socket, POLLIN, limitMs); }

bool WaitForReply(const ConnectionSlot& slot, int limitMs) {
  if (slot.channel != nullptr && slot.socket != -1 && slot.channel->HasPending()) return true;
  return PollFor(slot.socket, POLLIN, limitMs);
}

bool ReadAvailable(ConnectionSlot& control, ReplyBuffer& buffer, int limitMs) {
  char chunk[1024];
  while (buffer.size() < kMaxReplyBytes) {
    const std::size_t room = std::min(sizeof chunk, kMaxReplyBytes - buffer.size());
    long received = ReceiveOn(control, chunk, room, limitMs);
    if (received == 0 || received == -1) {
      control.Close();
      return false;
    }
    // A result of -2 counts as zero bytes: the loop ends, the slot stays open and the call returns
    // true.
    if (received == -2) received = 0;
    buffer.Append(chunk, static_cast<std::size_t>(received));
    if (received == 0 || !WaitForReply(control, 0)) break;
  }
  return true;
}

}  // namespace tarnvik
