/*
 * Turns a password into one Base64 text and back. Sealing puts the nonce in front of the cipher's
 * output and opening splits at the same offset, so the two must change together.
 */
#include "core/connections/sealing.hpp"

#include <cstring>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "platform/crypto/crypto.hpp"

namespace tessiva {

Result<std::string> seal_password(const PasswordKey& key, std::string_view password) {
    crypto::GcmNonce nonce;
    if (!crypto::random_bytes(nonce, sizeof nonce)) return fail("Failed to generate nonce");
    auto sealed = crypto::aes_256_gcm_seal(key, nonce, password);
    if (!sealed) return std::move(sealed).take_error();
    // An 8-byte password gives 12 + 8 + 16 = 36 bytes here, which is 48 Base64 characters.
    std::string all(sizeof nonce + sealed->size(), '\0');
    std::memcpy(all.data(), nonce, sizeof nonce);
    std::memcpy(all.data() + sizeof nonce, sealed->data(), sealed->size());
    return base64_encode(all);
}

Result<std::string> open_password(const PasswordKey& key, std::string_view encrypted_password) {
    auto bytes = base64_decode(encrypted_password);
    if (!bytes) return prefixed("Failed to decode: ", std::move(bytes).take_error());
    crypto::GcmNonce nonce;
    // Without this check the size subtraction below would wrap around. Exactly 12 bytes pass and
    // leave the cipher an empty input.
    if (bytes->size() < sizeof nonce) return fail("Invalid encrypted data");
    std::memcpy(nonce, bytes->data(), sizeof nonce);
    auto plain = crypto::aes_256_gcm_open(key, nonce, bytes->data() + sizeof nonce, bytes->size() - sizeof nonce);
    if (!plain) return plain;
    std::string fault = utf8_fault(*plain);
    if (!fault.empty()) {
        // The decrypted bytes are cleared because the error carries only the fault's offset.
        crypto::wipe(plain->data(), plain->size());
        return fail("Invalid UTF-8: " + fault);
    }
    return plain;
}

std::string utf8_fault(std::string_view s) {
    std::size_t at = utf8_fault_offset(s);
    if (at == std::string_view::npos) return {};
    return "invalid utf-8 sequence starting at byte " + std::to_string(at);
}

}  // namespace tessiva
