/*
 * Reads the running executable's path through /proc and judges it by its text alone, without
 * looking at mounts. The result goes out as ordered JSON.
 */
#include "core/shell/install_check.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tessiva {

bool path_needs_install(std::string_view path) {
    return path.starts_with("/Volumes/") || path.find(".dmg/") != std::string_view::npos;
}

InstallationStatus installation_status_for(std::string_view raw_path) {
    InstallationStatus s;
    s.current_path = utf8_lossy(raw_path);
    s.needs_install = path_needs_install(s.current_path);
#if defined(__APPLE__)
    s.platform = "macos";
#else
    s.platform = "linux";
#endif
    return s;
}

Result<InstallationStatus> check_installation_status() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(std::string("Failed to get executable path: ") + std::strerror(errno));
        // readlink adds no NUL and does not report truncation, so a full buffer may hold a cut
        // path. Only a length below the buffer size proves it complete; exactly 4096 bytes leads
        // to another read with 8192.
        if (static_cast<std::size_t>(n) < buf.size()) return installation_status_for(std::string_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

OrderedJson encode_installation_status(const InstallationStatus& s) {
    OrderedJson j;
    j["needs_install"] = s.needs_install;
    j["current_path"] = s.current_path;
    j["platform"] = s.platform;
    return j;
}

}  // namespace tessiva
