/*
 * Builds the per-user data directory path from the environment or, failing that, the password
 * database; it creates nothing on disk.
 */
#include "core/shell/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tessiva {

std::filesystem::path app_data_dir() {
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is passed over as if it were unset.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
        }
        base = std::filesystem::path(home ? home : "/tmp") / ".local" / "share";
    }
    return base / std::string(APPLICATION_ID);
}

}  // namespace tessiva
