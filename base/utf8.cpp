/*
 * Turns bytes into code points one step at a time. Validation and lossy conversion both advance by
 * the length each step reports, which is at least 1, so their loops end. Validation stops at the
 * first ill-formed step; lossy conversion replaces it and goes on. Finding a cut and testing for a
 * space need no decoding.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tessiva {

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

Utf8Step decode_utf8(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t len;
    char32_t cp;
    // The second byte's range rules out overlong forms (E0, F0), surrogates (ED) and values
    // past U+10FFFF (F4); later bytes are plain continuation bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, so they end in the last branch, as do stray
    // continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {REPLACEMENT, 1, false};
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // The offending byte is not taken, as it may start a sequence itself: E2 82 41 answers
        // length 2, and 41 is decoded next.
        if (b < lo || b > hi) return {REPLACEMENT, k, false};
        lo = 0x80, hi = 0xBF;
        // Each byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The input ended inside a sequence that was well-formed so far; its k bytes count as one
    // fault.
    if (k < len) return {REPLACEMENT, k, false};
    return {cp, len, true};
}

std::size_t utf8_fault_offset(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Text cells pass through here: skip ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            // Copied because p + i need not be aligned for a 64-bit read.
            std::memcpy(&w, p + i, 8);
            // A set high bit marks a non-ASCII byte somewhere in the eight; the steps below reach
            // it.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        auto step = decode_utf8(s, i);
        if (!step.valid) return i;
        i += step.length;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view s) { return utf8_fault_offset(s) == std::string_view::npos; }

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto step = decode_utf8(s, i);
        if (step.valid) out.append(s.substr(i, step.length));
        else out += REPLACEMENT_UTF8;
        i += step.length;
    }
    return out;
}

std::size_t utf8_boundary_before(std::string_view s, std::size_t pos) {
    // Also keeps s[pos] in range below.
    if (pos >= s.size()) return pos;
    while (pos > 0 && is_continuation(static_cast<unsigned char>(s[pos]))) --pos;
    return pos;
}

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace tessiva
