/*
 * Checks password sealing at two levels: the AES-256-GCM primitive against known vectors, then
 * seal_password and open_password on top of it. Sealing yields base64 text of a 12-byte nonce, the
 * ciphertext and a 16-byte tag, and opening undoes these steps in reverse and checks last that the
 * result is UTF-8. The failure tests follow that order, so the expected text shows which step
 * refused the input. Keys and vectors are written in hex and turned into bytes by the small
 * helpers at the top.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/base64.hpp"
#include "core/connections/sealing.hpp"
#include "platform/crypto/crypto.hpp"

namespace tessiva {
namespace {

std::string unhex(std::string_view h) {
    std::string out;
    // Takes two digits at a time. The bound i + 1 keeps substr inside whole pairs, so an odd last
    // digit is dropped, and a pair that does not start with a hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

std::string hex(const std::vector<std::uint8_t>& b) {
    static constexpr char H[] = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
        // High half first, so 0x5f gives "5f" and the output compares directly with the lower-case
        // vectors.
        out += H[c >> 4];
        out += H[c & 15];
    }
    return out;
}

PasswordKey key_from_hex(std::string_view h) {
    PasswordKey k{};
    std::string b = unhex(h);
    // Copies exactly k.size() bytes without checking the source, so h must hold at least twice
    // that many hex digits.
    std::memcpy(k.data(), b.data(), k.size());
    return k;
}

struct GcmVector {
    const char* key;
    const char* nonce;
    const char* plain;
    // Both parts stand in one string because seal returns them joined. An empty plaintext
    // therefore still gives 32 hex digits, the tag alone.
    const char* sealed;  // ciphertext + tag
};

// Published AES-256-GCM vectors with 96-bit nonces and no associated data.
TEST(Sealing, MatchesPublishedAesGcmVectors) {
    const std::vector<GcmVector> cases = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const auto& c : cases) {
        PasswordKey key = key_from_hex(c.key);
        crypto::GcmNonce nonce;
        // nonce is an array, so sizeof gives its full length. The temporary string lives until the
        // end of this statement, long enough for the copy.
        std::memcpy(nonce, unhex(c.nonce).data(), sizeof nonce);
        auto sealed = crypto::aes_256_gcm_seal(key, nonce, unhex(c.plain));
        ASSERT_TRUE(sealed.ok()) << sealed.error();
        EXPECT_EQ(hex(*sealed), c.sealed);
        // Opens what was just sealed, not the vector's text, so the round trip is checked even
        // when the comparison above fails.
        auto opened = crypto::aes_256_gcm_open(key, nonce, sealed->data(), sealed->size());
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, unhex(c.plain));
    }
}

TEST(Sealing, SealsWithAFreshNonceAndOpensBack) {
    PasswordKey key = key_from_hex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    for (std::string password : {std::string(""), std::string("secret"), std::string("pässwörd ✓"), std::string(500, 'x')}) {
        // Seals the same password twice under one key. With a repeated nonce the two texts would
        // be equal.
        auto a = seal_password(key, password);
        auto b = seal_password(key, password);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_NE(*a, *b) << "a nonce must never repeat";
        // The length adds up in bytes, not characters: "secret" gives 12 + 6 + 16 = 34.
        EXPECT_EQ(base64_decode(*a)->size(), 12 + password.size() + 16);
        auto opened = open_password(key, *a);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, password);
    }
    // An empty password still takes 28 bytes, and base64 writes them as ten groups of four
    // characters.
    EXPECT_EQ(seal_password(key, "")->size(), 40u);
}

struct OpenCase {
    std::string name;
    std::string encrypted;  // filled per case
    std::string expected;
};

TEST(Sealing, OpeningFailsWithTheFixedTexts) {
    PasswordKey key = key_from_hex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    PasswordKey other = key_from_hex("ff0509c8cb5a48f5e5103a9157947a98c33ae5f73df20049e8d63977e783547d");
    std::string good = *seal_password(key, "hunter2");
    auto raw = *base64_decode(good);

    // Each length sits at a boundary: 11 bytes cannot hold a nonce, 12 hold only a nonce, and 27
    // are one short of nonce plus tag. In "abc!" the symbol 33 is the exclamation mark at offset
    // 3. The last case decrypts correctly and is refused only for its byte 0xff at position 2.
    std::vector<OpenCase> cases = {
        {"not base64", "abc!", "Failed to decode: Invalid symbol 33, offset 3."},
        {"empty", "", "Invalid encrypted data"},
        {"11 bytes", base64_encode(std::string(11, 'n')), "Invalid encrypted data"},
        {"12 bytes", base64_encode(std::string(12, 'n')), "Decryption failed"},
        {"27 bytes", base64_encode(std::string(27, 'n')), "Decryption failed"},
        {"other key", good, "Decryption failed"},
        {"invalid utf-8", *seal_password(key, std::string("ok\xff", 3)), "Invalid UTF-8: invalid utf-8 sequence starting at byte 2"},
    };
    // The 35 raw bytes have 280 bits, and every seventh is flipped in a case of its own. As 7 and
    // 8 share no factor, the position inside the byte keeps changing, and the flips reach the
    // nonce, the ciphertext and the tag.
    for (std::size_t bit = 0; bit < raw.size() * 8; bit += 7) {
        auto flipped = raw;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        cases.push_back({"bit " + std::to_string(bit), base64_encode(flipped), "Decryption failed"});
    }
    for (const auto& c : cases) {
        // The key is picked by the case name, so renaming "other key" would open that case with
        // the right key and make it succeed.
        auto opened = open_password(c.name == "other key" ? other : key, c.encrypted);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error(), c.expected) << c.name;
    }
}

TEST(Sealing, Utf8Validation) {
    // An empty answer means valid. A fault is reported at the first byte of the bad sequence, not
    // where it breaks off: the truncated "\xe2\x9c" gives 0, and the surrogate after "ab" gives 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain ascii", ""},
        {"\xc3\xa4\xe2\x9c\x93\xf0\x9f\x98\x80", ""},
        {"a\x80", "invalid utf-8 sequence starting at byte 1"},
        {"\xc0\xaf", "invalid utf-8 sequence starting at byte 0"},          // overlong
        {"ab\xed\xa0\x80", "invalid utf-8 sequence starting at byte 2"},     // surrogate
        {"\xe2\x9c", "invalid utf-8 sequence starting at byte 0"},           // truncated
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence starting at byte 0"},   // beyond U+10FFFF
    };
    for (const auto& [bytes, fault] : cases) EXPECT_EQ(utf8_fault(bytes), fault) << bytes;
}

}  // namespace
}  // namespace tessiva
