#include "core/shell/install_check.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tessiva {

bool path_needs_install(std::string_view path) {
    return path.starts_with("/Volumes/") || path.find(".dmg/") != std::string_view::npos;
}

std::string utf8_lossy(std::string_view s) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        unsigned char c = b[i];
        std::size_t len = 0;
        unsigned cp_min = 0;
        if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp_min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp_min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp_min = 0x10000; }
        else { out += kReplacement; ++i; continue; }
        // Take the longest valid prefix of the sequence; a broken one is replaced once (maximal subpart).
        unsigned cp = c & (0xFF >> (len + 1));
        std::size_t j = 1;
        for (; j < len && i + j < s.size(); ++j) {
            unsigned char cc = b[i + j];
            if ((cc & 0xC0) != 0x80) break;
            unsigned next = (cp << 6) | (cc & 0x3F);
            // Reject overlongs, surrogates and values past U+10FFFF as early as the second byte.
            if (j == 1) {
                if (len == 3 && c == 0xE0 && cc < 0xA0) break;
                if (len == 3 && c == 0xED && cc > 0x9F) break;
                if (len == 4 && c == 0xF0 && cc < 0x90) break;
                if (len == 4 && c == 0xF4 && cc > 0x8F) break;
            }
            cp = next;
        }
        if (j == len && cp >= cp_min) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            i += j;
        }
    }
    return out;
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
