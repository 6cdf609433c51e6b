#include "platform/crypto/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/handle.hpp"

namespace tessiva::crypto {

namespace {

using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

}  // namespace

bool random_bytes(std::uint8_t* out, std::size_t size) {
    return RAND_bytes(out, static_cast<int>(size)) == 1;
}

void wipe(void* p, std::size_t size) {
    if (size > 0) OPENSSL_cleanse(p, size);
}

Result<std::vector<std::uint8_t>> aes_256_gcm_seal(const AesKey& key, const GcmNonce& nonce, std::string_view plain) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, GCM_NONCE_BYTES, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return fail("Failed to create encryption key");
    }
    std::vector<std::uint8_t> out(plain.size() + GCM_TAG_BYTES);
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
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_BYTES, out.data() + written) != 1) {
        return fail("Encryption failed");
    }
    return out;
}

Result<std::string> aes_256_gcm_open(const AesKey& key, const GcmNonce& nonce, const std::uint8_t* sealed,
                                     std::size_t sealed_size) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, GCM_NONCE_BYTES, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return fail("Failed to create decryption key");
    }
    if (sealed_size < GCM_TAG_BYTES) return fail("Decryption failed");
    std::size_t cipher_size = sealed_size - GCM_TAG_BYTES;
    std::string plain(cipher_size, '\0');
    int len = 0;
    if (cipher_size > 0 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed,
                          static_cast<int>(cipher_size)) != 1) {
        return fail("Decryption failed");
    }
    std::uint8_t tag[GCM_TAG_BYTES];
    std::memcpy(tag, sealed + cipher_size, GCM_TAG_BYTES);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_BYTES, tag) != 1) return fail("Decryption failed");
    int final_len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("Decryption failed");
    }
    return plain;
}

}  // namespace tessiva::crypto
