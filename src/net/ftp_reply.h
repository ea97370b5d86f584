#pragma once
// Reading the numbers out of FTP replies. A reply is judged by its last line.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnvik {

// The code of a reply block: the leading number of its last line (atoi-style, 0 when the line
// has none); a trailing piece without CR LF counts without its last two characters.
// -1 for a block shorter than 3 bytes.
int ReplyCode(std::string_view block);

// The data port of a 227 reply: the fifth and sixth of the comma-separated numbers after the
// first "(" of the first line, or after the code when there is no "(". Nothing when the
// reply does not carry six numbers or one of them is above 255.
std::optional<std::uint16_t> PassivePort(std::string_view block);

// The data port of a 229 reply (RFC 2428): the number between the third and fourth of four
// equal delimiters in the first "(...)" of the first line, "(|||6446|)". Nothing when the
// reply is not of that form or the port is 0 or above 65535.
std::optional<std::uint16_t> ExtendedPassivePort(std::string_view block);

// The size of a 213 reply: the decimal digits after "213 " on its first line. Nothing when
// there are none or they overflow.
std::optional<std::uint64_t> SizeFromReply(std::string_view block);

}  // namespace tarnvik
