#include "core/connections/sealing.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "base/base64.hpp"
#include "base/handle.hpp"

namespace tessiva {

namespace {

using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

}  // namespace

bool random_bytes(std::uint8_t* out, std::size_t size) {
    return RAND_bytes(out, static_cast<int>(size)) == 1;
}

Result<std::vector<std::uint8_t>> aes_gcm_seal(const PasswordKey& key, const std::uint8_t (&nonce)[SEAL_NONCE_BYTES],
                                               std::string_view plain) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, SEAL_NONCE_BYTES, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return fail("Failed to create encryption key");
    }
    std::vector<std::uint8_t> out(plain.size() + SEAL_TAG_BYTES);
    int len = 0;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1) {
        return fail("Encryption failed");
    }
    std::size_t written = static_cast<std::size_t>(len);
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) return fail("Encryption failed");
    written += static_cast<std::size_t>(len);
    if (written != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, SEAL_TAG_BYTES, out.data() + written) != 1) {
        return fail("Encryption failed");
    }
    return out;
}

Result<std::string> aes_gcm_open(const PasswordKey& key, const std::uint8_t (&nonce)[SEAL_NONCE_BYTES],
                                 const std::uint8_t* sealed, std::size_t sealed_size) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, SEAL_NONCE_BYTES, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return fail("Failed to create decryption key");
    }
    if (sealed_size < SEAL_TAG_BYTES) return fail("Decryption failed");
    std::size_t cipher_size = sealed_size - SEAL_TAG_BYTES;
    std::string plain(cipher_size, '\0');
    int len = 0;
    if (cipher_size > 0 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed,
                          static_cast<int>(cipher_size)) != 1) {
        return fail("Decryption failed");
    }
    std::uint8_t tag[SEAL_TAG_BYTES];
    std::memcpy(tag, sealed + cipher_size, SEAL_TAG_BYTES);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, SEAL_TAG_BYTES, tag) != 1) return fail("Decryption failed");
    int final_len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("Decryption failed");
    }
    return plain;
}

Result<std::string> seal_password(const PasswordKey& key, std::string_view password) {
    std::uint8_t nonce[SEAL_NONCE_BYTES];
    if (!random_bytes(nonce, sizeof nonce)) return fail("Failed to generate nonce");
    auto sealed = aes_gcm_seal(key, nonce, password);
    if (!sealed) return std::move(sealed).take_error();
    std::string all(SEAL_NONCE_BYTES + sealed->size(), '\0');
    std::memcpy(all.data(), nonce, SEAL_NONCE_BYTES);
    std::memcpy(all.data() + SEAL_NONCE_BYTES, sealed->data(), sealed->size());
    return base64_encode(all);
}

Result<std::string> open_password(const PasswordKey& key, std::string_view encrypted_password) {
    auto bytes = base64_decode(encrypted_password);
    if (!bytes) return fail("Failed to decode: " + bytes.error());
    if (bytes->size() < SEAL_NONCE_BYTES) return fail("Invalid encrypted data");
    std::uint8_t nonce[SEAL_NONCE_BYTES];
    std::memcpy(nonce, bytes->data(), SEAL_NONCE_BYTES);
    auto plain = aes_gcm_open(key, nonce, bytes->data() + SEAL_NONCE_BYTES, bytes->size() - SEAL_NONCE_BYTES);
    if (!plain) return plain;
    std::string fault = utf8_fault(*plain);
    if (!fault.empty()) {
        OPENSSL_cleanse(plain->data(), plain->size());
        return fail("Invalid UTF-8: " + fault);
    }
    return plain;
}

std::string utf8_fault(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = byte(i);
        std::size_t len = 0;
        bool good = false;
        if (c < 0x80) {
            len = 1;
            good = true;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            good = cont(i + 1);
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // No overlong forms (E0 needs A0..BF) and no surrogates (ED needs 80..9F).
            bool second = i + 1 < n && (c == 0xE0   ? (byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF)
                                        : c == 0xED ? (byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F)
                                                    : cont(i + 1));
            good = second && cont(i + 2);
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            bool second = i + 1 < n && (c == 0xF0   ? (byte(i + 1) >= 0x90 && byte(i + 1) <= 0xBF)
                                        : c == 0xF4 ? (byte(i + 1) >= 0x80 && byte(i + 1) <= 0x8F)
                                                    : cont(i + 1));
            good = second && cont(i + 2) && cont(i + 3);
        }
        if (!good) return "invalid utf-8 sequence starting at byte " + std::to_string(i);
        i += len;
    }
    return {};
}

}  // namespace tessiva
