#pragma once
// Password sealing: AES-256-GCM (32-byte key, 12-byte nonce, 16-byte tag, empty associated data).
// A sealed password travels as standard Base64 of nonce + ciphertext + tag.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/connections/password_key.hpp"

namespace tessiva {

inline constexpr std::size_t SEAL_NONCE_BYTES = 12;
inline constexpr std::size_t SEAL_TAG_BYTES = 16;

// ciphertext + tag of `plain` under key and nonce; "Failed to create encryption key" or
// "Encryption failed" when OpenSSL refuses.
Result<std::vector<std::uint8_t>> aes_gcm_seal(const PasswordKey& key, const std::uint8_t (&nonce)[SEAL_NONCE_BYTES],
                                               std::string_view plain);
// The plain bytes of ciphertext + tag; "Decryption failed" when the rest is shorter than a tag or
// authentication fails, "Failed to create decryption key" when OpenSSL refuses the key.
Result<std::string> aes_gcm_open(const PasswordKey& key, const std::uint8_t (&nonce)[SEAL_NONCE_BYTES],
                                 const std::uint8_t* sealed, std::size_t sealed_size);

// Seals `password` under a fresh random nonce; "Failed to generate nonce" when the random source fails.
Result<std::string> seal_password(const PasswordKey& key, std::string_view password);
// Opens an `encrypted_password`: "Failed to decode: " + reason, "Invalid encrypted data" (under 12
// bytes), "Decryption failed", "Invalid UTF-8: " + reason.
Result<std::string> open_password(const PasswordKey& key, std::string_view encrypted_password);

// Empty when `bytes` is valid UTF-8, else a description of the first invalid sequence.
std::string utf8_fault(std::string_view bytes);

// Fills `size` bytes from the system's random source; false when it fails.
bool random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace tessiva
