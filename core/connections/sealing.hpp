#pragma once
// Password sealing: AES-256-GCM (see platform/crypto) under the password key. A sealed password
// travels as standard Base64 of nonce + ciphertext + tag.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/connections/password_key.hpp"

namespace tessiva {

// Seals `password` under a fresh random nonce; "Failed to generate nonce" when the random source fails.
Result<std::string> seal_password(const PasswordKey& key, std::string_view password);
// Opens an `encrypted_password`: "Failed to decode: " + reason, "Invalid encrypted data" (under 12
// bytes), "Decryption failed", "Invalid UTF-8: " + reason.
Result<std::string> open_password(const PasswordKey& key, std::string_view encrypted_password);

// Empty when `bytes` is valid UTF-8, else a description of the first invalid sequence.
std::string utf8_fault(std::string_view bytes);

}  // namespace tessiva
