/*
 * Converts between bytes and Base64 text, three bytes to four symbols at a time through a 24-bit
 * group. Encoding and decoding share one alphabet, from which the reverse table is computed at
 * compile time. Decoding first checks every character and the padding, and only then converts, so
 * the conversion loops can use the reverse table without further checks.
 */
#include "base/base64.hpp"

#include <array>

namespace tessiva {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries start at -1 because 0 is a real value, that of "A". The loop stops at 64 and so leaves
// out the literal's terminating null.
constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    return r;
}
constexpr auto REVERSE = make_reverse();

// Gives the symbol as its decimal byte value, which stays readable for unprintable bytes: "*" at
// offset 2 reads "Invalid symbol 42, offset 2."
std::string describe_symbol(unsigned char c, std::size_t offset) {
    return "Invalid symbol " + std::to_string(static_cast<int>(c)) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    std::size_t rest = size - i;
    // One byte left fills two symbols, the second padded with four zero bits: "M" (77) splits into
    // 19 and 16, giving "TQ==".
    if (rest == 1) {
        std::uint32_t n = std::uint32_t{p[i]} << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(bytes.data(), bytes.size()); }

std::string base64_encode(const std::vector<std::uint8_t>& bytes) { return base64_encode(bytes.data(), bytes.size()); }

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Characters first, so that a foreign character is reported where it stands.
    std::size_t pad = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Padding may only fill the last one or two places of the last quantum.
            if (i + 2 < text.size() || (i + 2 == text.size() && text[i + 1] != '=') || text.size() % 4 != 0) {
                return fail("Invalid padding at offset " + std::to_string(i) + ".");
            }
            // The check above leaves only 1 or 2 as possible values here.
            pad = text.size() - i;
            break;
        }
        if (REVERSE[c] < 0) return fail(describe_symbol(c, i));
    }
    // Reached with a bad length only when there is no "=", since the padding check has its own
    // length test. Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return fail("Invalid input length " + std::to_string(text.size()) + ".");

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    // A padded last group is held back from the main loop, because its "=" has no value in the
    // reverse table.
    std::size_t full = text.size() - (pad ? 4 : 0);
    for (std::size_t i = 0; i < full; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) n = (n << 6) | static_cast<std::uint32_t>(REVERSE[static_cast<unsigned char>(text[i + k])]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    if (pad) {
        std::size_t i = full;
        auto v = [&](std::size_t k) {
            return static_cast<std::uint32_t>(REVERSE[static_cast<unsigned char>(text[i + k])]);
        };
        if (pad == 2) {
            std::uint32_t n = (v(0) << 18) | (v(1) << 12);
            // With two pads only the top 8 bits carry data. "TQ==" leaves the rest zero, but
            // "TR==" sets a bit below them and is refused, so each byte sequence has a single
            // accepted spelling.
            if (n & 0xFFFF) return fail("Invalid last symbol " + std::to_string(static_cast<int>(static_cast<unsigned char>(text[i + 1]))) + ", offset " + std::to_string(i + 1) + ".");
            out.push_back(static_cast<std::uint8_t>(n >> 16));
        } else {
            std::uint32_t n = (v(0) << 18) | (v(1) << 12) | (v(2) << 6);
            // With one pad 16 bits carry data, so the lowest 8 must be zero.
            if (n & 0xFF) return fail("Invalid last symbol " + std::to_string(static_cast<int>(static_cast<unsigned char>(text[i + 2]))) + ", offset " + std::to_string(i + 2) + ".");
            out.push_back(static_cast<std::uint8_t>(n >> 16));
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        }
    }
    return out;
}

}  // namespace tessiva
