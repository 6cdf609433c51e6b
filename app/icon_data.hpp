#pragma once
// The 32x32 window icon (PNG), embedded from icons/32x32.png by the build.
#include <cstddef>

namespace tessiva {

extern const unsigned char WINDOW_ICON_PNG[];
extern const std::size_t WINDOW_ICON_PNG_SIZE;

}  // namespace tessiva
