#pragma once
// Pinned server certificates: a text file, one pin a line, "host:port fingerprint", where
// the fingerprint is the SHA-256 of the certificate in hex, with or without colons (as
// `openssl x509 -fingerprint -sha256` prints it). An IPv6 host is written in brackets; '#'
// begins a comment; a host may have several lines (a certificate and its successor). A
// pinned server is trusted by its fingerprint alone; one whose certificate matches none of
// its pins is refused, whoever signed it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik {

// A pins file is read up to this many bytes; the rest is not looked at.
constexpr std::size_t kMaxPinsFileBytes = 256 * 1024;

// The 64 upper-case hex digits of a fingerprint, without colons; empty when text is not one.
std::string NormalizedFingerprint(std::string_view text);

// A fingerprint as an operator copies it: upper-case hex pairs joined by colons.
std::string ColonFingerprint(std::string_view normalized);

// The normalized fingerprints pinned for host and port in the text of a pins file (host
// compared without case). Lines that do not parse are passed over.
std::vector<std::string> PinsFor(std::string_view text, std::string_view host, int port);

}  // namespace tarnvik
