#pragma once
// UTF-8 decoding under the strict rules (no overlong forms, no surrogates, nothing past U+10FFFF),
// and the few operations built on it: validation, the first fault, lossy conversion, cutting.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva {

// One step of decoding: a well-formed sequence and its code point, or an ill-formed one.
struct Utf8Step {
    char32_t code_point;  // U+FFFD when the sequence is ill-formed
    std::size_t length;   // bytes taken: the whole sequence, or its longest prefix that could still
                          // have become one (at least 1; what a lossy conversion replaces once)
    bool valid;
};

// Decodes the sequence starting at s[i]; requires i < s.size().
Utf8Step decode_utf8(std::string_view s, std::size_t i);
// Offset of the first byte that does not start a well-formed sequence, or npos when `s` is valid.
std::size_t utf8_fault_offset(std::string_view s);
// Whether `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// `s` with each ill-formed part replaced by one U+FFFD (the maximal-subpart rule).
std::string utf8_lossy(std::string_view s);
// The largest offset n <= pos whose byte is not a continuation byte (pos itself when pos >= s.size()):
// cutting `s` there never splits a well-formed sequence.
std::size_t utf8_boundary_before(std::string_view s, std::size_t pos);

// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

}  // namespace tessiva
