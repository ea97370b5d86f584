/*
 * Hashes files and makes, signs and checks Ed25519 signatures through libsodium. Hashing gives
 * hex, while the key and signature functions work on raw bytes in std::string, so ToHex and
 * FromHex stand between them and any text form. The functions that use libsodium call sodium_init
 * themselves, so callers need no set-up; repeated calls are allowed and only a negative result is
 * a failure.
 */
#include "platform/signing.h"

#include <sodium.h>

#include <vector>

#include "platform/files.h"

namespace tarnvik {

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char matters: a negative char would shift to a negative index. Byte 0xAF gives "af".
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool FromHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]);
    const int low = value(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // "4a" gives 4 * 16 + 10 = 74.
    out += static_cast<char>(high * 16 + low);
  }
  // Assigned only once the whole text has parsed, so bytes is untouched on failure.
  bytes = std::move(out);
  return true;
}

bool HashFile(const std::string& path, std::string& sha256Hex, std::int64_t& size) {
  File file;
  return file.Open(path, FileMode::Read, false) && HashOpenFile(file, sha256Hex, size);
}

// Feeds the hash in 64 KiB blocks, so memory use does not grow with the file. On a read error
// sha256Hex keeps its old value, but size holds the bytes counted so far.
bool HashOpenFile(File& file, std::string& sha256Hex, std::int64_t& size) {
  if (sodium_init() < 0) return false;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(64 * 1024);
  size = 0;
  for (;;) {
    const std::int64_t n = file.Read(block.data(), block.size());
    if (n < 0) return false;
    if (n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
    size += n;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  sha256Hex = ToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
  return true;
}

bool MakeSigningKeys(std::string& secretKey, std::string& publicKey) {
  if (sodium_init() < 0) return false;
  secretKey.assign(crypto_sign_SECRETKEYBYTES, '\0');
  publicKey.assign(crypto_sign_PUBLICKEYBYTES, '\0');
  return crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                             reinterpret_cast<unsigned char*>(secretKey.data())) == 0;
}

std::string SignMessage(const std::string& message, const std::string& secretKey) {
  // libsodium takes the key as a bare pointer and reads a fixed length, so a shorter string would
  // be read past its end. An empty result means failure.
  if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES) return {};
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secretKey.data()));
  return signature;
}

bool VerifyMessage(const std::string& message, const std::string& signature, const std::string& publicKey) {
  // Signature and key go in without lengths, so wrong sizes must be refused before the call.
  if (sodium_init() < 0 || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace tarnvik
