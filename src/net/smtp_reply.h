#pragma once
// Framing of SMTP replies (RFC 5321, 4.2): every line but the last of a reply begins with
// the code and a hyphen; the first line that does not ("250 ok", a bare "250") ends it.
// Bytes that follow a reply belong to the next one.
#include <cstddef>
#include <string>
#include <string_view>

#include "net/reply_framing.h"

namespace tarnvik {

// Length of the complete reply at the start of bytes, through the CR LF of its final line;
// 0 while it is not complete.
std::size_t CompleteSmtpReplyLength(std::string_view bytes);

// Moves the first complete SMTP reply out of what a connection has received; false when
// none is complete yet.
bool TakeSmtpReply(ReplyBuffer& buffer, std::string& reply);

}  // namespace tarnvik
