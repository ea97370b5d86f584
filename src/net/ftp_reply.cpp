/*
 * Turns the text of an FTP reply into a number: its code, a data port or a file size. The code is
 * taken from the block's last line, while the ports and the size are read only from what precedes
 * the first CR. No state is kept between calls, and a port or size that cannot be read comes back
 * as nullopt, not as 0.
 */
#include "net/ftp_reply.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

namespace tarnvik {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// atoi of at most the first 50 characters of a line, clamped instead of overflowing.
int LineValue(std::string_view line) {
  // strtol needs a terminating null, which a view into the block does not promise, hence the copy.
  const long value = std::strtol(std::string(line.substr(0, 50)).c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

std::string_view FirstLine(std::string_view block) { return block.substr(0, block.find('\r')); }

}  // namespace

int ReplyCode(std::string_view block) {
  if (block.size() < 3) return -1;
  int value = 0;
  std::size_t start = 0;
  // Each complete line overwrites value, so "220-Hi" followed by "226 Done" yields 226.
  for (std::size_t end; (end = block.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
    value = LineValue(block.substr(start, end - start));
  }
  if (start < block.size()) {
    const std::string_view rest = block.substr(start);
    // With no CR LF at the end, "226 OK" is read as "226 " and still gives 226, but a bare "226"
    // is cut to "2".
    value = LineValue(rest.substr(0, rest.size() >= 2 ? rest.size() - 2 : 0));
  }
  return value;
}

std::optional<std::uint16_t> PassivePort(std::string_view block) {
  const std::string_view line = FirstLine(block);
  if (line.size() < 4) return std::nullopt;
  std::size_t at = line.find('(', 1);
  if (at == std::string_view::npos) {
    // Starting past the three code digits keeps them from being read as the first number.
    at = 3;
    while (at < line.size() && !IsDigit(line[at])) ++at;
  } else {
    ++at;
  }
  unsigned numbers[6] = {};
  int digits[6] = {};
  int index = 0;
  for (; at < line.size() && line[at] != ')'; ++at) {
    const char c = line[at];
    if (c == ',') {
      if (++index == 6) break;
    } else if (IsDigit(c)) {
      // Each number is one byte of an address or port: past 255 the reply is broken, and
      // taken modulo 256 it would point at some other port.
      numbers[index] = numbers[index] * 10 + static_cast<unsigned>(c - '0');
      if (numbers[index] > 255) return std::nullopt;
      ++digits[index];
    }
  }
  // Five commas are needed to reach the sixth number. The digit counts tell an absent number from
  // a written 0; the first four are not checked for absence.
  if (index < 5 || digits[4] == 0 || digits[5] == 0) return std::nullopt;
  // High byte first: "(10,0,0,5,19,137)" gives 19 * 256 + 137 = 5001.
  return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
}

std::optional<std::uint16_t> ExtendedPassivePort(std::string_view block) {
  const std::string_view line = FirstLine(block);
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos || open + 5 > line.size()) return std::nullopt;
  const char delimiter = line[open + 1];
  // The delimiter is a printable character other than a digit (RFC 2428, 2).
  if (delimiter < 33 || delimiter > 126 || IsDigit(delimiter) || line[open + 2] != delimiter ||
      line[open + 3] != delimiter) {
    return std::nullopt;
  }
  std::size_t at = open + 4;
  unsigned port = 0;
  std::size_t digits = 0;
  for (; at < line.size() && IsDigit(line[at]); ++at, ++digits) {
    port = port * 10 + static_cast<unsigned>(line[at] - '0');
    // Checked per digit, so port is at most 65535 before the next multiplication and cannot wrap.
    if (port > 65535) return std::nullopt;
  }
  if (digits == 0 || port == 0 || at + 1 >= line.size() || line[at] != delimiter || line[at + 1] != ')') {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

std::optional<std::uint64_t> SizeFromReply(std::string_view block) {
  const std::string_view line = FirstLine(block);
  if (line.size() < 5) return std::nullopt;
  std::string_view digits = line.substr(4, 50);
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  std::uint64_t size = 0;
  std::size_t i = 0;
  for (; i < digits.size() && IsDigit(digits[i]); ++i) {
    const auto d = static_cast<std::uint64_t>(digits[i] - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With d = 5 size may be
    // 1844674407370955161, which gives exactly UINT64_MAX; with d = 6 it is refused.
    if (size > (UINT64_MAX - d) / 10) return std::nullopt;
    size = size * 10 + d;
  }
  if (i == 0) return std::nullopt;
  return size;
}

}  // namespace tarnvik
