#pragma once
// Tells where the executable runs from and whether that looks like a mounted disk image.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace tessiva {

struct InstallationStatus {
    bool needs_install = false;
    std::string current_path;
    std::string platform;
};

// True when `path` starts with "/Volumes/" or contains ".dmg/" (byte-exact, case-sensitive).
bool path_needs_install(std::string_view path);
// The status for an executable path given as raw bytes (ill-formed UTF-8 replaced, see utf8_lossy).
InstallationStatus installation_status_for(std::string_view raw_path);
// The status of the running executable, or "Failed to get executable path: " + reason.
Result<InstallationStatus> check_installation_status();
// {needs_install, current_path, platform} in that order.
OrderedJson encode_installation_status(const InstallationStatus& s);

}  // namespace tessiva
