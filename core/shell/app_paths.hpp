#pragma once
// The application's identity on disk.
#include <filesystem>
#include <string_view>

namespace tessiva {

// Reverse-domain application identifier; names the per-user data directory.
inline constexpr std::string_view APPLICATION_ID = "app.tessiva.desktop";

// $XDG_DATA_HOME/<APPLICATION_ID>, or ~/.local/share/<APPLICATION_ID> when XDG_DATA_HOME is unset.
std::filesystem::path app_data_dir();

}  // namespace tessiva
