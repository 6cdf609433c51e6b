/*
 * Formats 16 random bytes as UUID text after overwriting the six bits that carry version and
 * variant.
 */
#include "base/uuid.hpp"

#include <openssl/rand.h>

#include <array>

namespace tessiva {

Result<std::string> new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return fail("Failed to generate id");
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10xx
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Each byte gives two digits, so these dashes follow digits 8, 12, 16 and 20.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 0x0F];
    }
    return out;
}

}  // namespace tessiva
