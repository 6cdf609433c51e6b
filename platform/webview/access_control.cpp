/*
 * Decides from the access list and a page's address whether a call or a navigation may go ahead.
 * uri_origin reduces the address to scheme and authority, and each decision then looks for a
 * single entry that meets all its conditions, so a window from one entry cannot be combined with
 * an origin from another. An address that yields no origin matches no entry and is refused.
 */
#include "platform/webview/access_control.hpp"

#include <algorithm>
#include <cctype>

namespace tessiva {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The comparison is exact text against the lower-cased origin, so an entry written with capitals
// would never match.
bool origin_trusted(const AccessEntry& entry, const std::optional<std::string>& origin) {
    return origin && contains(entry.origins, *origin);
}

}  // namespace

std::optional<std::string> uri_origin(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view scheme = uri.substr(0, colon);
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    // front() needs a non-empty scheme, which the colon == 0 test above guarantees.
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
    std::string_view rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // "trusted@evil" style authorities are never our origin.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    return lower(scheme) + "://" + lower(authority);
}

bool shell_operation_allowed(const AccessControlList& acl, const CallSource& source, std::string_view operation) {
    auto origin = uri_origin(source.page_uri);
    return std::any_of(acl.entries.begin(), acl.entries.end(), [&](const AccessEntry& e) {
        return contains(e.windows, source.window) && origin_trusted(e, origin) && contains(e.operations, operation);
    });
}

bool command_source_allowed(const AccessControlList& acl, const CallSource& source) {
    auto origin = uri_origin(source.page_uri);
    return std::any_of(acl.entries.begin(), acl.entries.end(), [&](const AccessEntry& e) {
        return contains(e.windows, source.window) && origin_trusted(e, origin);
    });
}

bool navigation_allowed(const AccessControlList& acl, std::string_view uri) {
    auto origin = uri_origin(uri);
    return std::any_of(acl.entries.begin(), acl.entries.end(),
                       [&](const AccessEntry& e) { return origin_trusted(e, origin); });
}

}  // namespace tessiva
