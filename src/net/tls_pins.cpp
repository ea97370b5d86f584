/*
 * Turns the text of a pins file into the fingerprints TlsClient::Secure compares with a server's
 * certificate. PinsFor cuts the text into lines, SplitHostPort takes the first word of each apart,
 * and NormalizedFingerprint brings the rest to the bare upper-case form the comparison needs.
 * ColonFingerprint goes the other way, for messages. Parsing works on views into the caller's
 * text, which must outlive the call.
 */
#include "net/tls_pins.h"

#include <algorithm>
#include <cctype>

namespace tarnvik {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "host:port" or "[v6]:port" into its parts; false when it is neither.
bool SplitHostPort(std::string_view text, std::string_view& host, int& port) {
  const std::size_t colon = text.rfind(':');
  // The colon and at most five digits: ":65535" is 6 long. This keeps the sum below from
  // overflowing, as it cannot pass 99999.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() || text.size() - colon > 6) {
    return false;
  }
  host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;  // a bare IPv6 address cannot tell its port apart
  }
  port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port < 65536;
}

}  // namespace

std::string NormalizedFingerprint(std::string_view text) {
  std::string out;
  for (char c : Trim(text)) {
    if (c == ':') continue;
    // A 65th digit is refused here, a text too short at the return.
    if (!std::isxdigit(static_cast<unsigned char>(c)) || out.size() == 64) return {};
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out.size() == 64 ? out : std::string();
}

std::string ColonFingerprint(std::string_view normalized) {
  std::string out;
  for (std::size_t i = 0; i < normalized.size(); i += 2) {
    if (i != 0) out += ':';
    out += normalized.substr(i, 2);
  }
  return out;
}

std::vector<std::string> PinsFor(std::string_view text, std::string_view host, int port) {
  std::vector<std::string> pins;
  text = text.substr(0, std::min(text.size(), kMaxPinsFileBytes));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Without a '#', find gives npos and substr keeps the whole line.
    line = Trim(line.substr(0, line.find('#')));
    const std::size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) continue;
    std::string_view lineHost;
    int linePort = 0;
    if (!SplitHostPort(line.substr(0, blank), lineHost, linePort)) continue;
    if (linePort != port || !SameNoCase(lineHost, host)) continue;
    // Further blanks before the fingerprint are trimmed there, but a word after it makes the
    // result empty and the line is dropped.
    std::string pin = NormalizedFingerprint(line.substr(blank + 1));
    if (!pin.empty()) pins.push_back(std::move(pin));
  }
  return pins;
}

}  // namespace tarnvik
