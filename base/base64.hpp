#pragma once
// Standard Base64 (RFC 4648 alphabet "A-Za-z0-9+/") with "=" padding. Decoding is strict: only
// the alphabet, a length that is a multiple of 4, padding only at the end and no stray bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tessiva {

// Base64 text of `size` bytes at `data`, padded with "=" to a multiple of 4 characters.
std::string base64_encode(const void* data, std::size_t size);
// Base64 text of the bytes of `bytes`.
std::string base64_encode(std::string_view bytes);
// Base64 text of `bytes`.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// The bytes that `text` encodes; fails with a description of the first fault (a character outside
// the alphabet, a wrong length, misplaced padding or non-zero bits after the last byte).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tessiva
