// Any pins file is read without fault; what it yields is always a well-formed fingerprint.
// The host and port looked up are those of the file's first line, so pins are found at all.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/tls_pins.h"

namespace {

bool WellFormed(const std::string& pin) {
  if (pin.size() != 64) return false;
  for (char c : pin) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view first = text.substr(0, text.find_first_of(" \t\n"));
  const std::size_t colon = first.rfind(':');
  std::string_view host = first.substr(0, colon);
  int port = 0;
  if (colon != std::string_view::npos) {
    for (char c : first.substr(colon + 1, 5)) {
      if (c < '0' || c > '9') break;
      port = port * 10 + (c - '0');
    }
  }
  const auto pins = tarnvik::PinsFor(text, host, port);
  for (const std::string& pin : pins) {
    if (!WellFormed(pin)) std::abort();
    if (tarnvik::NormalizedFingerprint(tarnvik::ColonFingerprint(pin)) != pin) std::abort();
  }
  // Host names are compared without case.
  if (tarnvik::PinsFor(text, Upper(host), port) != pins) std::abort();

  const std::string alone = tarnvik::NormalizedFingerprint(text.substr(0, 200));
  if (!alone.empty() && !WellFormed(alone)) std::abort();
  return 0;
}
