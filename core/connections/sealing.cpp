/*
 * Turns passwords into self-contained Base64 text and back with OpenSSL's AES-256-GCM.
 * seal_password draws a nonce, hands it to aes_gcm_seal and joins nonce, ciphertext and tag in one
 * buffer; open_password cuts the decoded buffer at the same offsets, so the two must change
 * together. No state is kept between calls: each cipher call makes its own context, which
 * CipherCtx frees on every return.
 */
#include "core/connections/sealing.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "base/base64.hpp"
#include "base/handle.hpp"
#include "base/utf8.hpp"

namespace tessiva {

namespace {

using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

}  // namespace

bool random_bytes(std::uint8_t* out, std::size_t size) {
    // RAND_bytes answers 1 on success and 0 or -1 on failure, so the test is for exactly 1.
    return RAND_bytes(out, static_cast<int>(size)) == 1;
}

Result<std::vector<std::uint8_t>> aes_gcm_seal(const PasswordKey& key, const std::uint8_t (&nonce)[SEAL_NONCE_BYTES],
                                               std::string_view plain) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The cipher is chosen first without key or nonce, because the nonce length must be set on the
    // context before the nonce itself is read.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, SEAL_NONCE_BYTES, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return fail("Failed to create encryption key");
    }
    // GCM ciphertext is as long as the plain text, so a 5-byte password gives 21 bytes: 0 to 4
    // ciphertext, 5 to 20 tag.
    std::vector<std::uint8_t> out(plain.size() + SEAL_TAG_BYTES);
    int len = 0;
    // An empty plain text skips the update and leaves len at 0; the result is then the tag alone.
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
    // Must come before the subtraction: the sizes are unsigned, so 15 - 16 would wrap to a huge
    // length.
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
    // The expected tag has to be set before EVP_DecryptFinal_ex, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, SEAL_TAG_BYTES, tag) != 1) return fail("Decryption failed");
    int final_len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) != 1) {
        // By now the buffer holds decrypted bytes that failed authentication; OPENSSL_cleanse
        // wipes them in a way the compiler can't drop.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("Decryption failed");
    }
    return plain;
}

Result<std::string> seal_password(const PasswordKey& key, std::string_view password) {
    std::uint8_t nonce[SEAL_NONCE_BYTES];
    // GCM loses its protection when a nonce repeats under one key, so each sealing draws a new one
    // and gives up if it can't.
    if (!random_bytes(nonce, sizeof nonce)) return fail("Failed to generate nonce");
    auto sealed = aes_gcm_seal(key, nonce, password);
    if (!sealed) return std::move(sealed).take_error();
    // An 8-byte password takes 12 + 8 + 16 = 36 bytes here, which become 48 Base64 characters.
    std::string all(SEAL_NONCE_BYTES + sealed->size(), '\0');
    std::memcpy(all.data(), nonce, SEAL_NONCE_BYTES);
    std::memcpy(all.data() + SEAL_NONCE_BYTES, sealed->data(), sealed->size());
    return base64_encode(all);
}

Result<std::string> open_password(const PasswordKey& key, std::string_view encrypted_password) {
    auto bytes = base64_decode(encrypted_password);
    if (!bytes) return prefixed("Failed to decode: ", std::move(bytes).take_error());
    // Keeps the size passed on below from wrapping. Input of 12 to 27 bytes gets past this test
    // and fails in aes_gcm_open as shorter than a tag.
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
    std::size_t at = utf8_fault_offset(s);
    if (at == std::string_view::npos) return {};
    return "invalid utf-8 sequence starting at byte " + std::to_string(at);
}

}  // namespace tessiva
