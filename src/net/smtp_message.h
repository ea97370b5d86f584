#pragma once
// Composing the one message the e-mail executor sends: a text part and the file as a base64
// attachment of a MIME multipart message. Pure functions, so that every byte that goes on
// the wire can be checked without a server.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"

namespace tarnvik {

inline const std::string kMimeBoundary = "_----------=_10167391557129230";
// Characters of one line of the base64 attachment (RFC 2045).
constexpr std::size_t kBase64LineLength = 76;

// Standard base64 with padding, in one line.
std::string Base64(std::string_view bytes);

// The attachment's base64 as one continuous stream over blocks of any size: bytes left over
// from a block wait for the next, lines are broken with CR LF every 76 characters, and no
// line break follows the last character.
class Base64Stream {
 public:
  // The characters this block completes.
  std::string Add(std::string_view bytes);
  // The rest, padded; the stream starts afresh afterwards.
  std::string Finish();

 private:
  void Put(const char* quad, std::size_t count, std::string& out);

  unsigned char pending_[2] = {0, 0};
  std::size_t pendingCount_ = 0;
  std::size_t column_ = 0;
};

// The addresses of a recipients text: blanks removed, split at ';', empty ones left out.
std::vector<std::string> RecipientAddresses(std::string_view recipients);
// A mailbox as RFC 5321 (4.1.2) writes it: a dot-string or quoted local part of at most 64
// octets, "@", and a domain of letters, digits and inner hyphens or an IPv4 or "IPv6:"
// address literal; at most 254 octets in all, US-ASCII only. Anything else (a bare CR, a '>'
// outside quotes) would change the commands or the header it is written into.
bool IsMailbox(std::string_view address);
// Empty when the sender and every recipient are mailboxes; else the text that refuses the
// first that is not (its control bytes shown as \xHH).
std::string AddressRefusal(std::string_view sender, std::string_view recipients);

// One "RCPT TO: <address>" command per address, in one text.
std::string RecipientCommands(const std::vector<std::string>& addresses);

// "Date: 7 Mar 2026 09:05:01 +0300" with CR LF; zoneMinutes is local time minus UTC.
std::string DateLine(const LocalTime& time, int zoneMinutes);

// A header text as it may stand in a header: itself when it is printable US-ASCII, else
// RFC 2047 encoded words of UTF-8, folded so that no line grows long.
std::string HeaderText(std::string_view text);

// Everything from the Date line through the head of the attachment part; a Message-ID line
// ("<...>") follows the Date line when messageId is not empty.
std::string MessageHead(const std::string& sender, const std::string& subject, const std::string& attachmentName,
                        const std::vector<std::string>& recipients, const LocalTime& time, int zoneMinutes,
                        const std::string& messageId = {});
// The closing boundary, up to the lone dot.
std::string MessageClose();
// The lone dot that ends DATA (the CR LF before it ends MessageClose).
inline const std::string kEndOfData = ".\r\n";
// The closing boundary and the lone dot that ends DATA.
std::string MessageEnd();

}  // namespace tarnvik
