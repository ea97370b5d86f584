#pragma once
// The cryptography of update packages, on libsodium: SHA-256 of files, and Ed25519 keys and
// detached signatures. Keys and signatures travel as lower-case hex text.
#include <cstdint>
#include <string>

namespace tarnvik {

std::string ToHex(const std::string& bytes);
// False for odd lengths and characters that are not hex digits.
bool FromHex(const std::string& hex, std::string& bytes);

class File;

// The SHA-256 (hex) and length of a file, read in blocks; false when it cannot be read.
bool HashFile(const std::string& path, std::string& sha256Hex, std::int64_t& size);
// The same of an open file, from its position to its end.
bool HashOpenFile(File& file, std::string& sha256Hex, std::int64_t& size);

// A new key pair: the secret key (64 bytes) and the public key (32 bytes), both raw.
bool MakeSigningKeys(std::string& secretKey, std::string& publicKey);
// The detached signature (64 bytes, raw) of message.
std::string SignMessage(const std::string& message, const std::string& secretKey);
bool VerifyMessage(const std::string& message, const std::string& signature, const std::string& publicKey);

}  // namespace tarnvik
