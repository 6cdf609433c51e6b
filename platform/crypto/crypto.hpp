#pragma once
// AES-256-GCM (32-byte key, 12-byte nonce, 16-byte tag, no associated data), random bytes from
// the system's source, and wiping secrets from memory, so that code above sees no C library.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tessiva::crypto {

inline constexpr std::size_t GCM_NONCE_BYTES = 12;
inline constexpr std::size_t GCM_TAG_BYTES = 16;

using AesKey = std::array<std::uint8_t, 32>;
using GcmNonce = std::uint8_t[GCM_NONCE_BYTES];

// ciphertext + tag of `plain` under key and nonce; "Failed to create encryption key" or
// "Encryption failed" when the cipher refuses.
Result<std::vector<std::uint8_t>> aes_256_gcm_seal(const AesKey& key, const GcmNonce& nonce, std::string_view plain);
// The plain bytes of ciphertext + tag; "Decryption failed" when the rest is shorter than a tag or
// authentication fails (nothing of the plain text is kept then), "Failed to create decryption
// key" when the cipher refuses the key.
Result<std::string> aes_256_gcm_open(const AesKey& key, const GcmNonce& nonce, const std::uint8_t* sealed,
                                     std::size_t sealed_size);

// Fills `size` bytes from the system's random source; false when it fails.
bool random_bytes(std::uint8_t* out, std::size_t size);

// Overwrites `size` bytes at `p` with zeros in a way the compiler does not drop.
void wipe(void* p, std::size_t size);

}  // namespace tessiva::crypto
