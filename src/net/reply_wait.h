#pragma once
// Waiting for a server's reply and collecting what it sent. The wait watches the socket
// itself, so a reply is noticed the moment it arrives; the limit is the watchdog.
#include "net/reply_framing.h"
#include "net/socket_primitives.h"

namespace tarnvik {

// True when the socket has something to read (data, or the peer's close) within limitMs.
bool WaitForReply(int socket, int limitMs);
// The same for a slot, whose channel may hold bytes the socket no longer shows.
bool WaitForReply(const ConnectionSlot& slot, int limitMs);

// Receives everything the control socket has ready, 1,024 bytes at a time, into buffer, up
// to kMaxReplyBytes pending. False when the peer closed, the receive failed or its limit ran
// out: the control slot is closed then and the bytes already received stay in buffer.
bool ReadAvailable(ConnectionSlot& control, ReplyBuffer& buffer, int limitMs = kSocketLimitMs);

}  // namespace tarnvik
