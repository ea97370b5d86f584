#pragma once
// Stored passwords are sealed for the current user: libsodium's secretbox (XSalsa20-Poly1305)
// with a random key kept in a file only this user can read, beside the registry files. The
// key file is made on first use. A sealed text is nonce, tag and cipher text, as raw bytes.
#include <string>

namespace tarnvik {

// The key file of this user, beside the registry files: registry/user.key.
std::string DefaultProtectionKeyFile();
// Tests point the key at a folder of their own; empty restores the default.
void SetProtectionKeyFile(const std::string& path);

// Removes what a process killed while it made the key left beside it.
void RemoveProtectionLeftovers();

// False when the key cannot be read or made.
bool ProtectText(const std::string& plain, std::string& sealed);
// False when the text was sealed with another key, is damaged, or is not sealed at all.
bool UnprotectText(const std::string& sealed, std::string& plain);

}  // namespace tarnvik
