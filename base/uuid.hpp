#pragma once
// Random identifiers: UUID version 4 from the system's random source.
#include <string>

#include "base/result.hpp"

namespace tessiva {

// A fresh UUID version 4 (variant 10xx) as 36 characters: lower-case hex in groups 8-4-4-4-12;
// fails with "Failed to generate id" when the random source fails.
Result<std::string> new_uuid_v4();

}  // namespace tessiva
